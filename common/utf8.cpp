// The allocating half of the UTF-8 helpers, and the UTF-16 positions that walk a text once.
#include "common/utf8.h"

namespace quorvel {

std::string toUtf8Lossy(std::string_view text) {
  std::string out;
  // Only a first guess: a lone byte 0xFF becomes the three bytes of U+FFFD, so the string may
  // still grow.
  out.reserve(text.size());
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (c.valid) {
      out.append(text.substr(c.offset, c.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
  }
  return out;
}

std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  // Enough for any text, since each character takes at least one byte.
  out.reserve(text.size());
  for (const Utf8Char& c : Utf8Chars(text)) out.push_back(c.codePoint);
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // Must come before the length is chosen, or U+D800 would be written as an ordinary three-byte
  // character.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) appendUtf8(out, c);
  return out;
}

std::optional<std::size_t> utf8OffsetOfUtf16(std::string_view text, std::size_t units) {
  std::size_t counted = 0;
  for (const Utf8Char& c : Utf8Chars(text)) {
    // Tested before the character is counted, so a match is its first byte. In "a", U+1F600, "b",
    // position 1 gives byte 1, position 2 nothing, position 3 byte 5 and position 4 the size, 6.
    if (counted == units) return c.offset;
    counted += utf16Width(c.codePoint);
    if (counted > units) return std::nullopt;  // inside a surrogate pair
  }
  if (counted == units) return text.size();
  return std::nullopt;
}

std::string_view utf16Prefix(std::string_view text, std::size_t units) {
  std::size_t counted = 0;
  std::size_t end = 0;
  for (const Utf8Char& c : Utf8Chars(text)) {
    counted += utf16Width(c.codePoint);
    // With a limit of 2, "a" followed by U+1F600 would reach 3 units, so only "a" is returned.
    if (counted > units) break;
    end = c.end();
  }
  return text.substr(0, end);
}

}  // namespace quorvel
