// White space and content characters over the shared UTF-8 reading (common/utf8.h): a malformed sequence is
// one U+FFFD per maximal subpart, as the interface's TextDecoder reads the same bytes.
#include "app/base/unicode_text.h"

#include <unordered_map>

namespace quorvel::library {

std::optional<std::size_t> utf16IndexOf(std::string_view haystack, std::string_view needle) {
  // UTF-8 is self-synchronising: for valid text the first byte match starts on a code point boundary and is
  // also the first match in UTF-16 terms, so the byte search only needs its offset converted.
  const std::size_t byteOffset = haystack.find(needle);
  if (byteOffset == std::string_view::npos) return std::nullopt;
  return utf16Length(haystack.substr(0, byteOffset));
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string collapseWhiteSpace(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  bool inRun = false;
  for (const Utf8Char& c : Utf8Chars(utf8)) {
    if (isUnicodeWhiteSpace(c.codePoint)) {
      if (!inRun) result.push_back(' ');
      inRun = true;
    } else {
      result.append(utf8.substr(c.offset, c.length));
      inRun = false;
    }
  }
  return result;
}

std::vector<std::string_view> splitOnWhiteSpace(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = std::string_view::npos;
  for (const Utf8Char& c : Utf8Chars(utf8)) {
    if (isUnicodeWhiteSpace(c.codePoint)) {
      if (pieceStart != std::string_view::npos) {
        pieces.push_back(utf8.substr(pieceStart, c.offset - pieceStart));
      }
      pieceStart = std::string_view::npos;
    } else if (pieceStart == std::string_view::npos) {
      pieceStart = c.offset;
    }
  }
  if (pieceStart != std::string_view::npos) pieces.push_back(utf8.substr(pieceStart));
  return pieces;
}

bool isContentCharacter(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (isUnicodeWhiteSpace(c) || c < 0xA0) return false;  // C1 controls
  struct Range {
    char32_t first;
    char32_t last;
  };
  // Punctuation, symbols and formatting that say nothing about whether the words of a page survived.
  static constexpr Range kNotContent[] = {
      {0x00A1, 0x00BF}, {0x00D7, 0x00D7},   {0x00F7, 0x00F7},    {0x2000, 0x2BFF}, {0x3000, 0x3003},
      {0x3008, 0x3020}, {0x3030, 0x3030},   {0xD800, 0xF8FF},    {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F},
      {0xFEFF, 0xFEFF}, {0xFF01, 0xFF0F},   {0xFF1A, 0xFF20},    {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
      {0xFFF0, 0xFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kNotContent) {
    if (c >= range.first && c <= range.last) return false;
  }
  return true;
}

std::size_t countContentCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (const Utf8Char& c : Utf8Chars(utf8)) {
    if (isContentCharacter(c.codePoint)) ++count;
  }
  return count;
}

bool losesContentCharacters(std::string_view current, std::string_view replacement) {
  std::unordered_map<char32_t, std::ptrdiff_t> balance;
  for (const Utf8Char& c : Utf8Chars(current)) {
    if (isContentCharacter(c.codePoint)) ++balance[c.codePoint];
  }
  for (const Utf8Char& c : Utf8Chars(replacement)) {
    if (const auto found = balance.find(c.codePoint); found != balance.end()) --found->second;
  }
  for (const auto& [codePoint, left] : balance) {
    if (left > 0) return true;
  }
  return false;
}

}  // namespace quorvel::library
