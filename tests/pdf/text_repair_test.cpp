// The mend of text from fonts without a usable Unicode map: the line mend over tables of cases, the guess of
// a bitmap font's TeX encoding, glyphs named for characters beyond U+FFFF, the offset map, the "says
// nothing" measure, and extraction end to end on PDFs written here (Type 3 fonts as TeX writes its bitmap
// fonts, a font with only glyph names, and a document pdflatex sets in T1 when it is installed).
#include "pdf/text_repair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/utf8.h"
#include "pdf/extraction.h"
#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;

// A font whose characters are really the codes of a TeX encoding, so the mend has to translate
// them through that encoding's table.
FontRepair rawFont(TexEncoding encoding) {
  FontRepair font;
  font.mends = true;
  font.rawCodes = true;
  font.encoding = encoding;
  return font;
}

const FontRepair kCork = rawFont(TexEncoding::Cork);
const FontRepair kOt1 = rawFont(TexEncoding::Ot1);
const FontRepair kNamed = [] {
  FontRepair font;
  font.mends = true;  // no ToUnicode; MuPDF read the glyph names
  return font;
}();
// Has only a fix for one control character. The cases below expect its carriage return to become
// 'c' while its ligature codes and accents stay as they are.
const FontRepair kBrokenMap = [] {
  FontRepair font;
  font.controlFixes[0x0D] = 'c';
  font.fixesControls = true;
  return font;
}();

// A line of glyphs 5 units wide side by side, except where `over` marks a glyph drawn over the next one
// (a TeX accent: the same extent as the letter after it) with '^' or over the one before with '<'.
std::vector<RepairGlyph> lineOf(std::u32string_view text, const FontRepair* font,
                                std::string_view over = {}) {
  // For an accent 'n' pair marked "^", the accent spans 0.5 to 4.5 and the letter 0 to 5, so the
  // two overlap. Without a mark the second glyph would start where the first ends, at 5.
  std::vector<RepairGlyph> glyphs;
  float x = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `over` may be shorter than the text; the remaining glyphs count as unmarked.
    const char mark = i < over.size() ? over[i] : ' ';
    if (mark == '^') {
      glyphs.push_back({text[i], x + 0.5f, x + 4.5f, font});  // the letter that follows starts at x too
      continue;
    }
    if (mark == '<') {
      // x has already moved past the previous letter, whose cell is x - 5 to x, so this places the
      // accent inside that cell. x stays put, and the next letter follows as if the accent were
      // not there.
      glyphs.push_back({text[i], x - 4.5f, x - 0.5f, font});
      continue;
    }
    glyphs.push_back({text[i], x, x + 5, font});
    x += 5;
  }
  return glyphs;
}

// repairLine gives one entry per input glyph, or an empty vector when nothing changes; in that
// case the original characters are used, so both outcomes can be compared with an expected text.
std::u32string mendedText(const std::vector<RepairGlyph>& line) {
  const std::vector<RepairedGlyph> mended = repairLine(line);
  std::u32string text;
  for (std::size_t i = 0; i < line.size(); ++i)
    text += mended.empty() ? std::u32string(1, line[i].c) : mended[i].text;
  return text;
}

// One row of the table. `over` lines up with `text` by character position, and `name` is printed
// when the row fails.
struct LineCase {
  const char* name;
  std::u32string text;
  const FontRepair* font;
  std::string over;
  std::u32string expected;
};

