// Paths as text and back, and the PDF extension rule; the UTF-8 reading itself is common/utf8.h's.
#include "pdf/unicode_text.h"

#include <cstring>

namespace quorvel::pdf {
namespace {

// Each byte of a path that is not valid UTF-8 is carried as U+10FC00 + byte, in Supplementary Private Use
// Area-B.
constexpr char32_t kFirstEscape = 0x10FC00;
constexpr char32_t kLastEscape = kFirstEscape + 0xFF;

bool isEscape(const Utf8Char& c) {
  return c.valid && c.codePoint >= kFirstEscape && c.codePoint <= kLastEscape;
}

}  // namespace

std::string pathText(std::string_view osPath) {
  std::string out;
  out.reserve(osPath.size());
  for (const Utf8Char& c : Utf8Chars(osPath)) {
    if (c.valid && !isEscape(c)) {
      out.append(osPath.substr(c.offset, c.length));
      continue;
    }
    // An invalid sequence, or a name that already holds an escape code point: byte by byte, so that
    // osPath() gives back exactly these bytes.
    for (std::size_t k = c.offset; k < c.end(); ++k) {
      appendUtf8(out, kFirstEscape + static_cast<unsigned char>(osPath[k]));
    }
  }
  return out;
}

std::string osPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (isEscape(c)) {
      out.push_back(static_cast<char>(c.codePoint - kFirstEscape));
    } else {
      out.append(text.substr(c.offset, c.length));
    }
  }
  return out;
}

bool hasPdfExtension(std::string_view name) {
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // "pdf" is ASCII, so three characters equal to it ignoring ASCII case are exactly three such bytes.
  if (extension.size() != 3) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(extension[0]) == 'p' && lower(extension[1]) == 'd' && lower(extension[2]) == 'f';
}

std::string describeOsError(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errorNumber) + ")";
}

}  // namespace quorvel::pdf
