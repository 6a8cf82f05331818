// The two rules an AI merge follows before it writes anything: where a quoted snippet really stands in the
// stored page text (positions in UTF-16 code units, as the reader counts them), and how the AI's lines join
// a field without taking any of the researcher's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/research/field_lines.h"
#include "app/research/quote_anchor.h"

namespace quorvel::research {
namespace {

// Checks two functions by tables of cases, without database or cloud. locateQuote gets a page, a
// quote and optional offsets, and gives back the range and the page's own text there, or nothing.
// mergeFieldLines gets a field's text, the lines an earlier analysis wrote and the new ones, and
// gives back the joined text with the lines that now count as the AI's. Each loop names its case
// in the trace, so a failure tells which row it belongs to.
struct AnchorCase {
  const char* name;
  std::string page;
  std::string quote;
  // The offsets that came with the quote are only a hint: they may be absent, wrong or past the
  // page's end, and then choose at most between places where the text matches.
  std::optional<std::size_t> hintStart;
  std::optional<std::size_t> hintEnd;
  // Expected anchor; start past end means "not found".
  std::size_t start;
  std::size_t end;
  std::string text;
};

// As a start with end 0 it makes start greater than end, which the loop reads as no anchor
// expected. A real anchor cannot look like this.
constexpr std::size_t kNone = 1;  // with end 0: not found

TEST(QuoteAnchorTest, FindsTheQuoteWhereThePageReallyHoldsIt) {
  const std::string page = "We examine how trust shapes adoption. Trust shapes use.";
  // The expected text is what the page holds, not what the quote says, so lengths can differ:
  // "effective firm flow" has 19 characters, but with three ligatures on the page it covers 3 to
  // 19, only 16 units. The hint settles repeated text: "shapes" stands at 21 and 44, and a hint of
  // 40 is 19 away from the first and 4 from the second, so 44 wins. Without a hint the first place
  // is taken.
  const AnchorCase cases[] = {
      {"exact at its offsets", page, "trust shapes", 15, 27, 15, 27, "trust shapes"},
      {"offsets off, text elsewhere on the page", page, "shapes adoption", 0, 15, 21, 36, "shapes adoption"},
      {"no offsets at all", page, "shapes use", std::nullopt, std::nullopt, 44, 54, "shapes use"},
      {"of two places the one nearest the offsets", page, "shapes", 40, 46, 44, 50, "shapes"},
      {"of two places the first without offsets", page, "shapes", std::nullopt, std::nullopt, 21, 27,
       "shapes"},
      {"offsets past the end of the page", page, "Trust shapes", 500, 512, 38, 50, "Trust shapes"},
      {"surrounding white space of the quote left out", page, "  how trust\n", 3, 5, 11, 20, "how trust"},
      {"line breaks and runs of blanks", "how\n  trust \t shapes", "how trust shapes", 0, 16, 0, 20,
       "how\n  trust \t shapes"},
      {"no-break space on the page", "412\u00A0employees", "412 employees", 0, 13, 0, 13,
       "412\u00A0employees"},
      {"ligatures on the page", "an e\uFB00ective \uFB01rm \uFB02ow", "effective firm flow", 0, 0, 3, 19,
       "e\uFB00ective \uFB01rm \uFB02ow"},
      {"ligatures in the quote", "effective firms", "e\uFB00ective \uFB01rms", 0, 0, 0, 15,
       "effective firms"},
      {"typographic quotes and dashes", "they said \u201Ctrust\u2019s role\u201D \u2013 twice",
       "\"trust's role\" - twice", 0, 0, 10, 32, "\u201Ctrust\u2019s role\u201D \u2013 twice"},
      {"a word split at a line end", "the adop-\ntion of tools", "adoption of tools", 0, 0, 4, 23,
       "adop-\ntion of tools"},
      {"a hyphenated word broken at its hyphen", "a well-\nknown effect", "well-known effect", 0, 0, 2, 20,
       "well-\nknown effect"},
      {"a soft hyphen", "adop\u00ADtion", "adoption", 0, 0, 0, 9, "adop\u00ADtion"},
      {"an invisible zero-width space", "trust\u200Bshapes", "trustshapes", 0, 0, 0, 12, "trust\u200Bshapes"},
      // 信 and 任 take one UTF-16 unit each and the emoji two, so 采用 starts at 4 (at byte 10 in UTF-8).
      {"UTF-16 positions after CJK and an emoji", "\u4FE1\u4EFB\U0001F600\u91C7\u7528\u3002", "\u91C7\u7528",
       7, 13, 4, 6, "\u91C7\u7528"},
      {"CJK quote at its right UTF-16 offsets", "\u4FE1\u4EFB\U0001F600\u91C7\u7528", "\u91C7\u7528", 4, 6, 4,
       6, "\u91C7\u7528"},
      {"offsets inside a surrogate pair", "\U0001F600 trust", "trust", 1, 6, 3, 8, "trust"},
      {"a fabricated quote", page, "this text is not on the page", 0, 28, kNone, 0, ""},
      {"a quote with one word changed", page, "We examine how trust drives adoption", 0, 36, kNone, 0, ""},
      {"a blank quote", page, " \n ", 0, 3, kNone, 0, ""},
      {"an empty page", "", "trust", 0, 5, kNone, 0, ""},
      {"letter case is not evened out", page, "we examine", 0, 10, kNone, 0, ""},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto anchor = locateQuote(c.page, c.quote, c.hintStart, c.hintEnd);
    if (c.start > c.end) {
      // The message reads the anchor only if the check fails, which is just when there is one to
      // read.
      EXPECT_FALSE(anchor.has_value()) << anchor->startOffset << "-" << anchor->endOffset;
      continue;
    }
    // Has to stop the test, not merely record a failure, because the next line dereferences the
    // optional.
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(*anchor, (QuoteAnchor{c.start, c.end, c.text}));
  }
}

// The first three values after the name go into the merge, the last two are what must come out.
struct LinesCase {
  const char* name;
  std::string current;
  // Lines recorded as the AI's by the analysis before; a line of the field counts as the AI's only
  // if it equals one of these after trimming.
  std::vector<std::string> earlierAi;
  std::vector<std::string> fresh;
  std::string text;
  // Only lines this merge wrote itself. A fresh line the researcher already had is missing here,
  // so that a later merge given this list leaves it alone.
  std::vector<std::string> aiLines;
};

TEST(FieldLinesTest, TheResearchersLinesStayAndOnlyTheAisUneditedLinesAreReplaced) {
  const std::string saved = "Estimate global soil carbon stocks from field samples.";
  // Ownership decides the cases that look alike. With "• A" in the field and nothing recorded, a
  // fresh "• A" is neither added nor listed, for the line is the researcher's. With "• A"
  // recorded, the old line is removed first and the fresh one written, so the text is unchanged
  // but the line is listed. Each recorded line removes one copy at most: two "• A" with one
  // recorded leave one.
  const LinesCase cases[] = {
      {"empty field", "", {}, {"\u2022 A"}, "\u2022 A", {"\u2022 A"}},
      {"saved text first, the AI's lines after it",
       saved,
       {},
       {"\u2022 A", "\u2022 B"},
       saved + "\n\u2022 A\n\u2022 B",
       {"\u2022 A", "\u2022 B"}},
      {"the earlier AI lines give way, the researcher's stay",
       saved + "\n\u2022 A\n\u2022 B",
       {"\u2022 A", "\u2022 B"},
       {"\u2022 C"},
       saved + "\n\u2022 C",
       {"\u2022 C"}},
      {"an edited AI line is the researcher's",
       saved + "\n\u2022 A, as the authors put it\n\u2022 B",
       {"\u2022 A", "\u2022 B"},
       {"\u2022 C"},
       saved + "\n\u2022 A, as the authors put it\n\u2022 C",
       {"\u2022 C"}},
      {"text the researcher typed between AI lines stays in place",
       "\u2022 A\nMy note on A.\n\u2022 B",
       {"\u2022 A", "\u2022 B"},
       {"\u2022 C"},
       "My note on A.\n\u2022 C",
       {"\u2022 C"}},
      {"a line written twice and recorded once keeps one copy",
       "\u2022 A\n\u2022 A",
       {"\u2022 A"},
       {"\u2022 B"},
       "\u2022 A\n\u2022 B",
       {"\u2022 B"}},
      {"a fresh line the researcher already has is not added again",
       saved + "\n\u2022 A",
       {},
       {"\u2022 A", "\u2022 B"},
       saved + "\n\u2022 A\n\u2022 B",
       {"\u2022 B"}},
      {"an unchanged AI line the new analysis repeats is written again as the AI's",
       "\u2022 A",
       {"\u2022 A"},
       {"\u2022 A"},
       "\u2022 A",
       {"\u2022 A"}},
      {"lines compare with their ends trimmed, as a saved field is",
       "\u2022 A  \n  \u2022 B",
       {"\u2022 A", "\u2022 B"},
       {"\u2022 C"},
       "\u2022 C",
       {"\u2022 C"}},
      {"blank lines left at either end go",
       "\n\u2022 A\n\nNote\n\n\u2022 B\n",
       {"\u2022 A", "\u2022 B"},
       {"\u2022 C"},
       "Note\n\u2022 C",
       {"\u2022 C"}},
      {"a researcher who cleared the field gets only the new lines",
       "",
       {"\u2022 A"},
       {"\u2022 B"},
       "\u2022 B",
       {"\u2022 B"}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldLines merged = mergeFieldLines(c.current, c.earlierAi, c.fresh);
    EXPECT_EQ(merged.text, c.text);
    // Checked apart from the text, since two merges can give the same text and still differ in
    // whose lines they are.
    EXPECT_EQ(merged.aiLines, c.aiLines);
  }
}

}  // namespace
}  // namespace quorvel::research
