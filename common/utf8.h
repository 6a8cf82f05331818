// UTF-8 as every layer reads it: one decoding step shared by the index's tokenizer, the database's text
// check, the PDF layer's cleaning and the UTF-16 positions of evidence, so that all of them see the same
// characters in the same bytes, and the ones the interface's TextDecoder sees. A malformed sequence reads as
// U+FFFD once per maximal subpart (Unicode's "substitution of maximal subparts", the WHATWG decoder's rule).
// Nothing here allocates except the functions that return a string.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character of a UTF-8 text: where it starts, how many bytes it takes (at least one) and its code point.
// A malformed sequence is one character U+FFFD that is not valid and covers its maximal subpart: the lead
// byte and the continuation bytes that could still have completed it, or the one byte when it can start no
// well-formed sequence at all.
struct Utf8Char {
  std::size_t offset = 0;
  std::size_t length = 0;
  char32_t codePoint = 0;
  bool valid = false;

  constexpr std::size_t end() const { return offset + length; }
};

// The character starting at `offset`, which must lie inside `text`. The bounds on the second byte are what
// refuse overlong forms, surrogates and code points above U+10FFFF.
constexpr Utf8Char decodeUtf8At(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[offset + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {offset, 1, lead, true};
  std::size_t continuations = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return {offset, 1, kReplacementCharacter, false};  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k <= continuations; ++k) {
    if (offset + k >= text.size()) return {offset, k, kReplacementCharacter, false};
    const unsigned char next = byte(k);
    if (next < low || next > high) return {offset, k, kReplacementCharacter, false};
    value = (value << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {offset, continuations + 1, value, true};
}

// The characters of a text front to back: `for (const Utf8Char& c : Utf8Chars(text))`.
class Utf8Chars {
 public:
  class Iterator {
   public:
    using value_type = Utf8Char;
    using difference_type = std::ptrdiff_t;

    constexpr Iterator() = default;
    constexpr Iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }

    constexpr const Utf8Char& operator*() const { return current_; }
    constexpr const Utf8Char* operator->() const { return &current_; }
    constexpr Iterator& operator++() {
      load(current_.end());
      return *this;
    }
    constexpr Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    constexpr bool operator==(std::default_sentinel_t) const { return current_.offset >= text_.size(); }

   private:
    constexpr void load(std::size_t offset) {
      current_ = offset < text_.size() ? decodeUtf8At(text_, offset) : Utf8Char{offset, 0, 0, false};
    }

    std::string_view text_;
    Utf8Char current_;
  };

  constexpr explicit Utf8Chars(std::string_view text) : text_(text) {}
  constexpr Iterator begin() const { return Iterator(text_, 0); }
  constexpr std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

// Whether the text is well-formed UTF-8 throughout (what SQLite, JSON and the interface may be given).
constexpr bool isValidUtf8(std::string_view text) {
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (!c.valid) return false;
  }
  return true;
}

// The text with each maximal subpart of a malformed sequence replaced by U+FFFD; valid text comes back as it
// is. The same bytes TextEncoder gives for what TextDecoder read.
std::string toUtf8Lossy(std::string_view text);

// The code points of the text, malformed sequences read as U+FFFD.
std::u32string decodeUtf8(std::string_view text);

// Appends the UTF-8 form of a code point. A surrogate or a value above U+10FFFF, which UTF-8 cannot hold,
// is written as U+FFFD (as TextEncoder writes a lone surrogate), so the output is always valid.
void appendUtf8(std::string& out, char32_t codePoint);
std::string encodeUtf8(std::u32string_view codePoints);

// Positions the interface sees are UTF-16 code units: a code point above U+FFFF takes two, every other
// character, U+FFFD for a malformed subpart included, one.
constexpr std::size_t utf16Width(char32_t codePoint) {
  return codePoint > 0xFFFF ? 2 : 1;
}

constexpr std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const Utf8Char& c : Utf8Chars(text)) units += utf16Width(c.codePoint);
  return units;
}

// The byte offset in `text` where UTF-16 position `units` begins (the text's size for its end), or nothing
// when that position lies past the end or between the two halves of a surrogate pair.
std::optional<std::size_t> utf8OffsetOfUtf16(std::string_view text, std::size_t units);

// The longest prefix of `text` holding at most `units` UTF-16 code units. It never splits a character, so a
// character above U+FFFF that would straddle the limit is left out whole.
std::string_view utf16Prefix(std::string_view text, std::size_t units);

// The scripts the full-text index reads a character at a time (db/cjk_tokenizer.h); the query side asks the
// same functions, so the index and a search agree on what a CJK character is.
constexpr bool isHanCharacter(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) ||    // CJK Unified Ideographs Extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // CJK Unified Ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||    // CJK Compatibility Ideographs
         (c >= 0x20000 && c <= 0x323AF) ||  // Extensions B to H and the compatibility supplement
         c == 0x3005 || c == 0x3007;        // iteration mark, ideographic zero
}

constexpr bool isKanaCharacter(char32_t c) {
  return (c >= 0x3041 && c <= 0x309F) ||                 // Hiragana
         (c >= 0x30A0 && c <= 0x30FF && c != 0x30FB) ||  // Katakana, without the middle dot
         (c >= 0x31F0 && c <= 0x31FF) ||                 // Katakana phonetic extensions
         (c >= 0xFF66 && c <= 0xFF9F);                   // half-width Katakana
}

constexpr bool isHangulCharacter(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) ||  // Hangul Jamo
         (c >= 0x3130 && c <= 0x318F) ||  // Hangul compatibility Jamo
         (c >= 0xA960 && c <= 0xA97F) ||  // Hangul Jamo extended A
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xD7B0 && c <= 0xD7FF);    // Hangul Jamo extended B
}

constexpr bool isCjkCharacter(char32_t c) {
  return isHanCharacter(c) || isKanaCharacter(c) || isHangulCharacter(c);
}

// The code points with the Unicode White_Space property.
constexpr bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without the characters `isBlank` accepts at either end; what lies between stays byte for byte,
// malformed bytes included. A malformed subpart is offered to `isBlank` as U+FFFD.
template <typename IsBlank>
constexpr std::string_view trimUtf8(std::string_view text, IsBlank isBlank) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (isBlank(c.codePoint)) continue;
    if (begin == text.size()) begin = c.offset;
    end = c.end();
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

// The text without White_Space at either end.
constexpr std::string_view trimWhiteSpace(std::string_view text) {
  return trimUtf8(text, isUnicodeWhiteSpace);
}

}  // namespace quorvel
