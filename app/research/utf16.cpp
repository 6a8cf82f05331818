/*
 * Walks UTF-8 text character by character and adds up the UTF-16 units each one takes. stepAt sets
 * the width of every step, so lengths, offsets and prefixes agree with one another even on
 * malformed text; only trimming also decodes the character. Each step covers at least one byte, so
 * every walk ends.
 */
#include "app/research/utf16.h"

namespace quorvel::research {
namespace {

// Byte length of the UTF-8 sequence starting at `text[at]` and its UTF-16 width; an invalid or truncated
// sequence is taken as one byte of width one.
struct Step {
  std::size_t bytes;
  std::size_t units;
};

Step stepAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    // Leads from 0xF5 up land in this branch too and count as single invalid bytes.
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  // The size test must come before the loop, which would otherwise read past the end of a
  // truncated sequence.
  if (length == 1 || at + length > text.size()) return {1, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return {1, 1};
  }
  return {length, length == 4 ? 2u : 1u};
}

// The code point of the valid sequence at `at`, or nothing for an invalid byte.
std::optional<char32_t> codePointAt(std::string_view text, std::size_t at, const Step& step) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]));
  };
  switch (step.bytes) {
    case 1:
      // A one-byte step is either ASCII or an invalid byte. The latter yields nothing, so trimming
      // treats it as visible text and keeps it.
      return byte(0) < 0x80 ? std::optional<char32_t>(byte(0)) : std::nullopt;
    case 2:
      // For example, C2 A0 gives (2 << 6) | 0x20 = 0xA0, the no-break space.
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = stepAt(utf8, at);
    at += step.bytes;
    units += step.units;
  }
  return units;
}

std::optional<std::size_t> utf8OffsetOfUtf16(std::string_view utf8, std::size_t units) {
  std::size_t counted = 0;
  std::size_t at = 0;
  while (counted < units && at < utf8.size()) {
    const Step step = stepAt(utf8, at);
    at += step.bytes;
    counted += step.units;
  }
  // With "a" and one four-byte character, the count goes 1, 3: position 3 is byte 5, position 2 is
  // overshot, and position 9 is never reached.
  if (counted != units) return std::nullopt;
  return at;
}

std::string_view utf16Prefix(std::string_view utf8, std::size_t units) {
  std::size_t counted = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Step step = stepAt(utf8, at);
    // Testing before advancing keeps the count within the limit: for that same text, a limit of 2
    // returns just "a".
    if (counted + step.units > units) break;
    at += step.bytes;
    counted += step.units;
  }
  return utf8.substr(0, at);
}

std::string_view trimWhitespace(std::string_view utf8) {
  // Walk forward once, remembering where the first and the last non-blank characters end.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = stepAt(utf8, at);
    const auto point = codePointAt(utf8, at, step);
    if (!point || !isWhitespace(*point)) {
      // A begin equal to the text size means nothing visible was found yet. For blank text it
      // stays so while end stays 0, which gives the empty result below.
      if (begin == utf8.size()) begin = at;
      end = at + step.bytes;
    }
    at += step.bytes;
  }
  if (begin >= end) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

}  // namespace quorvel::research