TEST(RepairLine, LigaturesAccentsAndFontsLeftAlone) {
  // Several literals are split because a hex escape takes in every hex digit that follows: "\x1b"
  // directly before "ect" would swallow the e and the c. In the `over` strings the mark's position
  // is the accent's index, so "   ^    ^" marks characters 3 and 8, the acute in "café" and the
  // diaeresis in "naïve". Rows with an accent but no mark check that overlap, not mere closeness,
  // triggers the joining.
  const LineCase cases[] = {
      {"T1 ligature codes",
       U"e\x1b"
       U"ect speci\x1c"
       U"cations \x1cnd \x1dow o\x1e"
       U"ce wa\x1f"
       U"e",
       &kCork, "", U"effect specifications find flow office waffle"},
      {"OT1 ligature codes",
       U"e\x0b"
       U"ect \x0cnd \x0dow o\x0e"
       U"ce",
       &kOt1, "", U"effect find flow office"},
      {"ligature codes of a font of unknown encoding",
       U"e\x1b"
       U"ect e\x0b"
       U"ect",
       &kNamed, "", U"effect effect"},
      {"T1 letters outside Latin-1",
       U"\xa3"
       U"esk\xfd \x9a"
       U"ofie STRA\xdf"
       U"E stra\xff"
       U"e",
       &kCork, "",
       U"\u010desk\xfd \u017dofie STRASSE stra\xdf"
       U"e"},
      {"T1 hyphen, quotes and compound word mark",
       U"hy\x7f \x10"
       U"shelf\x17"
       U"ful\x11 it'",
       &kCork, "", U"hy- \u201cshelfful\u201d it\u2019"},
      {"OT1 quotes, dashes and foreign letters",
       U"\\quoted\" 1990{2000 \x1b"
       U"uvre \x19",
       &kOt1, "", U"\u201cquoted\u201d 1990\u20132000 \u0153uvre \xdf"},
      {"T1 accent code over its letter", U"\x01n", &kCork, "^", U"\u0144"},
      {"spacing accent over the letter after it",
       U"caf\xb4"
       U"e na\xa8\u0131ve",
       &kNamed, "   ^    ^", U"caf\xe9 na\xefve"},
      {"accent drawn after its letter", U"cafe\xb4", &kNamed, "    <", U"caf\xe9"},
      {"dotless i and j under accents",
       U"art\xb4\u0131"
       U"culo K\u02c6\u0131ng \u02c7\u0237",
       &kNamed, "   ^       ^    ^",
       U"art\xed"
       U"culo K\xeeng \u01f0"},
      {"OT1 accent and dotless i codes", U"\x13\x10", &kOt1, "^", U"\xed"},
      {"cedilla and ogonek under their letter",
       U"\xb8"
       U"c \u02db"
       U"a",
       &kNamed, "^  ^", U"\xe7 \u0105"},
      {"a letter without a composed form keeps the mark", U"\xb4q", &kNamed, "^", U"q\u0301"},
      {"an accent in a cell of its own between letters stays", U"M\xa8uller", &kNamed, "", U"M\xa8uller"},
      {"an accent beside its neighbour stays", U"`ls` caf\xb4 e", &kNamed, "", U"`ls` caf\xb4 e"},
      {"a font with a Unicode map is left alone",
       U"e\x1b"
       U"ect caf\xb4"
       U"e",
       nullptr, "         ^",
       U"e\x1b"
       U"ect caf\xb4"
       U"e"},
      {"a map's control character read from the font's encoding", U"automati\rally", &kBrokenMap, "",
       U"automatically"},
      {"a map's other characters left alone",
       U"e\x1b"
       U"ect caf\xb4"
       U"e",
       &kBrokenMap, "         ^",
       U"e\x1b"
       U"ect caf\xb4"
       U"e"},
  };
  for (const LineCase& c : cases) {
    // Both sides are turned into UTF-8 so that a failure prints readable text instead of a list of
    // code points.
    EXPECT_EQ(encodeUtf8(mendedText(lineOf(c.text, c.font, c.over))), encodeUtf8(c.expected)) << c.name;
  }
}

