// UTF-8 decoding just deep enough to count code points and recognise white space. Malformed sequences are
// consumed one byte at a time and count as one replacement character, which is how a UTF-16 string built
// from the same bytes would see them.
#include "app/library/unicode_text.h"

namespace quorvel::library {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes consumed, at least 1
};

constexpr char32_t kReplacement = 0xFFFD;

Decoded decodeAt(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (index + length > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < minimum || value > 0x10FFFF || surrogate) return {kReplacement, 1};
  return {value, length};
}

std::size_t unitsOf(char32_t codePoint) {
  return codePoint > 0xFFFF ? 2 : 1;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    units += unitsOf(decoded.codePoint);
    i += decoded.length;
  }
  return units;
}

std::optional<std::size_t> utf16IndexOf(std::string_view haystack, std::string_view needle) {
  // UTF-8 is self-synchronising: for valid text the first byte match starts on a code point boundary and is
  // also the first match in UTF-16 terms, so the byte search only needs its offset converted.
  const std::size_t byteOffset = haystack.find(needle);
  if (byteOffset == std::string_view::npos) return std::nullopt;
  return utf16Length(haystack.substr(0, byteOffset));
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view utf8) {
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    if (!isUnicodeWhiteSpace(decoded.codePoint)) {
      if (begin == utf8.size()) begin = i;
      end = i + decoded.length;
    }
    i += decoded.length;
  }
  if (begin == utf8.size()) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

std::string collapseWhiteSpace(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  bool inRun = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    if (isUnicodeWhiteSpace(decoded.codePoint)) {
      if (!inRun) result.push_back(' ');
      inRun = true;
    } else {
      result.append(utf8.substr(i, decoded.length));
      inRun = false;
    }
    i += decoded.length;
  }
  return result;
}

std::vector<std::string_view> splitOnWhiteSpace(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = std::string_view::npos;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    if (isUnicodeWhiteSpace(decoded.codePoint)) {
      if (pieceStart != std::string_view::npos) pieces.push_back(utf8.substr(pieceStart, i - pieceStart));
      pieceStart = std::string_view::npos;
    } else if (pieceStart == std::string_view::npos) {
      pieceStart = i;
    }
    i += decoded.length;
  }
  if (pieceStart != std::string_view::npos) pieces.push_back(utf8.substr(pieceStart));
  return pieces;
}

}  // namespace quorvel::library
