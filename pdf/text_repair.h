// Mending the text of fonts that carry no usable Unicode map. TeX output set in bitmap (Type 3) fonts, or in
// Type 1 fonts without a ToUnicode map, hands the codes of its font encodings (T1 "Cork" or OT1) on as
// characters: ligatures become control characters ("e\x1bect", "speci\x1ccations"), and the accents TeX
// builds over a letter stay spacing accents beside it ("caf´e", "art´ıculo"). The mend is decided per font,
// so the text of fonts that map their glyphs to Unicode is never changed. MuPDF also keeps only the low 16
// bits of a glyph named for a character beyond U+FFFF ("u1D44E", MATHEMATICAL ITALIC SMALL A, comes out as
// U+D44E, a Hangul syllable); those characters are put back for the fonts with such names. Pure functions:
// mupdf_document.cpp gathers each font's facts and applies the result to MuPDF's structured text.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::pdf {

enum class TexEncoding { Unknown, Cork, Ot1 };

// What a simple font's dictionary says about the text of its glyphs.
struct FontFacts {
  bool toUnicode = false;      // carries a /ToUnicode map
  std::bitset<256> codeNames;  // glyphs named "a<code>": MuPDF hands the code itself on as the character
  std::size_t otherNames = 0;  // glyph names of any other form in its encoding, .notdef aside
  // For each control character U+0000-U+001F that the ToUnicode map gives for exactly one code whose
  // encoding names a real character: that character (0 for none). Ghostscript wrote maps that turn "c" into
  // U+000D for the bitmap fonts of dvips ("automati\rally").
  std::array<char32_t, 32> controlFixes{};
  // The characters beyond U+FFFF of glyphs named "u" and five or six hex digits, in its encoding or in its
  // font program (wideGlyphName).
  std::vector<char32_t> wideNames;
  // With wide names: what MuPDF reads each of the font's other glyph names as. A low half that another name
  // also gives cannot be told apart and is left alone.
  std::vector<char32_t> otherCharacters;
};

// The character of a glyph named "u" and five or six hex digits beyond U+FFFF (a suffix after '.' or '_'
// aside, as MuPDF reads it), or 0.
char32_t wideGlyphName(std::string_view name);

struct FontRepair {
  bool mends = false;     // no usable Unicode map: its text is mended
  bool rawCodes = false;  // its characters are its codes, read through a TeX encoding
  TexEncoding encoding = TexEncoding::Unknown;
  std::array<char32_t, 32> controlFixes{};  // a font with a map: the entries of it that are not usable
  bool fixesControls = false;
  // A font without a map: the character MuPDF gives for a wide name (its low 16 bits) -> the named one.
  // Sorted by the first.
  std::vector<std::pair<char32_t, char32_t>> wideFixes;
};

FontRepair fontRepairFor(const FontFacts& facts);

// The TeX encoding of a font whose characters are its codes, told from the codes the font defines: OT1
// fonts have 128 glyphs with the ligatures at 0x0B-0x0F, T1 fonts 256 with the ligatures at 0x1B-0x1F.
TexEncoding guessTexEncoding(const std::bitset<256>& codes);

// One character of a line as MuPDF extracted it, with its extent along the line's direction.
struct RepairGlyph {
  char32_t c = 0;
  float start = 0;
  float end = 0;
  const FontRepair* font = nullptr;  // null for a font whose text is left alone
};

struct RepairedGlyph {
  std::u32string text;         // what the character becomes; empty when merged into a neighbour or dropped
  bool joinsPrevious = false;  // one unit with the character before it (an accent and its letter)
};

// The mended characters of one line, one entry per glyph; empty when the line stays as it is. Codes of
// fonts read through a TeX encoding become their characters (ligatures spelt out). A spacing accent of a
// mended font that sits over a letter next to it (its middle within the letter's extent) combines with that
// letter into its composed form, a dotless i or j under an accent becoming i or j; a letter without a
// composed form keeps the combining mark after it. Characters of other fonts are never changed, but for
// the control characters their map gives where the font's encoding names a real character.
std::vector<RepairedGlyph> repairLine(const std::vector<RepairGlyph>& line);

// Where a mend changed a text: [originalStart, originalEnd) of the text before became [mendedStart,
// mendedEnd) of the text after, in UTF-16 code units. In text order, never overlapping.
struct MendedStretch {
  std::size_t originalStart = 0;
  std::size_t originalEnd = 0;
  std::size_t mendedStart = 0;
  std::size_t mendedEnd = 0;
};

struct TextMend {
  std::string original;  // the text before the mend
  std::vector<MendedStretch> stretches;
};

// The span of the mended text that [start, end) of the original became. A start or end inside a changed
// stretch takes in the whole stretch: a quote never ends in the middle of a mended letter.
std::pair<std::size_t, std::size_t> mendedSpan(const std::vector<MendedStretch>& stretches, std::size_t start,
                                               std::size_t end);

// The same mend after both texts lost `originalLead` and `mendedLead` units at their start and were cut to
// `originalLength` and `mendedLength` units (the page text is trimmed of white space).
std::vector<MendedStretch> trimStretches(const std::vector<MendedStretch>& stretches,
                                         std::size_t originalLead, std::size_t originalLength,
                                         std::size_t mendedLead, std::size_t mendedLength);

// True when a character may be changed by repairLine, whatever its font, wide names aside: lines without
// any are left alone.
bool mayNeedRepair(char32_t c);

// The character a wide name of `font` stands for when MuPDF gave `c` for it, or 0.
char32_t wideFixOf(char32_t c, const FontRepair& font);

// True when a page's text says nothing: most of its characters other than white space are U+FFFD (glyphs
// MuPDF could not map), private-use code points or control characters.
bool saysNothing(std::string_view utf8);

}  // namespace quorvel::pdf