TEST(RepairLine, UnchangedLineGivesNothingAndMergedAccentJoinsItsLetter) {
  // An empty result means the line needs no change, so callers must not index it by glyph without
  // checking first.
  EXPECT_TRUE(repairLine(lineOf(U"plain words", &kCork)).empty());
  // Three glyphs: f, then an acute lying over e. The result keeps three entries, so indices still
  // match the input.
  const std::vector<RepairedGlyph> mended =
      repairLine(lineOf(U"f\xb4"
                        U"e",
                        &kNamed, " ^"));
  // Stops the test here if the count is wrong, since the next checks index the vector.
  ASSERT_EQ(mended.size(), 3u);
  // The accent's entry becomes empty and its letter carries the composed character. The joining
  // flag is on the letter, not on the emptied accent.
  EXPECT_EQ(mended[1].text, U"");
  EXPECT_EQ(mended[2].text, U"\xe9");
  EXPECT_TRUE(mended[2].joinsPrevious);
  EXPECT_FALSE(mended[1].joinsPrevious);
}

// `codes` lists the character codes a font defines; nothing else is given to the guess.
struct EncodingCase {
  const char* name;
  std::vector<int> codes;
  TexEncoding expected;
};

TEST(GuessTexEncoding, FromTheCodesAFontDefines) {
  // Codes from 0x1B point to T1 and codes from 0x0B to OT1. A code above 127 settles on T1 even
  // beside an OT1 ligature, as OT1 has only 128 codes. 0x7B is a dash in OT1 but a brace in
  // typewriter fonts, so alone it proves nothing; it decides only when both ligature ranges are
  // present, as 0x15 does for T1.
  const EncodingCase cases[] = {
      {"T1 ligatures", {0x1B, 0x1C, 'a', 'e'}, TexEncoding::Cork},
      {"OT1 ligatures", {0x0B, 0x0C, 'a', 'e'}, TexEncoding::Ot1},
      {"a code above 127", {0x0B, 0xE9}, TexEncoding::Cork},
      {"letters only", {'a', 'b', 'c'}, TexEncoding::Unknown},
      {"braces of a typewriter font", {'{', '}', '\\', 'a'}, TexEncoding::Unknown},
      {"T1 dash without ligatures", {0x15, 'a'}, TexEncoding::Cork},
      {"both ligature ranges, OT1 dashes", {0x0B, 0x1B, 0x7B}, TexEncoding::Ot1},
      {"both ligature ranges, T1 dashes", {0x0B, 0x1B, 0x15}, TexEncoding::Cork},
      {"both ligature ranges, nothing else", {0x0B, 0x1B}, TexEncoding::Unknown},
  };
  for (const EncodingCase& c : cases) {
    std::bitset<256> codes;
    // bitset::set throws for a position of 256 or more, so the table's codes must stay within one
    // byte.
    for (int code : c.codes) codes.set(static_cast<std::size_t>(code));
    EXPECT_EQ(guessTexEncoding(codes), c.expected) << c.name;
  }
  // A font with a Unicode map is not mended, even though it has a glyph named for a ligature code.
  FontFacts mapped;
  mapped.toUnicode = true;
  mapped.codeNames.set(0x1B);
  EXPECT_FALSE(fontRepairFor(mapped).mends);
  // With 40 other glyph names the font is still mended, but its characters are not taken for raw
  // codes, because the names already gave them a meaning.
  FontFacts named;
  named.otherNames = 40;
  named.codeNames.set(0x1B);
  EXPECT_TRUE(fontRepairFor(named).mends);
  EXPECT_FALSE(fontRepairFor(named).rawCodes);
}

using Span = std::pair<std::size_t, std::size_t>;

TEST(MendedSpan, MovesOffsetsAndWidensThoseInsideAChange) {
  // "e\x1bect of caf´e" -> "effect of café": the ligature code grew by one unit, the accent and its letter
  // shrank by one.
  const std::vector<MendedStretch> stretches{{1, 2, 1, 3}, {12, 14, 13, 14}};
  // Offset 6 lies past the first stretch, which grew by one, so it moves to 7; offset 0 lies
  // before it and stays.
  EXPECT_EQ(mendedSpan(stretches, 0, 6), (Span{0, 7}));
  EXPECT_EQ(mendedSpan(stretches, 1, 2), (Span{1, 3}));
  // Between the two stretches both ends simply shift by one.
  EXPECT_EQ(mendedSpan(stretches, 7, 9), (Span{8, 10}));
  EXPECT_EQ(mendedSpan(stretches, 13, 14), (Span{13, 14}));  // the letter
  // Offset 9 moves to 10. Offset 13 falls between the accent and its letter, inside the second
  // stretch, so the end widens to 14 and takes in the whole composed letter.
  EXPECT_EQ(mendedSpan(stretches, 9, 13), (Span{10, 14}));
}

