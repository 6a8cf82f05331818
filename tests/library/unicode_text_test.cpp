// UTF-16 measurement and White_Space handling, titles from file names, and the small value helpers the
// Library writes with. Text outside the Basic Multilingual Plane is where UTF-8, code points and UTF-16
// disagree, so every length case carries some.
#include "app/base/unicode_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/base/row_ids.h"
#include "app/metadata/filename_title.h"

namespace quorvel::library {
namespace {

struct LengthCase {
  const char* name;
  std::string text;
  std::size_t units;
};

TEST(Utf16, LengthCountsCodeUnits) {
  const LengthCase cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"two-byte letters", "\u00e9t\u00e9", 3},
      {"CJK in the BMP", "\u7814\u7a76", 2},
      {"emoji outside the BMP", "\U0001F600", 2},
      {"mathematical letters outside the BMP", "\U0001D400\U0001D401x", 5},
      {"malformed byte counts as one", std::string("a\xff") + "b", 3},
      // One unit per maximal subpart, as TextDecoder reads it: a cut sequence is one U+FFFD, not one a byte.
      {"cut sequence counts as one", std::string("a\xe4\xb8") + "b", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.name;
}

struct IndexCase {
  const char* name;
  std::string haystack;
  std::string needle;
  // No value means absent. It has to differ from 0, which is a real position and also the answer
  // for an empty needle.
  std::optional<std::size_t> position;
};

TEST(Utf16, IndexOfIsInCodeUnitsAndFindsTheFirstOccurrence) {
  const IndexCase cases[] = {
      {"ascii", "the cat sat", "sat", 8},
      {"after an emoji", "\U0001F600 cat", "cat", 3},
      {"after CJK and an emoji", "\u7814\U0001F4DA\u7a76 x", "x", 5},
      {"needle itself outside the BMP", "ab\U0001F600", "\U0001F600", 2},
      {"first of two", "x\U0001F600y x\U0001F600y", "x\U0001F600y", 0},
      {"absent", "abc", "d", std::nullopt},
      {"empty needle", "abc", "", 0},
      {"after a cut sequence", "\xe4\xb8 x", "x", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16IndexOf(c.haystack, c.needle), c.position) << c.name;
}

TEST(WhiteSpace, TrimAndSplitUseTheUnicodeSet) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2003 em space, U+0085 next line, U+2029 paragraph.
  EXPECT_EQ(trimWhiteSpace("\u3000\u00a0 a b\u2003\n"), "a b");
  // These two characters take two and three bytes in UTF-8, so a trim that tested single bytes
  // would miss them. Text made only of white space ends up empty.
  EXPECT_EQ(trimWhiteSpace("\u0085\u2029"), "");
  EXPECT_EQ(trimWhiteSpace("\U0001F600"), "\U0001F600");
  EXPECT_EQ(splitOnWhiteSpace("  one\u3000two\t\tthree\u2003"),
            (std::vector<std::string_view>{"one", "two", "three"}));
  // Text with nothing but white space gives no pieces at all, not one empty piece.
  EXPECT_TRUE(splitOnWhiteSpace(" \u00a0 ").empty());
  // A zero-width space is not white space: it stays inside its piece.
  EXPECT_EQ(splitOnWhiteSpace("a\u200bb c"), (std::vector<std::string_view>{"a\u200bb", "c"}));
}

struct TitleCase {
  const char* name;
  const char* filename;
  const char* title;
};

// One suffix is dropped in any letter case, then each run of separators and white space becomes
// one space, with none left at the ends: "a_- _b.pdf" loses ".pdf", and "_- _" between the letters
// shrinks to give "a b".
TEST(TitleFromFilename, Cases) {
  const TitleCase cases[] = {
      {"underscores and hyphens", "Smith_2020--Trust-in-AI.PDF", "Smith 2020 Trust in AI"},
      {"one suffix only", "report.pdf.pdf", "report.pdf"},
      {"suffix in mixed case", "notes.PdF", "notes"},
      {"no suffix", "notes", "notes"},
      {"white space runs and ends", "  a \t b  .pdf", "a b"},
      {"mixed runs become one space each", "a_- _b.pdf", "a b"},
      {"only the suffix", ".pdf", ""},
      {"only separators", "__--.pdf", ""},
      {"text outside the BMP kept", "\U0001F600_paper.pdf", "\U0001F600 paper"},
  };
  for (const auto& c : cases) EXPECT_EQ(titleFromFilename(c.filename), c.title) << c.name;
}

TEST(RowIds, RandomVersion4Uuids) {
  // The fixed 4 is the UUID version, and the fourth group starts with 8, 9, a or b because its two
  // top bits hold the variant.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newRowId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops repeats, so a single repeated id would leave fewer than 1000 entries.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RowIds, ModificationTimesInTheDatabaseForm) {
  EXPECT_EQ(isoTimestampFromMillis(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoTimestampFromMillis(1714555800000), "2024-05-01T09:30:00.000Z");
  // Milliseconds are padded to three digits, so 7 becomes .007 and every timestamp here has the
  // same width.
  EXPECT_EQ(isoTimestampFromMillis(1714555800007), "2024-05-01T09:30:00.007Z");
  // An unknown time stays unknown; it must not turn into the 1970 date that 0 stands for.
  EXPECT_EQ(isoTimestampFromMillis(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quorvel::library
