// The shared UTF-8 rule against the interface's: the characters, UTF-16 offsets and replacement bytes each
// case expects were read by the browser's TextDecoder (make_utf8_cases.mjs writes utf8_cases.inc), so the
// core and the reader count positions the same way on any bytes, malformed ones included.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace quorvel {
namespace {

struct DecodedChar {
  std::size_t offset;
  std::size_t length;
  char32_t codePoint;
  std::size_t utf16Offset;

  bool operator==(const DecodedChar&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DecodedChar& c) {
  return out << "{bytes " << c.offset << "+" << c.length << ", U+" << std::hex
             << static_cast<std::uint32_t>(c.codePoint) << std::dec << ", unit " << c.utf16Offset << "}";
}

struct DecoderCase {
  const char* name;
  std::string_view bytes;
  bool valid;
  std::vector<DecodedChar> chars;
  std::size_t utf16Length;
  std::string_view lossy;
};

struct EncoderCase {
  char32_t codePoint;
  std::string_view bytes;
};

#include "tests/common/utf8_cases.inc"

// The decoder is usable where the tokenizer's and the limits' constants are worked out.
static_assert(decodeUtf8At("\xE4\xB8\xAD", 0).codePoint == U'\u4E2D');
static_assert(decodeUtf8At("\xED\xA0\x80", 0).length == 1);
static_assert(utf16Length("a\xF0\x9F\x98\x80") == 3);
static_assert(!isValidUtf8("\xC0\xAF") && isCjkCharacter(U'\u4E2D'));

TEST(Utf8, DecodesAsTextDecoderDoes) {
  for (const DecoderCase& c : kDecoderCases) {
    SCOPED_TRACE(c.name);
    std::vector<DecodedChar> seen;
    std::u32string codePoints;
    std::size_t units = 0;
    for (const Utf8Char& ch : Utf8Chars(c.bytes)) {
      seen.push_back({ch.offset, ch.length, ch.codePoint, units});
      codePoints.push_back(ch.codePoint);
      units += utf16Width(ch.codePoint);
      // Only a replacement that stands for malformed bytes is not valid; U+FFFD written out is.
      const bool replaced =
          ch.codePoint == kReplacementCharacter && c.bytes.substr(ch.offset, ch.length) != "\xEF\xBF\xBD";
      EXPECT_EQ(ch.valid, !replaced) << "at byte " << ch.offset;
      EXPECT_EQ(decodeUtf8At(c.bytes, ch.offset).end(), ch.end());
    }
    EXPECT_EQ(seen, c.chars);
    EXPECT_EQ(decodeUtf8(c.bytes), codePoints);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(utf16Length(c.bytes), c.utf16Length);
    EXPECT_EQ(toUtf8Lossy(c.bytes), c.lossy);
    EXPECT_TRUE(isValidUtf8(toUtf8Lossy(c.bytes)));
  }
}

// Evidence offsets name UTF-16 positions; each must map to the byte where the browser's character starts.
TEST(Utf8, Utf16PositionsAreTheBrowsers) {
  for (const DecoderCase& c : kDecoderCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t units = 0; units <= c.utf16Length + 1; ++units) {
      std::optional<std::size_t> offset;
      std::size_t prefixEnd = 0;
      for (std::size_t k = 0; k < c.chars.size(); ++k) {
        const DecodedChar& ch = c.chars[k];
        const std::size_t next = k + 1 < c.chars.size() ? c.chars[k + 1].utf16Offset : c.utf16Length;
        if (ch.utf16Offset == units) offset = ch.offset;
        if (next <= units) prefixEnd = ch.offset + ch.length;
      }
      if (units == c.utf16Length) offset = c.bytes.size();
      EXPECT_EQ(utf8OffsetOfUtf16(c.bytes, units), offset) << "unit " << units;
      EXPECT_EQ(utf16Prefix(c.bytes, units), c.bytes.substr(0, prefixEnd)) << "unit " << units;
    }
  }
}

TEST(Utf8, EncodesAsTextEncoderDoes) {
  for (const EncoderCase& c : kEncoderCases) {
    std::string out;
    appendUtf8(out, c.codePoint);
    EXPECT_EQ(out, c.bytes) << "U+" << std::hex << static_cast<std::uint32_t>(c.codePoint);
  }
  // No JavaScript string holds a value above U+10FFFF; it is written as U+FFFD all the same.
  EXPECT_EQ(encodeUtf8(U"a" + std::u32string(1, 0x110000) + U"b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string bytes;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    bytes.clear();
    appendUtf8(bytes, c);
    const Utf8Char decoded = decodeUtf8At(bytes, 0);
    ASSERT_TRUE(decoded.valid && decoded.codePoint == c && decoded.length == bytes.size())
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Trimming looks at characters, never at bytes: a malformed subpart at an end stays whole, and an overlong
// form of a space is no space.
TEST(Utf8, TrimKeepsMalformedBytesWhole) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"cut sequence at the end", " a\xE4\xB8 ", "a\xE4\xB8"},
      {"cut sequence at the start", "\xE4\xB8\xE3\x80\x80", "\xE4\xB8"},
      {"overlong space",
       "\xE0\x80\xA0"
       "a\xC0\xA0",
       "\xE0\x80\xA0"
       "a\xC0\xA0"},
      {"only white space", "\t\u3000\u2029 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.name;
}

// The edges of the scripts the index pairs characters in; a search reads its words by the same test.
TEST(Utf8, CjkScriptsAndTheirEdges) {
  enum Script { None, Han, Kana, Hangul };
  const struct {
    char32_t codePoint;
    Script script;
  } cases[] = {
      {U'A', None},     {0x33FF, None},   {0x3400, Han},    {0x4DBF, Han},    {0x4DC0, None},
      {0x4DFF, None},   {0x4E00, Han},    {0x9FFF, Han},    {0xA000, None},   {0xF8FF, None},
      {0xF900, Han},    {0xFAFF, Han},    {0xFB00, None},   {0x1FFFF, None},  {0x20000, Han},
      {0x323AF, Han},   {0x323B0, None},  {0x3004, None},   {0x3005, Han},    {0x3006, None},
      {0x3007, Han},    {0x3040, None},   {0x3041, Kana},   {0x309F, Kana},   {0x30A0, Kana},
      {0x30FA, Kana},   {0x30FB, None},   {0x30FC, Kana},   {0x30FF, Kana},   {0x3100, None},
      {0x31EF, None},   {0x31F0, Kana},   {0x31FF, Kana},   {0xFF65, None},   {0xFF66, Kana},
      {0xFF9F, Kana},   {0xFFA0, None},   {0x10FF, None},   {0x1100, Hangul}, {0x11FF, Hangul},
      {0x1200, None},   {0x312F, None},   {0x3130, Hangul}, {0x318F, Hangul}, {0x3190, None},
      {0xA95F, None},   {0xA960, Hangul}, {0xA97F, Hangul}, {0xA980, None},   {0xABFF, None},
      {0xAC00, Hangul}, {0xD7AF, Hangul}, {0xD7B0, Hangul}, {0xD7FF, Hangul}, {0xD800, None},
      {0xFFFD, None},   {0x3000, None},   {0xFF10, None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.codePoint));
    EXPECT_EQ(isHanCharacter(c.codePoint), c.script == Han);
    EXPECT_EQ(isKanaCharacter(c.codePoint), c.script == Kana);
    EXPECT_EQ(isHangulCharacter(c.codePoint), c.script == Hangul);
    EXPECT_EQ(isCjkCharacter(c.codePoint), c.script != None);
  }
}

}  // namespace
}  // namespace quorvel