TEST(SaysNothing, MostlyUnmappedGlyphs) {
  // Four replacement characters against a single digit.
  EXPECT_TRUE(saysNothing("\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\n\xEF\xBF\xBD 1"));
  EXPECT_TRUE(saysNothing("\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82 a"));  // private use
  // One unmapped glyph among readable words must not condemn the page.
  EXPECT_FALSE(saysNothing("Results \xEF\xBF\xBD of the trial"));
  // A text without any visible character is not counted as saying nothing; it has no unmapped
  // glyphs to judge by.
  EXPECT_FALSE(saysNothing(""));
  EXPECT_FALSE(saysNothing("  \n "));
}

// Extraction end to end.

std::string onlyPageText(const std::string& pdf, PageText* page = nullptr) {
  // Checks that the document has exactly one page and returns its text, copying the whole page out
  // when the caller asks for it. A failed count is recorded with EXPECT, as ASSERT cannot be used
  // in a function that returns a value.
  const PageExtraction extraction = extractPdfPagesFromMemory(pdf);
  EXPECT_EQ(extraction.pages.size(), 1u);
  // Avoids calling front() on an empty vector after the failed check; `page` is then left as it
  // was.
  if (extraction.pages.empty()) return "";
  if (page != nullptr) *page = extraction.pages.front();
  return extraction.pages.front().textContent;
}

TEST(ExtractMendedText, TexBitmapFontWithLigatureCodes) {
  // One page with two lines, holding the T1 codes for ff and fi.
  const std::string pdf =
      texBitmapFontPdf({{"The e\x1b"
                         "ect of speci\x1c"
                         "cations",
                         "we \x1cnd"}});
  PageText page;
  EXPECT_EQ(onlyPageText(pdf, &page), "The effect of specifications\nwe find");
  // The optional is read below, so the test must stop here if the page has no mend.
  ASSERT_TRUE(page.mend.has_value());
  EXPECT_EQ(page.mend->original,
            "The e\x1b"
            "ect of speci\x1c"
            "cations\nwe \x1cnd");
  // "effect" of the text before the mend ("e\x1bect", units 4 to 9) is "effect" after it.
  const auto span = mendedSpan(page.mend->stretches, 4, 9);
  // The span 4 to 9 becomes 4 to 10, since the ligature code turned into two letters, so six units
  // are taken. Offsets count UTF-16 units, but they can be used as byte positions here because the
  // text before them is ASCII.
  EXPECT_EQ(std::string(utf16Prefix(std::string_view(page.textContent).substr(4), span.second - span.first)),
            "effect");
  EXPECT_FALSE(page.saysNothing);

  // With the mend switched off, extraction must give exactly the text that the mended page keeps
  // as its original.
  ExtractionOptions unmended;
  unmended.mendText = false;
  EXPECT_EQ(extractPdfPagesFromMemory(pdf, unmended).pages.front().textContent, page.mend->original);
}

TEST(ExtractMendedText, FontsWithAUnicodeMapAndPlainPagesStayAsTheyAre) {
  PageText page;
  // The same kind of font, this time with a Unicode map: the ligature code must come through
  // untouched, and no mend is recorded.
  EXPECT_EQ(onlyPageText(texBitmapFontPdf({{"e\x1b"
                                            "ect"}},
                                          true),
                         &page),
            "e\x1b"
            "ect");
  EXPECT_FALSE(page.mend.has_value());
  // Straight quotes are a mended character in some TeX encodings, so a plain page containing them
  // must stay unchanged too.
  EXPECT_EQ(onlyPageText(simplePdf({textOps({"Plain text, with 'quotes' and \"more\""})}), &page),
            "Plain text, with 'quotes' and \"more\"");
  EXPECT_FALSE(page.mend.has_value());
}

