#include "app/research/utf16.h"

namespace quorvel::research {
namespace {

// JavaScript's WhiteSpace and LineTerminator: Unicode's White_Space less U+0085, plus U+FEFF.
constexpr bool isInterfaceWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string_view trimWhitespace(std::string_view utf8) {
  return trimUtf8(utf8, isInterfaceWhitespace);
}

}  // namespace quorvel::research
