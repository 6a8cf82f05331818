// UTF-8 decoding just deep enough to count code points and recognise white space. Malformed sequences are
// consumed one byte at a time and count as one replacement character, which is how a UTF-16 string built
// from the same bytes would see them.
#include "app/library/unicode_text.h"

#include <unordered_map>

namespace quorvel::library {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes consumed, at least 1
};

constexpr char32_t kReplacement = 0xFFFD;

// The index must lie inside the text. The length returned is at least 1, and the loops below rely
// on that to move forward and end.
Decoded decodeAt(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest code point that needs this many bytes. Anything below it is an overlong form: C0
  // AF would decode to 0x2F, which is under 0x80, and is refused.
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
  // A sequence cut off by the end of the text gives up only its lead byte. The bytes after it are
  // then decoded one by one, so a trailing E2 82 counts as two replacement characters.
  if (index + length > text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    // Each continuation byte adds six bits. For "€" (E2 82 AC) the value goes from 0x2 to 0x82 to
    // 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (value < minimum || value > 0x10FFFF || surrogate) return {kReplacement, 1};
  return {value, length};
}

// Code points above U+FFFF take a surrogate pair in UTF-16.
std::size_t unitsOf(char32_t codePoint) {
  return codePoint > 0xFFFF ? 2 : 1;
}

}  // namespace

// For example, "a€😀" is 8 bytes long but gives 1 + 1 + 2 = 4 units.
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
  // Only the text before the match is measured. In "été" the "t" is at byte 2, and the "é" before
  // it is one unit, so the result is 1.
  return utf16Length(haystack.substr(0, byteOffset));
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimWhiteSpace(std::string_view utf8) {
  // A begin equal to the size means that no visible character has been found yet, which is also
  // how an empty or all-white text is recognised at the end.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    if (!isUnicodeWhiteSpace(decoded.codePoint)) {
      if (begin == utf8.size()) begin = i;
      // The end moves past each visible character, so white space between two of them stays inside
      // while a trailing run is left out.
      end = i + decoded.length;
    }
    i += decoded.length;
  }
  if (begin == utf8.size()) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // In UTF-8 the bytes of a non-ASCII character are all 0x80 or above, so this test can't alter
    // part of one. "É" stays a capital.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Runs at either end also shrink to one space rather than disappearing, so "  a\t\nb " becomes " a
// b ". Malformed bytes are copied unchanged.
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
  // npos means that the scan is between pieces. This is what keeps leading or repeated white space
  // from producing empty pieces.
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
  // The last piece has no white space after it to close it, so it is added here.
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
  // U+FFFD lies in the listed range from U+FFF0, so bytes that decodeAt can't read don't count as
  // content.
  for (const Range& range : kNotContent) {
    if (c >= range.first && c <= range.last) return false;
  }
  return true;
}

std::size_t countContentCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, i);
    if (isContentCharacter(decoded.codePoint)) ++count;
    i += decoded.length;
  }
  return count;
}

bool losesContentCharacters(std::string_view current, std::string_view replacement) {
  // Counts are signed because the replacement may hold more of a character than the current text,
  // which takes its count below zero.
  std::unordered_map<char32_t, std::ptrdiff_t> balance;
  for (std::size_t i = 0; i < current.size();) {
    const Decoded decoded = decodeAt(current, i);
    if (isContentCharacter(decoded.codePoint)) ++balance[decoded.codePoint];
    i += decoded.length;
  }
  for (std::size_t i = 0; i < replacement.size();) {
    const Decoded decoded = decodeAt(replacement, i);
    // Only content characters of the current text have an entry, so anything else in the
    // replacement is skipped. For "abca" against "abcd", "a" ends at 2 - 1 = 1, which is a loss,
    // and the new "d" makes no difference.
    if (const auto found = balance.find(decoded.codePoint); found != balance.end()) --found->second;
    i += decoded.length;
  }
  for (const auto& [codePoint, left] : balance) {
    if (left > 0) return true;
  }
  return false;
}

}  // namespace quorvel::library