TEST(ExtractMendedText, AccentOverItsLetterInAFontWithOnlyGlyphNames) {
  // Helvetica without ToUnicode; the acute (333 wide) drawn, then the pen moved back over it for the e, as
  // TeX's \accent does. Beside it, an acute in a cell of its own.
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
      "/WinAnsiEncoding /Differences [180 /acute 245 /dotlessi] >> >>";
  // In a TJ array a positive number moves the pen back by thousandths of the type size: 333 at 12
  // pt is about 4 pt, the width of the acute. Octal 264 is code 180, the acute, and octal 365 is
  // code 245, the dotless i, so "art", acute, dotless i, "culo" has to come out as "artículo". The
  // second line has no such move, and its acute must stay a separate character.
  const std::string content =
      "BT /F1 12 Tf 72 700 Td [(caf\\264) 333 (e art\\264) 333 (\\365culo)] TJ 0 -20 Td (acute \\264 alone) "
      "Tj "
      "ET\n";
  const std::string text = onlyPageText(oneFontPdf({content}, font));
  // The lines are checked separately: everything up to the first line break, then everything after
  // the last one.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "caf\xC3\xA9 art\xC3\xAD"
            "culo");
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "acute \xC2\xB4 alone");
}

TEST(ExtractMendedText, UnmappedGlyphsSayNothingAndNeedRecognition) {
  // Glyph names MuPDF cannot read, on codes that no standard encoding names: every character is U+FFFD.
  const std::string pdf =
      texBitmapFontPdf({{"\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f", "\x10\x11\x12\x13"}}, false, "glyph");
  const PageExtraction extraction = extractPdfPagesFromMemory(pdf);
  ASSERT_EQ(extraction.pages.size(), 1u);
  EXPECT_TRUE(extraction.pages.front().saysNothing);
  // The 14 codes give 14 replacement characters of three bytes each, 42 bytes in all. The check
  // shows that the page does have text, so recognition is asked for because of what that text is,
  // not because it is missing.
  EXPECT_GE(extraction.pages.front().textContent.size(), 20u);
  EXPECT_TRUE(extraction.requiresOcr);
}

TEST(ExtractMendedText, MetadataLayoutSeesTheMendedText) {
  const std::string pdf =
      texBitmapFontPdf({{"E\x1b"
                         "ective O\x1e"
                         "ces"}});
  const PageExtraction extraction = extractPdfPagesFromMemory(pdf);
  std::string layoutText;
  // The layout lines are a second output of extraction beside the page text. Their spans are
  // joined without separators, so the expected string depends on the space inside the line.
  for (const LayoutLine& line : extraction.metadata.lines) {
    for (const LayoutSpan& span : line.spans) layoutText += span.text;
  }
  EXPECT_EQ(layoutText, "Effective Offices");
}

TEST(WideGlyphNames, ReadAsMuPdfReadsThem) {
  // A readable name is "u" and hex digits whose value lies from 0x10000 to 0x10FFFF, in either
  // case and with leading zeros. A suffix after a dot is ignored, and of names joined by an
  // underscore the first counts. Zero means no wide character: the value is too large or fits in
  // 16 bits, the prefix is "uni", or a digit is not hex.
  const std::pair<const char*, char32_t> cases[] = {
      {"u1D44E", 0x1D44E},
      {"u1d44f", 0x1D44F},
      {"u01D44E", 0x1D44E},
      {"u1D44E.ss01", 0x1D44E},
      {"u1F600_u1F601", 0x1F600},
      {"u10FFFF", 0x10FFFF},
      {"u110000", 0},
      {"uD44E", 0},
      {"u0D44E", 0},
      {"uni1D44E", 0},
      {"u1D44G", 0},
      {"a97", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(wideGlyphName(name), expected) << name;
}

TEST(WideGlyphNames, FixedPerFontUnlessAnotherNameGivesTheSameCharacter) {
  FontFacts facts;
  // Only the low 16 bits of a wide character reach the extracted text, so 0x1D44E shows up as
  // 0xD44E. A fix is possible only if one character in the font can have produced that value.
  // 0x1D44E is listed twice, which is no conflict, while 0x2D7D8 and 0x1D7D8 both end in 0xD7D8.
  facts.wideNames = {0x1D44E, 0x1D44F, 0x1D44E, 0x2D7D8, 0x1D7D8, 0x1F600};
  facts.otherCharacters = {'a', 0xF600};  // a glyph named "uniF600" as well
  const FontRepair repair = fontRepairFor(facts);
  EXPECT_EQ(wideFixOf(0xD44E, repair), 0x1D44Eu);
  EXPECT_EQ(wideFixOf(0xD44F, repair), 0x1D44Fu);
  EXPECT_EQ(wideFixOf(0xD7D8, repair), 0u);  // two wide names end in it
  // The font also has a glyph that really is U+F600, so the value cannot be assigned to 0x1F600.
  EXPECT_EQ(wideFixOf(0xF600, repair), 0u);
  EXPECT_EQ(wideFixOf('a', repair), 0u);
  // The two unambiguous values are replaced and the ambiguous one stays. All three lie below the
  // surrogate range, so they are valid characters in the literal.
  EXPECT_EQ(encodeUtf8(mendedText(lineOf(U"x\uD44E\uD44F \uD7D8", &repair))),
            encodeUtf8(U"x\U0001D44E\U0001D44F \uD7D8"));
  // A Unicode map overrules the glyph names, so no fixes are kept for such a font.
  facts.toUnicode = true;
  EXPECT_TRUE(fontRepairFor(facts).wideFixes.empty());
}

// A Type 3 font drawing codes 'a', 'b', 'c' through the glyph names given, with a ToUnicode map when given
// its bfchar lines.
std::string namedGlyphsPdf(const std::vector<std::string>& names, const std::string& toUnicode = {}) {
  // Object number of the first entry of `more`, the glyph stream all names share. The map, when
  // there is one, is the second entry, so the order in `more` must match these calls.
  const int glyph = oneFontObject(1, 0);
  std::string differences = "97";
  std::string procs;
  for (const std::string& name : names) {
    differences += " /" + name;
    procs += "/" + name + " " + std::to_string(glyph) + " 0 R ";
  }
  // The dictionary is left open here so that /ToUnicode can still be added; the final ">>" is
  // appended when the PDF is built. Widths and the shown text cover exactly three codes, so
  // callers give three names.
  std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs "
      "<< " +
      procs + ">> /Encoding << /Type /Encoding /Differences [" + differences +
      "] >> /FirstChar 97 /LastChar 99 /Widths [500 500 500] /Resources << >>";
  std::vector<std::string> more{streamOf("500 0 0 0 450 650 d1 0 0 450 650 re f")};
  if (!toUnicode.empty()) {
    font += " /ToUnicode " + std::to_string(oneFontObject(1, 1)) + " 0 R";
    more.push_back(streamOf(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n/CMapName /Test def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n" +
        toUnicode + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n"));
  }
  const std::string content = "BT /F1 10 Tf 72 720 Td (abc) Tj ET\n";
  return oneFontPdf({content}, font + " >>", more);
}

// Type 1 encryption (eexec with key 55665, charstrings with 4330), after four zero bytes.
std::string type1Encrypted(const std::string& plain, unsigned key) {
  std::string out;
  unsigned r = key;
  // Readers of the format drop the first four decrypted bytes, which is why four are put in front
  // of the plain text.
  for (const unsigned char c : std::string(4, '\0') + plain) {
    // Each byte is combined with the high byte of the running key, and the encrypted byte then
    // feeds the next key. With key 55665 (0xD971) the first zero byte becomes 0xD9 and the key
    // moves on to 0xD641, so the second becomes 0xD6.
    const unsigned cipher = (c ^ (r >> 8)) & 0xFF;
    r = ((cipher + r) * 52845u + 22719u) & 0xFFFF;
    out.push_back(static_cast<char>(cipher));
  }
  return out;
}

// An embedded Type 1 font whose built-in encoding gives codes 'a', 'b', 'c' the glyph names given, each an
// empty glyph 500 units wide, and a page showing "abc" in it; no ToUnicode map.
std::string builtInEncodingPdf(const std::vector<std::string>& names) {
  // The same nine bytes, four leading and five of program, serve every glyph. The string contains
  // binary data, so its size is written before each RD, which reads exactly that many bytes.
  const std::string charString = type1Encrypted("\x8b\xf8\x88\x0d\x0e", 4330);  // 0 500 hsbw endchar
  std::string encoding;
  // The .notdef glyph comes first, and it is why the CharStrings dictionary below is sized
  // names.size() + 1.
  std::string glyphs = "/.notdef " + std::to_string(charString.size()) + " RD " + charString + " ND\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Code 97 is 'a', so the names land on 'a', 'b' and 'c' in the order given.
    encoding += "dup " + std::to_string(97 + i) + " /" + names[i] + " put\n";
    glyphs += "/" + names[i] + " " + std::to_string(charString.size()) + " RD " + charString + " ND\n";
  }
  // The readable part ends with eexec, after which the interpreter expects the encrypted part to
  // follow at once.
  const std::string clear =
      "%!PS-AdobeFont-1.0: Wide 001\n11 dict begin\n/FontName /Wide def\n/FontType 1 def\n/PaintType 0 def\n"
      "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 500 700} readonly def\n"
      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n" +
      encoding + "readonly def\ncurrentdict end\ncurrentfile eexec\n";
  const std::string priv =
      "dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
      "/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/BlueValues [] def\n"
      "/MinFeature {16 16} def\n/password 5839 def\nend\ndup /CharStrings " +
      std::to_string(names.size() + 1) + " dict dup begin\n" + glyphs +
      "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
      "mark currentfile closefile\n";
  // The glyph programs inside are encrypted twice: once on their own with 4330, and here again
  // with the whole private part.
  const std::string encrypted = type1Encrypted(priv, 55665);
  // The format closes with 512 zeros and cleartomark, which tidies up the stack after the
  // encrypted part.
  std::string trailer;
  for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
  trailer += "cleartomark\n";
  const std::string program = clear + encrypted + trailer;
  // The dictionary has no /Encoding on purpose: the names can then be found only in the font
  // program's own encoding, which is the route this helper is meant to exercise.
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Wide /FirstChar 97 /LastChar 99 /Widths [500 500 500] "
      "/FontDescriptor " +
      std::to_string(oneFontObject(1, 0)) + " 0 R >>";
  // The descriptor is the first extra object and the font program the second, matching the object
  // numbers computed around it. The three lengths tell a reader where the clear, encrypted and
  // closing parts begin, so they must be the exact byte counts.
  const std::vector<std::string> more{
      "<< /Type /FontDescriptor /FontName /Wide /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 /Ascent 700 "
      "/Descent 0 /CapHeight 700 /StemV 80 /FontFile " +
          std::to_string(oneFontObject(1, 1)) + " 0 R >>",
      streamOf(program, "/Length1 " + std::to_string(clear.size()) + " /Length2 " +
                            std::to_string(encrypted.size()) + " /Length3 " +
                            std::to_string(trailer.size()))};
  return oneFontPdf({"BT /F1 10 Tf 72 720 Td (abc) Tj ET\n"}, font, more);
}

TEST(ExtractMendedText, WideGlyphNamesComeBackWhole) {
  struct Case {
    const char* name;
    std::string pdf;
    std::string expected;
  };
  // The expected bytes starting with F0 are characters beyond U+FFFF, those starting with ED are
  // the Hangul syllables with the same low half. In the last row both names lead to 0xD44E, so
  // nothing can be told apart and both letters stay Hangul.
  const Case cases[] = {
      // MATHEMATICAL ITALIC SMALL A and B, and a plain c.
      {"math letters named in a font program's built-in encoding",
       builtInEncodingPdf({"u1D44E", "u1D44F", "c"}),
       "\xF0\x9D\x91\x8E\xF0\x9D\x91\x8F"
       "c"},
      {"math letters named for their code points", namedGlyphsPdf({"u1D44E", "u1D44F", "c"}),
       "\xF0\x9D\x91\x8E\xF0\x9D\x91\x8F"
       "c"},
      // The same glyphs with a map that says they are Hangul: the map is what the producer meant.
      {"a font with a map giving Hangul",
       namedGlyphsPdf({"u1D44E", "u1D44F", "c"}, "2 beginbfchar <61> <D44E> <62> <D44F> endbfchar"),
       "\xED\x91\x8E\xED\x91\x8F"
       "c"},
      {"Hangul named by its own code point", namedGlyphsPdf({"uD44E", "uD44F", "c"}),
       "\xED\x91\x8E\xED\x91\x8F"
       "c"},
      {"a wide name and a Hangul name of the same low half", namedGlyphsPdf({"u1D44E", "uniD44E", "c"}),
       "\xED\x91\x8E\xED\x91\x8E"
       "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(onlyPageText(c.pdf), c.expected) << c.name;

  // The first case once more, now looking at the recorded mend: the original keeps the two Hangul
  // syllables that extraction gave before the fix.
  PageText page;
  EXPECT_EQ(onlyPageText(cases[0].pdf, &page), cases[0].expected);
  ASSERT_TRUE(page.mend.has_value());
  EXPECT_EQ(page.mend->original,
            "\xED\x91\x8E\xED\x91\x8F"
            "c");
  // Each letter is one UTF-16 unit before the mend and two after it.
  EXPECT_EQ(mendedSpan(page.mend->stretches, 1, 3), (std::pair<std::size_t, std::size_t>{2, 5}));
}

// pdflatex with T1 fonts and no scalable fonts for them writes bitmap Type 3 fonts, as arXiv papers have.
TEST(ExtractMendedText, PdflatexT1BitmapFonts) {
  // The test needs both the program and the metrics of the EC fonts; without either it is skipped,
  // so machines without TeX still pass.
  if (std::system("command -v pdflatex >/dev/null 2>&1 && kpsewhich ecrm1000.tfm >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "pdflatex with the EC fonts is not installed";
  }
  TempFolder folder;
  // The empty page style keeps a page number out of the text. The words cover ligatures, accents
  // over plain letters and an accent over a dotless i.
  writeFile(folder / "paper.tex",
            "\\documentclass{article}\\usepackage[T1]{fontenc}\\pagestyle{empty}\\begin{document}\n"
            "The effect of specifications: we find offices.\n\n"
            "Caf\\'e, na\\\"ive, \\v{c}esk\\'y, art\\'{\\i}culo.\n\\end{document}\n");
  // Batch mode stops pdflatex from waiting for input on an error, which would hang the test.
  const std::string command =
      "cd '" + folder.path().string() +
      "' && pdflatex -interaction=batchmode -no-shell-escape paper.tex >/dev/null 2>&1";
  // If the run fails there may be no PDF to read, so the test stops here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = onlyPageText(readFile(folder / "paper.pdf"));
  // Looks for phrases instead of comparing the whole page, so the result does not depend on how
  // the paragraphs are separated. The extracted text is printed on failure.
  EXPECT_NE(text.find("effect of specifications"), std::string::npos) << text;
  EXPECT_NE(text.find("we find offices"), std::string::npos) << text;
  EXPECT_NE(text.find("Caf\xC3\xA9, na\xC3\xAFve, \xC4\x8D"
                      "esk\xC3\xBD, art\xC3\xAD"
                      "culo"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quorvel::pdf
