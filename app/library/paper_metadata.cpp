// Deciding a paper's fields from its PDF's own statements and first-page layout, and storing them. The rules
// lean towards leaving a field empty rather than filling it wrongly: a wrong DOI or title is worse than none.
#include "app/library/paper_metadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <map>
#include <regex>
#include <set>

#include "app/library/import_pipeline.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// Text helpers

// std::regex matches recursively, so a hostile file's endless line could exhaust the stack: every text a
// pattern runs over is cut to a length no real heading, name line or identifier reaches.
constexpr std::size_t kPatternTextLimit = 2000;

// The limit counts bytes from the start of the text: of a 3000-byte line the patterns see the
// first 2000, and a match beyond that point is not found. Shorter text comes back whole.
std::string capped(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kPatternTextLimit)));
}

// TeX documents set many accents as a separate spacing glyph before the letter ("Saˇso ˇZivanovi´c"); each
// pair is made the one letter it shows ("Sašo Živanović").
struct AccentedLetter {
  char32_t accent;
  // A plain ASCII letter. composeSpacingAccents relies on this when it tries a pair only if the
  // second character is below 0x80.
  char base;
  char32_t letter;
};

// The table is scanned from the top and the first entry with the same accent and base wins. A pair
// that is not listed, such as a dot accent before a small 'i', stays two characters. The lowest
// accent here is 0x60, the grave; an entry with a lower code would not be reached, because
// composeSpacingAccents tests that bound before it searches.
constexpr AccentedLetter kAccentedLetters[] = {
    {0x02C7, 'a', 0x01CE}, {0x02C7, 'A', 0x01CD}, {0x02C7, 'c', 0x010D}, {0x02C7, 'C', 0x010C},
    {0x02C7, 'e', 0x011B}, {0x02C7, 'E', 0x011A}, {0x02C7, 'g', 0x01E7}, {0x02C7, 'G', 0x01E6},
    {0x02C7, 'i', 0x01D0}, {0x02C7, 'I', 0x01CF}, {0x02C7, 'k', 0x01E9}, {0x02C7, 'K', 0x01E8},
    {0x02C7, 'l', 0x013E}, {0x02C7, 'L', 0x013D}, {0x02C7, 'n', 0x0148}, {0x02C7, 'N', 0x0147},
    {0x02C7, 'o', 0x01D2}, {0x02C7, 'O', 0x01D1}, {0x02C7, 'r', 0x0159}, {0x02C7, 'R', 0x0158},
    {0x02C7, 's', 0x0161}, {0x02C7, 'S', 0x0160}, {0x02C7, 'u', 0x01D4}, {0x02C7, 'U', 0x01D3},
    {0x02C7, 'z', 0x017E}, {0x02C7, 'Z', 0x017D}, {0x02C7, 'd', 0x010F}, {0x02C7, 'D', 0x010E},
    {0x02C7, 't', 0x0165}, {0x02C7, 'T', 0x0164}, {0x02C7, 'h', 0x021F}, {0x02C7, 'H', 0x021E},
    {0x02C7, 'j', 0x01F0}, {0x00B4, 'a', 0x00E1}, {0x00B4, 'A', 0x00C1}, {0x00B4, 'c', 0x0107},
    {0x00B4, 'C', 0x0106}, {0x00B4, 'e', 0x00E9}, {0x00B4, 'E', 0x00C9}, {0x00B4, 'g', 0x01F5},
    {0x00B4, 'G', 0x01F4}, {0x00B4, 'i', 0x00ED}, {0x00B4, 'I', 0x00CD}, {0x00B4, 'k', 0x1E31},
    {0x00B4, 'K', 0x1E30}, {0x00B4, 'l', 0x013A}, {0x00B4, 'L', 0x0139}, {0x00B4, 'n', 0x0144},
    {0x00B4, 'N', 0x0143}, {0x00B4, 'o', 0x00F3}, {0x00B4, 'O', 0x00D3}, {0x00B4, 'r', 0x0155},
    {0x00B4, 'R', 0x0154}, {0x00B4, 's', 0x015B}, {0x00B4, 'S', 0x015A}, {0x00B4, 'u', 0x00FA},
    {0x00B4, 'U', 0x00DA}, {0x00B4, 'y', 0x00FD}, {0x00B4, 'Y', 0x00DD}, {0x00B4, 'z', 0x017A},
    {0x00B4, 'Z', 0x0179}, {0x00B4, 'w', 0x1E83}, {0x00B4, 'W', 0x1E82}, {0x0060, 'a', 0x00E0},
    {0x0060, 'A', 0x00C0}, {0x0060, 'e', 0x00E8}, {0x0060, 'E', 0x00C8}, {0x0060, 'i', 0x00EC},
    {0x0060, 'I', 0x00CC}, {0x0060, 'n', 0x01F9}, {0x0060, 'N', 0x01F8}, {0x0060, 'o', 0x00F2},
    {0x0060, 'O', 0x00D2}, {0x0060, 'u', 0x00F9}, {0x0060, 'U', 0x00D9}, {0x0060, 'y', 0x1EF3},
    {0x0060, 'Y', 0x1EF2}, {0x0060, 'w', 0x1E81}, {0x0060, 'W', 0x1E80}, {0x00A8, 'a', 0x00E4},
    {0x00A8, 'A', 0x00C4}, {0x00A8, 'e', 0x00EB}, {0x00A8, 'E', 0x00CB}, {0x00A8, 'i', 0x00EF},
    {0x00A8, 'I', 0x00CF}, {0x00A8, 'o', 0x00F6}, {0x00A8, 'O', 0x00D6}, {0x00A8, 'u', 0x00FC},
    {0x00A8, 'U', 0x00DC}, {0x00A8, 'y', 0x00FF}, {0x00A8, 'Y', 0x0178}, {0x00A8, 't', 0x1E97},
    {0x00A8, 'h', 0x1E27}, {0x00A8, 'H', 0x1E26}, {0x00A8, 'w', 0x1E85}, {0x00A8, 'W', 0x1E84},
    {0x02DC, 'a', 0x00E3}, {0x02DC, 'A', 0x00C3}, {0x02DC, 'e', 0x1EBD}, {0x02DC, 'E', 0x1EBC},
    {0x02DC, 'i', 0x0129}, {0x02DC, 'I', 0x0128}, {0x02DC, 'n', 0x00F1}, {0x02DC, 'N', 0x00D1},
    {0x02DC, 'o', 0x00F5}, {0x02DC, 'O', 0x00D5}, {0x02DC, 'u', 0x0169}, {0x02DC, 'U', 0x0168},
    {0x02DC, 'y', 0x1EF9}, {0x02DC, 'Y', 0x1EF8}, {0x02C6, 'a', 0x00E2}, {0x02C6, 'A', 0x00C2},
    {0x02C6, 'c', 0x0109}, {0x02C6, 'C', 0x0108}, {0x02C6, 'e', 0x00EA}, {0x02C6, 'E', 0x00CA},
    {0x02C6, 'g', 0x011D}, {0x02C6, 'G', 0x011C}, {0x02C6, 'i', 0x00EE}, {0x02C6, 'I', 0x00CE},
    {0x02C6, 'o', 0x00F4}, {0x02C6, 'O', 0x00D4}, {0x02C6, 's', 0x015D}, {0x02C6, 'S', 0x015C},
    {0x02C6, 'u', 0x00FB}, {0x02C6, 'U', 0x00DB}, {0x02C6, 'y', 0x0177}, {0x02C6, 'Y', 0x0176},
    {0x02C6, 'z', 0x1E91}, {0x02C6, 'Z', 0x1E90}, {0x02C6, 'h', 0x0125}, {0x02C6, 'H', 0x0124},
    {0x02C6, 'j', 0x0135}, {0x02C6, 'J', 0x0134}, {0x02C6, 'w', 0x0175}, {0x02C6, 'W', 0x0174},
    {0x00B8, 'c', 0x00E7}, {0x00B8, 'C', 0x00C7}, {0x00B8, 'e', 0x0229}, {0x00B8, 'E', 0x0228},
    {0x00B8, 'g', 0x0123}, {0x00B8, 'G', 0x0122}, {0x00B8, 'k', 0x0137}, {0x00B8, 'K', 0x0136},
    {0x00B8, 'l', 0x013C}, {0x00B8, 'L', 0x013B}, {0x00B8, 'n', 0x0146}, {0x00B8, 'N', 0x0145},
    {0x00B8, 'r', 0x0157}, {0x00B8, 'R', 0x0156}, {0x00B8, 's', 0x015F}, {0x00B8, 'S', 0x015E},
    {0x00B8, 'd', 0x1E11}, {0x00B8, 'D', 0x1E10}, {0x00B8, 't', 0x0163}, {0x00B8, 'T', 0x0162},
    {0x00B8, 'h', 0x1E29}, {0x00B8, 'H', 0x1E28}, {0x02D8, 'a', 0x0103}, {0x02D8, 'A', 0x0102},
    {0x02D8, 'e', 0x0115}, {0x02D8, 'E', 0x0114}, {0x02D8, 'g', 0x011F}, {0x02D8, 'G', 0x011E},
    {0x02D8, 'i', 0x012D}, {0x02D8, 'I', 0x012C}, {0x02D8, 'o', 0x014F}, {0x02D8, 'O', 0x014E},
    {0x02D8, 'u', 0x016D}, {0x02D8, 'U', 0x016C}, {0x02DA, 'a', 0x00E5}, {0x02DA, 'A', 0x00C5},
    {0x02DA, 'u', 0x016F}, {0x02DA, 'U', 0x016E}, {0x02DA, 'y', 0x1E99}, {0x02DA, 'w', 0x1E98},
    {0x02DD, 'o', 0x0151}, {0x02DD, 'O', 0x0150}, {0x02DD, 'u', 0x0171}, {0x02DD, 'U', 0x0170},
    {0x02D9, 'a', 0x0227}, {0x02D9, 'A', 0x0226}, {0x02D9, 'c', 0x010B}, {0x02D9, 'C', 0x010A},
    {0x02D9, 'e', 0x0117}, {0x02D9, 'E', 0x0116}, {0x02D9, 'g', 0x0121}, {0x02D9, 'G', 0x0120},
    {0x02D9, 'I', 0x0130}, {0x02D9, 'n', 0x1E45}, {0x02D9, 'N', 0x1E44}, {0x02D9, 'o', 0x022F},
    {0x02D9, 'O', 0x022E}, {0x02D9, 'r', 0x1E59}, {0x02D9, 'R', 0x1E58}, {0x02D9, 's', 0x1E61},
    {0x02D9, 'S', 0x1E60}, {0x02D9, 'y', 0x1E8F}, {0x02D9, 'Y', 0x1E8E}, {0x02D9, 'z', 0x017C},
    {0x02D9, 'Z', 0x017B}, {0x02D9, 'd', 0x1E0B}, {0x02D9, 'D', 0x1E0A}, {0x02D9, 't', 0x1E6B},
    {0x02D9, 'T', 0x1E6A}, {0x02D9, 'h', 0x1E23}, {0x02D9, 'H', 0x1E22}, {0x02D9, 'w', 0x1E87},
    {0x02D9, 'W', 0x1E86}, {0x02DB, 'a', 0x0105}, {0x02DB, 'A', 0x0104}, {0x02DB, 'e', 0x0119},
    {0x02DB, 'E', 0x0118}, {0x02DB, 'i', 0x012F}, {0x02DB, 'I', 0x012E}, {0x02DB, 'o', 0x01EB},
    {0x02DB, 'O', 0x01EA}, {0x02DB, 'u', 0x0173}, {0x02DB, 'U', 0x0172}, {0x00AF, 'a', 0x0101},
    {0x00AF, 'A', 0x0100}, {0x00AF, 'e', 0x0113}, {0x00AF, 'E', 0x0112}, {0x00AF, 'g', 0x1E21},
    {0x00AF, 'G', 0x1E20}, {0x00AF, 'i', 0x012B}, {0x00AF, 'I', 0x012A}, {0x00AF, 'o', 0x014D},
    {0x00AF, 'O', 0x014C}, {0x00AF, 'u', 0x016B}, {0x00AF, 'U', 0x016A}, {0x00AF, 'y', 0x0233},
    {0x00AF, 'Y', 0x0232}};

// Works on code points, since the accents other than the grave take more than one byte in UTF-8.
// Text without listed pairs comes back with the same characters. The rows, the abstract lines and
// the title and author text built from them go through here, so later comparisons see one letter
// where the page shows one.
std::string composeSpacingAccents(std::string_view text) {
  const std::u32string in = decodeUtf8(text);
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A cheap test that spares the table search for most characters: an accent needs a following
    // character, and that one must be ASCII to match a base.
    if (i + 1 < in.size() && in[i] >= 0x60 && in[i + 1] < 0x80) {
      const auto found = std::find_if(
          std::begin(kAccentedLetters), std::end(kAccentedLetters), [&](const AccentedLetter& a) {
            return a.accent == in[i] && static_cast<char32_t>(a.base) == in[i + 1];
          });
      if (found != std::end(kAccentedLetters)) {
        out.push_back(found->letter);
        // The base letter has been used up by the pair, so it is stepped over; without this "ˇs"
        // would come out as "šs".
        ++i;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return encodeUtf8(out);
}

// Covers the Han blocks with their extensions and compatibility forms, kana and Hangul syllables.
// Punctuation such as the ideographic comma (0x3001) lies outside these ranges, so a Latin line
// holding one is not taken for CJK text by hasCjk.
bool isCjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isLetter(char32_t c) {
  // isalpha is given values below 0x80 here, which is the range it is defined for without a cast
  // to unsigned char. ASCII digits fail it.
  if (c < 0x80) return std::isalpha(static_cast<int>(c)) != 0;
  return isContentCharacter(c);
}

// Counts characters, not bytes: "é" is one letter although it takes two bytes, and "Smith12" has
// five. The thresholds for titles, names, venues and abstracts are in this unit, unlike the checks
// that use size().
std::size_t countLetters(std::string_view text) {
  std::size_t n = 0;
  for (char32_t c : decodeUtf8(text))
    if (isLetter(c) && !(c >= '0' && c <= '9')) ++n;
  return n;
}

bool hasCjk(std::string_view text) {
  for (char32_t c : decodeUtf8(text))
    if (isCjk(c)) return true;
  return false;
}

std::string tidy(std::string_view text) {
  return std::string(trimWhiteSpace(collapseWhiteSpace(text)));
}

bool startsWithWord(std::string_view text, std::string_view word) {
  // One byte more than the word is taken so that the character after it can be judged. With the
  // word "abstract", "Abstraction" gives "abstracti" and fails on the 'i', while "Abstract: we"
  // gives "abstract:" and passes. The word itself must be given in lower case.
  const std::string lower = lowerAscii(text.substr(0, std::min(text.size(), word.size() + 1)));
  if (lower.rfind(word, 0) != 0) return false;
  return lower.size() == word.size() || !std::isalpha(static_cast<unsigned char>(lower[word.size()]));
}

// The text is lowered but the needles are not, so a needle with a capital ASCII letter would not
// match. Matches may start inside a word; a needle that must not do so carries its own leading
// space, as " inc." does to pass over "zinc.".
bool containsAny(std::string_view text, std::initializer_list<const char*> needles) {
  const std::string lower = lowerAscii(text);
  for (const char* needle : needles)
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

// Joins lines of one paragraph: a hyphen at a line end that splits a word is dropped, CJK text joins
// without a space, anything else with one.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& raw : lines) {
    const std::string line = tidy(raw);
    // Blank lines are dropped before the join, so both sides have a last and a first character to
    // look at when back() and front() are called below.
    if (line.empty()) continue;
    if (out.empty()) {
      out = line;
      continue;
    }
    const std::u32string left = decodeUtf8(out);
    const std::u32string right = decodeUtf8(line);
    const char32_t last = left.back();
    const char32_t first = right.front();
    // The hyphen goes when a letter stands before it and a small ASCII letter begins the next
    // line: "inter-" and "national" give "international". Before a capital or a digit the hyphen
    // may belong to the text, so it is kept. The size test protects the look at the character
    // before the hyphen.
    if ((last == '-' || last == 0x2010 || last == 0xAD) && left.size() >= 2 &&
        isLetter(left[left.size() - 2]) && first >= 'a' && first <= 'z') {
      out = encodeUtf8(left.substr(0, left.size() - 1)) + line;
    } else if (isCjk(last) && isCjk(first)) {
      out += line;
    } else {
      out += " " + line;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Judging what the document's own metadata says

// A title that says nothing about the paper: an office program's window title, a file name, a template's
// placeholder, or no words at all.
bool isJunkTitle(std::string_view raw, std::string_view filename) {
  const std::string title = tidy(raw);
  // An empty title ends here as junk, so callers need no separate test for one. The first limit is
  // in bytes and the second in letters: two Chinese characters are six bytes but two letters, and
  // so count as junk too.
  if (title.size() < 4 || countLetters(title) < 3) return true;
  const std::string lower = lowerAscii(title);
  for (const char* prefix :
       {"microsoft word", "microsoft powerpoint", "microsoft excel", "untitled", "no title",
        "title of the paper", "paper title", "insert title", "slide 1", "title:", "pdf"}) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  // These words are compared with the whole title, not as prefixes, because real titles may begin
  // with them: "Paper" alone is junk, "Paper folding in space" is not.
  for (const char* exact : {"title", "abstract", "document", "article", "paper", "main", "manuscript"}) {
    if (lower == exact) return true;
  }
  for (const char* suffix :
       {".doc", ".docx", ".pdf", ".tex", ".dvi", ".rtf", ".odt", ".ps", ".indd", ".qxd", ".txt", ".eps"}) {
    const std::string_view s(suffix);
    if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) return true;
  }
  // A slash in a title without spaces reads as a path, while "Input/output models" has a space and
  // passes. A backslash in the next test is enough by itself.
  if (title.find('/') != std::string::npos && title.find(' ') == std::string::npos) return true;
  if (title.find('\\') != std::string::npos) return true;
  // A single token with digits is an identifier ("1-s2.0-S0048733319300...-main", "paper123").
  if (title.find(' ') == std::string::npos && !hasCjk(title) &&
      std::any_of(title.begin(), title.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  // One Latin word of fewer than 16 bytes says too little: "Introduction" (12) is junk,
  // "Photoluminescence" (17) may stand. Text with CJK characters is exempt, since it is written
  // without spaces.
  if (!hasCjk(title) && title.find(' ') == std::string::npos && title.size() < 16) return true;
  // The title is compared with the file name in two ways, as it stands and after the same
  // conversion the file name went through, so a title that is just the file name in raw form is
  // caught as well.
  const std::string fromName = lowerAscii(titleFromFilename(filename));
  if (!fromName.empty() && (lower == fromName || lowerAscii(titleFromFilename(title)) == fromName))
    return true;
  // Also compares with the file name less its last four bytes, the length of ".pdf": "my
  // paper.pdf" becomes "my paper". A name of four bytes or fewer is not cut.
  std::string stem(filename);
  if (stem.size() > 4) stem.resize(stem.size() - 4);
  if (!stem.empty() && lower == lowerAscii(stem)) return true;
  return false;
}

// Words that show a piece of text is a place or an address rather than a person.
bool looksLikeAffiliation(std::string_view text) {
  // Several needles are stems, so that "universit" meets "University" and "Université" alike. A
  // hit has two effects: cleanName refuses the piece as a name, and authorsAfter treats the whole
  // row as an affiliation, so a needle that occurs in people's names would lose authors.
  return containsAny(text, {"universit",
                            "institut",
                            "department",
                            "dept.",
                            "laborator",
                            "school",
                            "college",
                            "faculty",
                            "center for",
                            "centre for",
                            "research center",
                            "corporation",
                            " inc.",
                            " ltd",
                            "gmbh",
                            "hospital",
                            "academy",
                            "ministry",
                            "street",
                            "avenue",
                            "road,",
                            "p.o. box",
                            "@",
                            "http",
                            "www.",
                            "大学",
                            "学院",
                            "研究所",
                            "研究院",
                            "实验室",
                            "中心",
                            "公司",
                            "医院",
                            "系,",
                            "省",
                            "市",
                            "大學",
                            "學院",
                            "實驗室"});
}

bool looksLikeEmail(std::string_view text) {
  return text.find('@') != std::string_view::npos;
}

// Characters that mark footnotes and affiliations after a name.
bool isMarker(char32_t c) {
  return c == '*' || c == 0x2020 || c == 0x2021 || c == 0xA7 || c == 0xB6 || c == 0x2217 || c == 0x22C6 ||
         c == 0x2709 || c == 0x2605 || c == 0x2606 || c == '#' || c == 0xB9 || c == 0xB2 || c == 0xB3 ||
         (c >= 0x2070 && c <= 0x209F) || c == 0x2016 || c == '|' || c == 0x2051;
}

// One author's name made clean: markers, trailing digits and stray punctuation removed. Empty when the
// piece is not a name.
std::string cleanName(std::string_view raw) {
  // A nickname or note in brackets after a name ("Takayuki Yato (aka. ZR)") is no part of it.
  std::string unbracketed;
  // The order of the three tests drops the brackets along with what they hold: '(' raises the
  // depth before the copy, ')' lowers it after. Nested brackets are counted. A bracket that is
  // never closed drops the rest of the text, and a ')' without its '(' is kept. Going byte by byte
  // is fine, as ASCII bytes do not occur inside a longer UTF-8 character.
  int depth = 0;
  for (char c : raw) {
    if (c == '(') ++depth;
    if (depth == 0) unbracketed.push_back(c);
    if (c == ')' && depth > 0) --depth;
  }
  std::u32string name = decodeUtf8(unbracketed);
  std::u32string kept;
  for (char32_t c : name) {
    if (isMarker(c)) {
      // A marker turns into a space rather than vanishing, so that two words with just a marker
      // between them do not run together; tidy then brings the spaces back to one.
      kept.push_back(' ');
      continue;
    }
    kept.push_back(c);
  }
  std::string text = tidy(encodeUtf8(kept));
  // Affiliation digits and letters glued to the name ("Smith1,2", "Smith1a").
  const auto endsInInitial = [&] {
    // "Oura M." keeps the full stop of its initial.
    const std::size_t n = text.size();
    // For "Oura M." the character before the full stop is a capital and the one before that a
    // space, so the stop stays. In "Smith." it is a small letter, and in "MIT." another capital
    // precedes it, so in both the loop below takes the stop off.
    return n >= 2 && text[n - 1] == '.' && std::isupper(static_cast<unsigned char>(text[n - 2])) &&
           (n == 2 || text[n - 3] == ' ' || text[n - 3] == '.');
  };
  while (!text.empty() && !endsInInitial() &&
         (std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == ',' || text.back() == ';' ||
          text.back() == '.' || text.back() == ' '))
    text.pop_back();
  while (!text.empty() && (text.front() == ',' || text.front() == ';' || text.front() == ' '))
    text.erase(0, 1);
  // The leads are tried once each in this order, and the lengths cut off include the space, so
  // "Anderson" does not lose its "And".
  for (const char* lead : {"and ", "by ", "& "}) {
    if (lowerAscii(text).rfind(lead, 0) == 0) text = text.substr(std::string_view(lead).size());
  }
  text = tidy(text);
  if (text.empty() || looksLikeAffiliation(text) || looksLikeEmail(text)) return {};
  // Trailing digits are gone by now, so a digit still here stands inside the piece, as in "12 May
  // 2020", which has become "12 May". That is a date or an address, not a name.
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  const std::size_t letters = countLetters(text);
  if (letters < 2) return {};
  const std::size_t words = splitOnWhiteSpace(text).size();
  // More than five words is taken for a phrase. At the other end, a lone Latin word needs a full
  // stop in it: "J.Smith" passes and "Plato" does not.
  if (words > 5) return {};
  if (!hasCjk(text) && words < 2 && text.find('.') == std::string::npos) return {};  // a lone word is no name
  if (!hasCjk(text)) {
    // Every word of a Western name is capitalised, an initial or a particle ("van", "de"); a name is more
    // than initials. Lower-case words belong to a subtitle or a sentence.
    static const std::set<std::string> kParticles{"van", "von", "der", "den", "de",  "la",  "le",  "da",
                                                  "di",  "del", "du",  "dos", "ten", "ter", "bin", "al"};
    bool longWord = false;
    for (std::string_view word : splitOnWhiteSpace(text)) {
      const std::u32string letters = decodeUtf8(word);
      const char32_t first = letters.front();
      // Small letters are recognised in ASCII and in Latin-1 (0xDF to 0xFF, less the division sign
      // 0xF7), so "élan" counts as lower case. Small letters with higher codes are not tested and
      // pass as if capitalised.
      const bool lower = (first >= 'a' && first <= 'z') || (first >= 0xDF && first <= 0xFF && first != 0xF7);
      const bool elided = word.size() > 2 && word[1] == '\'';  // d'Alembert
      if (lower && !elided && kParticles.count(lowerAscii(word)) == 0) return {};
      // At least one word must have two letters. "A. B." passes the capitals test above but has no
      // such word, so it is refused as bare initials.
      if (countLetters(word) >= 2) longWord = true;
    }
    if (!longWord) return {};
  }
  // Counts characters, spaces included: a name of two to six passes, a longer run of CJK text is
  // taken for a phrase or a place.
  if (hasCjk(text) && decodeUtf8(text).size() > 6) return {};
  return text;
}

// Splits an author line at commas, semicolons, "and", "&", ideographic commas, and (with `wideGaps`)
// double spaces. CJK names in a line without other separators are split at spaces.
// Splits an author line; `allNames` tells whether every piece with letters in it was a name, which a line of
// body text or an affiliation never is.
std::vector<std::string> splitAuthors(const std::string& line, bool* allNames = nullptr) {
  std::string work = capped(line);
  // " and " and " & " as separators; ", and" too.
  static const std::regex kAnd(R"(\s+(and|AND|&)\s+)");
  // The words between names become '|', which the loop below splits at. "A, and B" turns into
  // "A,|B", giving "A", an empty piece and "B"; the empty piece yields no name and does not count
  // against `allNames`.
  work = std::regex_replace(work, kAnd, "|");
  std::vector<std::string> pieces;
  std::u32string current;
  const std::u32string text = decodeUtf8(work);
  const bool cjkLine = hasCjk(work);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Two spaces in a row mark a wide gap on the page, as rowsOfPage writes them. The piece ends
    // at the first space, and the second opens the next piece, where cleanName trims it. A text
    // that has been through tidy no longer carries this sign.
    const bool gap = c == ' ' && i + 1 < text.size() && text[i + 1] == ' ';
    // Besides the ASCII separators these are the ideographic comma, the full-width comma and
    // semicolon, and 0x548C, the Chinese word for "and". When the line holds any CJK character, a
    // single space separates too.
    if (c == ',' || c == ';' || c == '|' || c == 0x3001 || c == 0xFF0C || c == 0xFF1B || c == 0x548C || gap ||
        (cjkLine && c == ' ')) {
      pieces.push_back(encodeUtf8(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  pieces.push_back(encodeUtf8(current));
  std::vector<std::string> names;
  // Starts as true and is cleared by a piece of two or more letters that is no name. Loose digits
  // and single affiliation letters do not clear it: "Ana García, a" still counts as a line of
  // names, while "Ana García, we study" does not. A line with no pieces worth judging leaves it
  // true, so callers also check that the result is not empty.
  if (allNames != nullptr) *allNames = true;
  for (const std::string& piece : pieces) {
    std::string name = cleanName(piece);
    if (!name.empty()) {
      names.push_back(std::move(name));
    } else if (allNames != nullptr && countLetters(piece) > 1) {
      *allNames = false;
    }
  }
  return names;
}

// "García, Ana" -> "Ana García"; other forms unchanged.
std::string displayOrder(const std::string& name) {
  // Splits at the first comma. When one side is empty, as in "García,", there is nothing to swap
  // and the text keeps its comma, which cleanName removes from the end afterwards.
  const auto comma = name.find(',');
  if (comma == std::string::npos) return name;
  const std::string family = tidy(name.substr(0, comma));
  const std::string given = tidy(name.substr(comma + 1));
  if (family.empty() || given.empty()) return tidy(name);
  return given + " " + family;
}

// Authors as a document's metadata lists them: "A; B", "A and B", "A, B", or "Family, Given; ...".
std::vector<std::string> metadataAuthors(const std::vector<std::string>& listed) {
  std::vector<std::string> names;
  for (const std::string& full : listed) {
    const std::string entry = capped(full);
    std::vector<std::string> parts;
    // A semicolon or the word "and" settles that commas do not separate people in this entry.
    // "García, Ana and Zhang, Wei" becomes "García, Ana;Zhang, Wei", is cut at the semicolon, and
    // displayOrder then turns the two halves into "Ana García" and "Wei Zhang".
    if (entry.find(';') != std::string::npos || std::regex_search(entry, std::regex(R"(\sand\s)"))) {
      std::string work = std::regex_replace(entry, std::regex(R"(\s+and\s+)"), ";");
      std::size_t start = 0;
      // The bound includes the size itself, so an entry that ends in a separator gives one last
      // empty part instead of reading past the end. cleanName returns nothing for it and it is
      // dropped below.
      while (start <= work.size()) {
        const auto end = work.find(';', start);
        parts.push_back(work.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    } else {
      // One comma in a two-part entry is "Family, Given"; more commas separate people.
      const auto commas = std::count(entry.begin(), entry.end(), ',');
      // The word count tells the two uses of a single comma apart: "García, Ana" has two words and
      // is one person, "Ana García, Wei Zhang" has four and is two. With three words, as in
      // "García Márquez, Gabriel", it is still read as one person.
      if (commas == 1 && splitOnWhiteSpace(entry).size() <= 3) {
        parts.push_back(entry);
      } else {
        std::size_t start = 0;
        while (start <= entry.size()) {
          const auto end = entry.find(',', start);
          parts.push_back(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
    }
    for (std::string& part : parts) {
      // The order is turned before cleaning, because displayOrder finds the family name by its
      // comma and cleanName expects the finished name.
      const std::string ordered = displayOrder(tidy(part));
      std::string name = cleanName(ordered);
      if (!name.empty()) names.push_back(std::move(name));
    }
  }
  return names;
}

int currentYear() {
  const std::time_t now = std::time(nullptr);
  // The year is that of UTC, and gmtime_r writes to a local struct, so calls from several threads
  // do not share a buffer. tm_year counts from 1900.
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// The last plausible four-digit year in the text (a date line ends with the year; "Received 2019,
// accepted 2020" means 2020), or none.
std::optional<int> yearIn(std::string_view text) {
  // Group 2 is the year. The characters around it must not be digits, so nothing is read out of
  // "120195"; they are matched as part of the pattern and therefore left out of the group.
  static const std::regex kYear(R"((^|[^0-9])((19|20)[0-9]{2})([^0-9]|$))");
  std::optional<int> found;
  const std::string s = capped(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kYear); it != std::sregex_iterator(); ++it) {
    const int year = std::stoi((*it)[2].str());
    // One year ahead is allowed, since issues can be dated before they appear. A page number such
    // as 2093 fits the pattern but not this range, and a year found earlier in the text then
    // stays.
    if (year >= 1900 && year <= currentYear() + 1) found = year;
  }
  return found;
}

// ---------------------------------------------------------------------------------------------------------
// XMP: the few properties read, from the element or the attribute form

std::string decodeEntities(std::string_view text) {
  // Makes one pass and does not read its own output again, so "&amp;lt;" gives "&lt;" and not "<".
  // An entity that is unknown or malformed keeps its '&', and the characters after it are then
  // copied as they are.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const auto end = text.find(';', i);
    // With no semicolon within ten bytes the '&' is ordinary text, as in "Smith & Sons; Ltd" with
    // a longer word after it. The bound also keeps a far-off semicolon from swallowing a stretch
    // of text.
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    std::u32string code;
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (!entity.empty() && entity[0] == '#') {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      const std::string digits(entity.substr(hex ? 2 : 1));
      char* stop = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      // The number must use up every digit given, and zero and anything above the last Unicode
      // code point are refused. "&#x41;" is read in base 16 and gives "A"; "&#4z;" stops at the
      // 'z' and stays as written.
      if (digits.empty() || *stop != '\0' || value == 0 || value > 0x10FFFF) {
        out.push_back('&');
        continue;
      }
      appendUtf8(out, static_cast<char32_t>(value));
    } else {
      out.push_back('&');
      continue;
    }
    // Jumps to the semicolon, and the loop's own step then passes it. The branches that keep the
    // '&' leave by `continue` and do not get here.
    i = end;
  }
  return out;
}

std::string stripTags(std::string_view text) {
  std::string out;
  bool inTag = false;
  for (char c : text) {
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      out.push_back(c);
  }
  return out;
}

// Values of a property: the rdf:li items of its container, or its plain text, or its attribute.
std::vector<std::string> xmpValues(const std::string& xmp, const std::string& property) {
  // Searches the text of the packet instead of parsing XML, so a property is found under the exact
  // prefix asked for. Values from elements come first and attribute values after them, which
  // decides what firstValue returns when a packet has both. An unclosed element ends the element
  // search, but attributes are still looked for.
  std::vector<std::string> values;
  const std::string open = "<" + property;
  std::size_t at = 0;
  while ((at = xmp.find(open, at)) != std::string::npos) {
    const std::size_t after = at + open.size();
    // The character after the name must end it, so a search for "dc:title" does not stop at a
    // longer name that starts the same way.
    if (after >= xmp.size() || !(xmp[after] == '>' || xmp[after] == ' ' || xmp[after] == '\n' ||
                                 xmp[after] == '\r' || xmp[after] == '\t' || xmp[after] == '/')) {
      at = after;
      continue;
    }
    const std::size_t tagEnd = xmp.find('>', after);
    if (tagEnd == std::string::npos) break;
    // An element closed in its own tag holds no text. Without this step the search for a closing
    // tag would run on into a later element of the same name.
    if (xmp[tagEnd - 1] == '/') {
      at = tagEnd;
      continue;
    }
    const std::string close = "</" + property + ">";
    const std::size_t end = xmp.find(close, tagEnd);
    if (end == std::string::npos) break;
    const std::string inner = xmp.substr(tagEnd + 1, end - tagEnd - 1);
    std::size_t li = 0;
    bool anyItem = false;
    while ((li = inner.find("<rdf:li", li)) != std::string::npos) {
      // Looks for the end of the opening tag instead of assuming its length, because items often
      // carry attributes such as a language.
      const std::size_t liStart = inner.find('>', li);
      const std::size_t liEnd = inner.find("</rdf:li>", li);
      if (liStart == std::string::npos || liEnd == std::string::npos || liEnd < liStart) break;
      // Tags are stripped before entities are decoded. The other way round, an "a &lt; b" in the
      // text would become "a < b" and everything after the '<' would be lost as a tag.
      values.push_back(tidy(decodeEntities(stripTags(inner.substr(liStart + 1, liEnd - liStart - 1)))));
      anyItem = true;
      // Nine is the length of "</rdf:li>", so the next search starts just after this item.
      li = liEnd + 9;
    }
    if (!anyItem) values.push_back(tidy(decodeEntities(stripTags(inner))));
    at = end + close.size();
  }
  // Attribute form: prism:doi="10.1/x"
  for (std::size_t pos = xmp.find(property); pos != std::string::npos; pos = xmp.find(property, pos + 1)) {
    std::size_t i = pos + property.size();
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    // The search for the bare name also hits element tags and mentions in text; the '=' is what
    // makes it an attribute, and other hits are passed over here.
    if (i >= xmp.size() || xmp[i] != '=') continue;
    ++i;
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
    const char quote = xmp[i];
    const std::size_t end = xmp.find(quote, i + 1);
    if (end == std::string::npos || end - i > kPatternTextLimit) continue;
    values.push_back(tidy(decodeEntities(xmp.substr(i + 1, end - i - 1))));
  }
  // With empty values gone, firstValue can take the first entry as a real one, and a property that
  // is present but blank lets the next property in its list have its turn.
  values.erase(std::remove_if(values.begin(), values.end(), [](const std::string& v) { return v.empty(); }),
               values.end());
  return values;
}

// The order of `properties` is the order of preference: a later one is looked at when those before
// it have no value. An empty result means none had.
std::string firstValue(const std::string& xmp, std::initializer_list<const char*> properties) {
  for (const char* property : properties) {
    const auto values = xmpValues(xmp, property);
    if (!values.empty()) return values.front();
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// The first page's layout, as rows: lines sharing a baseline, left to right

struct Row {
  // Pointers into the caller's list of lines, not copies. The rows must not outlive that list, and
  // it must not grow or be reordered while they are in use.
  std::vector<const pdf::LayoutLine*> lines;
  // `baseline` and `size` are those of the line that opened the row; y0 and y1 are widened to
  // cover all its lines.
  float y0 = 0, y1 = 0, baseline = 0, size = 0;
  bool bold = false;
  std::string text;        // with markers as they are
  std::string authorText;  // raised markers turned into separators, gaps into double spaces
};

std::vector<Row> rowsOfPage(const std::vector<pdf::LayoutLine>& lines, int pageNumber) {
  std::vector<const pdf::LayoutLine*> onPage;
  for (const pdf::LayoutLine& line : lines) {
    // Rotated text (an arXiv stamp in the margin) is no row of the page.
    if (line.pageNumber == pageNumber && line.y1 - line.y0 < 3 * std::max(line.size(), 1.0f) + 4)
      onPage.push_back(&line);
  }
  // A stable sort, so lines on the same baseline keep the order they came in until each row is
  // sorted by its left edges. The rows come out from top to bottom, and findTitleBlock and
  // authorsAfter rely on that when they stop at the first row that is too low.
  std::stable_sort(onPage.begin(), onPage.end(), [](const pdf::LayoutLine* a, const pdf::LayoutLine* b) {
    return a->baseline < b->baseline;
  });
  std::vector<Row> rows;
  for (const pdf::LayoutLine* line : onPage) {
    const float size = line->size();
    // A line joins the latest row when its baseline is within 0.3 of its size, but at least 1
    // unit, and the sizes differ by less than 0.6. At size 10 that is less than 3 units. The
    // comparison is with the line that opened the row, so small steps cannot add up and pull the
    // next line of text in.
    if (!rows.empty() && std::fabs(rows.back().baseline - line->baseline) < std::max(1.0f, size * 0.3f) &&
        std::fabs(rows.back().size - size) < 0.6f) {
      rows.back().lines.push_back(line);
    } else {
      Row row;
      row.baseline = line->baseline;
      row.size = size;
      row.lines.push_back(line);
      rows.push_back(std::move(row));
    }
  }
  for (Row& row : rows) {
    std::sort(row.lines.begin(), row.lines.end(),
              [](const pdf::LayoutLine* a, const pdf::LayoutLine* b) { return a->x0 < b->x0; });
    row.y0 = row.lines.front()->y0;
    row.y1 = row.lines.front()->y1;
    std::size_t boldChars = 0, allChars = 0;
    float previousRight = -1;
    for (const pdf::LayoutLine* line : row.lines) {
      row.y0 = std::min(row.y0, line->y0);
      row.y1 = std::max(row.y1, line->y1);
      // At size 10 a space of more than 12 units between two lines counts as a gap. It becomes two
      // spaces in `authorText`, where splitAuthors ends one name and starts the next. The -1 start
      // value keeps the first line of a row from having a gap before it.
      const bool gap = previousRight >= 0 && line->x0 - previousRight > row.size * 1.2f;
      if (!row.text.empty()) row.text += " ";
      if (!row.authorText.empty()) row.authorText += gap ? "  " : " ";
      for (const pdf::LayoutSpan& span : line->spans) {
        row.text += span.text;
        allChars += span.text.size();
        if (span.bold) boldChars += span.text.size();
        // A raised marker separates names set without commas ("Ana García1 Wei Zhang2").
        row.authorText += span.raised ? "|" : span.text;
      }
      previousRight = line->x1;
    }
    row.bold = allChars > 0 && boldChars * 2 > allChars;
    row.text = tidy(composeSpacingAccents(row.text));
    // Not tidied, unlike `text`: collapsing the spaces would remove the double ones that separate
    // names.
    row.authorText = composeSpacingAccents(row.authorText);
  }
  return rows;
}

bool isAbstractHeading(std::string_view text) {
  const std::string t = tidy(text);
  // The label has to open the line but need not fill it, so "Abstract—We study" counts too;
  // abstractOf then cuts the label off. The title search skips such a row, and the author and year
  // searches end at it.
  return startsWithWord(t, "abstract") || startsWithWord(t, "summary") || t.rfind("摘要", 0) == 0 ||
         t.rfind("摘 要", 0) == 0 || t.rfind("【摘要】", 0) == 0 || t.rfind("[摘要]", 0) == 0;
}

bool isKeywordsOrIntro(std::string_view text) {
  const std::string t = tidy(text);
  static const std::regex kIntro(R"(^(1|I)\.?\s+(Introduction|INTRODUCTION|Background|BACKGROUND)\b)");
  return startsWithWord(t, "keywords") || startsWithWord(t, "key words") ||
         startsWithWord(t, "index terms") || startsWithWord(t, "introduction") ||
         startsWithWord(t, "ccs concepts") || t.rfind("关键词", 0) == 0 || t.rfind("关键字", 0) == 0 ||
         t.rfind("關鍵詞", 0) == 0 || t.rfind("中图分类号", 0) == 0 || std::regex_search(capped(t), kIntro);
}

bool isReferencesHeading(std::string_view text) {
  const std::string t = lowerAscii(tidy(text));
  // Apart from the last form the whole line must be the heading, so a sentence that starts with
  // "Bibliography" does not pass. A false hit would be costly, as the DOI and year searches on
  // page 1 stop at this heading.
  return t == "references" || t == "bibliography" || t == "literature cited" || t == "参考文献" ||
         t == "參考文獻" || t.rfind("references ", 0) == 0;
}

// The size most characters of the page are set in.
float bodySize(const std::vector<Row>& rows) {
  pdf::DominantSize tally(2);
  // Each row weighs as much as its text has bytes, so a few long paragraphs outweigh many short
  // headings. findTitleBlock measures the title against this size.
  for (const Row& row : rows) tally.add(row.size, row.text.size());
  return tally.size();
}

struct TitleBlock {
  // Positions in the vector of rows the block was found in; they mean nothing for another page or
  // after the rows are rebuilt. The author, venue and year searches use them to start below the
  // title or to skip it.
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
  std::string title;
};

bool isLabelRow(const Row& row) {
  const std::string lower = lowerAscii(row.text);
  // A numbered section heading or a table of contents is set large on pages without a title.
  static const std::regex kNumbered(R"(^[0-9]+(\.[0-9]+)*\.?\s)");
  if (std::regex_search(capped(lower), kNumbered)) return true;
  if (lower == "contents" || lower == "table of contents" || lower == "index" || lower == "preface" ||
      lower == "introduction" || lower == "目录" || lower == "目錄")
    return true;
  // Words such as "journal" or "volume" disqualify a row wherever they stand in it, as a masthead
  // is often set larger than the title. The test is applied when choosing the row a title starts
  // at, not to the rows that continue it.
  return lower == "article" || lower == "research article" || lower == "original article" ||
         lower == "review" || lower == "letter" || lower.rfind("doi", 0) == 0 ||
         lower.rfind("arxiv", 0) == 0 || lower.find("http") != std::string::npos ||
         lower.find("journal") != std::string::npos || lower.find("proceedings") != std::string::npos ||
         lower.find("vol.") != std::string::npos || lower.find("volume") != std::string::npos ||
         lower.find("©") != std::string::npos || lower.find("copyright") != std::string::npos;
}

std::optional<TitleBlock> findTitleBlock(const std::vector<Row>& rows, float pageHeight) {
  if (rows.empty()) return std::nullopt;
  // The title must be at least 1.15 times this size: with body text of 10, rows below 11.5 are no
  // title, and the page then gives none.
  const float body = bodySize(rows);
  // A title has to start in the upper 60 per cent of the page. Without a known height the bound is
  // set so high that it excludes nothing.
  const float upper = pageHeight > 0 ? pageHeight * 0.6f : 1e9f;
  float best = 0;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.y0 > upper) break;
    if (countLetters(row.text) < 4 || isLabelRow(row) || isAbstractHeading(row.text)) continue;
    // A later row must be larger by more than 0.3 to take over, so among rows of nearly equal size
    // the topmost one starts the title: 18.0 followed by 18.2 keeps the first.
    if (row.size > best + 0.3f) {
      best = row.size;
      start = i;
    }
  }
  // A title stands out from the body text by its size; a page without one gives no title.
  if (!start || best < body * 1.15f) return std::nullopt;
  TitleBlock block{*start, *start, {}};
  std::vector<std::string> lines{rows[*start].text};
  for (std::size_t i = *start + 1; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Row& previous = rows[block.last];
    // The title goes on while the size stays within 0.6 and the space to the row before is at most
    // 1.2 times the title size, 21.6 units at size 18. The distance is measured from the last row
    // accepted, so a title of several lines can be longer than that in all.
    if (std::fabs(row.size - best) > 0.6f || row.y0 - previous.y1 > best * 1.2f) break;
    lines.push_back(row.text);
    block.last = i;
  }
  block.title = joinLines(lines);
  // A title ends without the marker of its footnote ("A Study of X*").
  std::u32string title = decodeUtf8(block.title);
  while (!title.empty() && (isMarker(title.back()) || title.back() == ' ')) title.pop_back();
  block.title = encodeUtf8(title);
  return block;
}

std::vector<std::string> authorsAfter(const std::vector<Row>& rows, const TitleBlock& block,
                                      float pageHeight) {
  std::vector<std::string> authors;
  // Set by the first row that holds names. From then on a row in another size ends the list, which
  // keeps smaller affiliation and date lines out.
  std::optional<float> authorSize;
  const float titleBottom = rows[block.last].y1;
  // Looks at no more than eight rows below the title.
  for (std::size_t i = block.last + 1; i < rows.size() && i <= block.last + 8; ++i) {
    const Row& row = rows[i];
    // Names follow the title closely; text far below it is the paper itself.
    if (row.y0 - titleBottom > pageHeight * 0.2f) break;
    if (isAbstractHeading(row.text) || isKeywordsOrIntro(row.text)) break;
    if (looksLikeEmail(row.text)) break;
    const bool affiliation = looksLikeAffiliation(row.text);
    if (authorSize && (std::fabs(row.size - *authorSize) > 0.6f || affiliation)) break;
    if (affiliation) {
      if (!authors.empty()) break;
      continue;  // an affiliation line set above the names (rare); keep looking
    }
    bool allNames = true;
    std::vector<std::string> names = splitAuthors(row.authorText, &allNames);
    // A single piece that is no name disqualifies the whole row, because a sentence can contain
    // something that looks like one. Before any names are found such a row is passed over, for
    // instance a subtitle; after that it ends the list.
    if (names.empty() || !allNames) {
      if (!authors.empty()) break;
      continue;
    }
    authorSize = row.size;
    // Rows add up, so a list of authors that runs over several lines in the same size is taken
    // whole and in page order.
    for (std::string& name : names) authors.push_back(std::move(name));
  }
  return authors;
}

std::string abstractOf(const std::vector<pdf::LayoutLine>& lines) {
  // Lines in MuPDF's reading order, so that a two-column page reads one column at a time.
  std::vector<const pdf::LayoutLine*> page;
  for (const pdf::LayoutLine& line : lines)
    if (line.pageNumber == 1) page.push_back(&line);
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::string text = tidy(composeSpacingAccents(page[i]->text()));
    if (!isAbstractHeading(text)) continue;
    std::vector<std::string> parts;
    // What follows the heading on its own line: "Abstract—We study…", "Abstract: …", "摘要：…".
    std::string rest = text;
    for (const char* label :
         {"【摘要】", "[摘要]", "摘 要", "摘要", "Abstract", "ABSTRACT", "Summary", "SUMMARY"}) {
      if (rest.rfind(label, 0) == 0) {
        rest = rest.substr(std::string_view(label).size());
        break;
      }
    }
    // Takes the separators after the label off one character at a time, among them the two dashes
    // and the full-width colon (0xFF1A): "Abstract: We study" leaves "We study". A heading alone
    // on its line leaves nothing, and the text starts with the next line.
    while (!rest.empty()) {
      const std::u32string r = decodeUtf8(rest);
      const char32_t c = r.front();
      if (c == ' ' || c == '.' || c == ':' || c == 0x2014 || c == 0x2013 || c == '-' || c == 0xFF1A) {
        rest = encodeUtf8(r.substr(1));
      } else {
        break;
      }
    }
    if (!rest.empty()) parts.push_back(rest);
    float size = 0;
    std::size_t characters = rest.size();
    // The limit is in bytes and is tested before a line is added, so the last line may carry the
    // text past 5000. It stops a page without a recognisable end of the abstract from being taken
    // in whole.
    for (std::size_t k = i + 1; k < page.size() && characters < 5000; ++k) {
      const pdf::LayoutLine& line = *page[k];
      const std::string lineText = tidy(composeSpacingAccents(line.text()));
      if (lineText.empty()) continue;
      if (isKeywordsOrIntro(lineText) || isReferencesHeading(lineText)) break;
      // The size comes from the first line after the heading, not from the heading, which is often
      // set differently. A line that departs from it by more than 0.8 ends the abstract.
      if (size == 0) size = line.size();
      if (std::fabs(line.size() - size) > 0.8f) break;
      parts.push_back(lineText);
      characters += lineText.size();
    }
    std::string joined = joinLines(parts);
    const std::size_t letters = countLetters(joined);
    // Too little text means the heading was a stray word or its text was not found. CJK text
    // passes with 15 letters, as it says more in fewer characters. Failing this returns nothing at
    // once; a later heading on the page is not tried.
    if (letters >= 40 || (hasCjk(joined) && letters >= 15)) return joined;
    return {};
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Identifiers

std::string trimDoiEnd(std::string doi) {
  // Removes the punctuation of the sentence around a DOI. In "10.1000/(x))." the full stop goes,
  // then one bracket, since two close and one opens; now the counts are equal and "10.1000/(x)" is
  // left.
  while (!doi.empty() && std::string_view(".,;:)]}>'\"").find(doi.back()) != std::string_view::npos) {
    // A closing bracket that the DOI itself opened stays ("10.1002/(SICI)1097...").
    if (doi.back() == ')' &&
        std::count(doi.begin(), doi.end(), '(') >= std::count(doi.begin(), doi.end(), ')'))
      break;
    doi.pop_back();
  }
  return doi;
}

std::string findArxivId(std::string_view text) {
  // Accepts the newer form, as in "2101.01234v2", and the older one with an archive name, as in
  // "hep-th/9901001" or "math.GT/0309136". The "arXiv:" prefix is required but is not part of the
  // result; a version suffix is.
  static const std::regex kArxiv(
      R"(ar[Xx]iv:\s*([0-9]{4}\.[0-9]{4,5}(v[0-9]+)?|[a-z\-]+(\.[A-Z]{2})?/[0-9]{7}(v[0-9]+)?))");
  std::smatch match;
  const std::string s = capped(text);
  if (std::regex_search(s, match, kArxiv)) return match[1].str();
  return {};
}

std::string venueFrom(std::string_view line) {
  // A Chinese journal's name in a running head ends in 学报, 杂志 or 期刊 and is followed by its year.
  for (const char* mark : {"学报", "學報", "杂志", "雜誌", "期刊"}) {
    const std::string text(line);
    const auto at = text.find(mark);
    if (at == std::string::npos) continue;
    const std::string venue = tidy(text.substr(0, at + std::string_view(mark).size()));
    // A digit before the mark means that a year or volume was swept in, so the name is refused and
    // the next mark is tried, then the general pattern below.
    if (venue.find_first_of("0123456789") == std::string::npos && countLetters(venue) >= 3) return venue;
  }
  static const std::regex kVenue(
      R"(((Proceedings of|Journal of|Transactions on|Annals of|Advances in|International Journal|Journal|Proceedings|Transactions|Review|Letters|Conference)[^,;()0-9]*))");
  std::smatch match;
  const std::string s = capped(line);
  // The pattern decides whether the line names a venue at all. The name itself is cut from the
  // line and not from the match, so words before "Journal" are kept.
  if (!std::regex_search(s, match, kVenue)) return {};
  // The venue is the line up to its volume, pages or year: cut at the first comma or bracket, then drop
  // trailing numbers ("Journal of X 12 (2021) 45-67" -> "Journal of X").
  std::string venue = s;
  const auto cut = venue.find_first_of(",;([");
  if (cut != std::string::npos) venue.resize(cut);
  venue = tidy(venue);
  // Takes words off the end while they are numbers or volume and page labels. "Journal of X 12
  // (2021) 45-67" has been cut to "Journal of X 12"; the loop drops "12" and stops at "X". It also
  // stops when a single word is left, so it cannot run for ever.
  while (true) {
    const auto space = venue.find_last_of(' ');
    const std::string last = space == std::string::npos ? venue : venue.substr(space + 1);
    const bool numeric = !last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.';
    });
    const std::string lowerLast = lowerAscii(last);
    if (space == std::string::npos || !(numeric || lowerLast == "vol." || lowerLast == "vol" ||
                                        lowerLast == "volume" || lowerLast == "no." || lowerLast == "pp."))
      break;
    venue = tidy(venue.substr(0, space));
  }
  while (!venue.empty() && (venue.back() == '.' || venue.back() == ':' || venue.back() == '-'))
    venue.pop_back();
  venue = tidy(venue);
  // Fewer than six letters is no usable name, and more than 160 bytes is more likely a sentence
  // that mentions a journal.
  if (countLetters(venue) < 6 || venue.size() > 160) return {};
  if (lowerAscii(venue).rfind("doi", 0) == 0) return {};
  return venue;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

std::string findDoi(std::string_view text) {
  // Not anchored, so the DOI is found after "doi:" or inside a longer text, and the first one
  // wins. White space, quotes and angle brackets end it; punctuation that clings to its end is
  // left to trimDoiEnd. Returns an empty string when there is none.
  static const std::regex kDoi(R"((10\.[0-9]{4,9}/[^\s"<>]+))");
  std::smatch match;
  const std::string s = capped(text);
  if (!std::regex_search(s, match, kDoi)) return {};
  return trimDoiEnd(match[1].str());
}

bool isDoiShaped(std::string_view doi) {
  static const std::regex kShape(R"(10\.[0-9]+/\S+)");
  // Here the whole string must be a DOI, with no text around it. The length is tested first, so
  // the pattern does not run over an overlong string; such a string is simply not DOI-shaped.
  return doi.size() <= kPatternTextLimit && std::regex_match(std::string(doi), kShape);
}

std::string familyName(std::string_view author) {
  const std::string name = tidy(author);
  // A comma settles the matter before the other rules apply: what stands before it is the family
  // name, whatever the script.
  const auto comma = name.find(',');
  if (comma != std::string::npos) return tidy(name.substr(0, comma));
  if (hasCjk(name) && name.find(' ') == std::string::npos) {
    const std::u32string chars = decodeUtf8(name);
    // Two-character family names are rare enough that the first character is the family name.
    return encodeUtf8(chars.substr(0, 1));
  }
  const auto words = splitOnWhiteSpace(name);
  if (words.empty()) return {};
  // Particles stay with the family name ("van der Berg", "de la Cruz").
  std::size_t start = words.size() - 1;
  static const std::set<std::string> kParticles{"van", "von", "der", "den", "de",  "la",  "le",
                                                "da",  "di",  "del", "du",  "dos", "ten", "ter"};
  while (start > 1 && kParticles.count(lowerAscii(words[start - 1])) > 0) --start;
  std::string family;
  for (std::size_t i = start; i < words.size(); ++i) {
    if (!family.empty()) family += ' ';
    family += std::string(words[i]);
  }
  return family;
}

json PaperMetadata::sourcesJson() const {
  // A field without a source gets no key, so a missing key means that nothing was found for it.
  // The field names used here are the same as in kFieldNames, which storePaperMetadata uses to
  // overwrite entries.
  json sources = json::object();
  if (!titleSource.empty()) sources["title"] = titleSource;
  if (!authorsSource.empty()) sources["authors"] = authorsSource;
  if (!yearSource.empty()) sources["year"] = yearSource;
  if (!venueSource.empty()) sources["venue"] = venueSource;
  if (!doiSource.empty()) sources["doi"] = doiSource;
  if (!abstractSource.empty()) sources["abstract"] = abstractSource;
  return sources;
}

PaperMetadata decidePaperMetadata(const pdf::MetadataSources& sources, std::string_view filename) {
  // The order of the steps matters. The title comes first, since its source decides whether the
  // document's own authors and creation date are believed, and its place on the page guides the
  // search for authors, venue and year. The DOI and the venue come before the year, which is
  // looked for first in the rows they were found in. Nothing is stored here.
  PaperMetadata m;
  const std::vector<Row> rows = rowsOfPage(sources.lines, 1);
  const std::vector<Row> secondRows = rowsOfPage(sources.lines, 2);
  // The searches below work with fractions of the height, so a page without a known height is
  // given a default instead of zero.
  const float height = sources.pageHeight > 0 ? sources.pageHeight : 792.0f;

  // Title: XMP, then info, each only when it is a real title; then the largest type on page 1.
  const std::string xmpTitle = firstValue(sources.xmp, {"dc:title"});
  // Looked for even when the metadata supplies the title, because the position of the printed
  // title is needed for the authors, the venue and the year.
  const std::optional<TitleBlock> block = findTitleBlock(rows, height);
  if (!xmpTitle.empty() && !isJunkTitle(xmpTitle, filename)) {
    m.title = tidy(xmpTitle);
    m.titleSource = "xmp";
  } else if (!isJunkTitle(sources.infoTitle, filename)) {
    m.title = tidy(sources.infoTitle);
    m.titleSource = "info";
  } else if (block && !block->title.empty()) {
    m.title = block->title;
    m.titleSource = "layout";
  } else {
    // The last resort. storePaperMetadata recognises this source and leaves the stored title as it
    // is.
    m.title = titleFromFilename(filename);
    m.titleSource = "filename";
  }

  // Authors: the names the document lists, when its title was real too; then the line under the title.
  const bool metadataTrusted = m.titleSource == "xmp" || m.titleSource == "info";
  std::vector<std::string> xmpCreators = xmpValues(sources.xmp, "dc:creator");
  if (!xmpCreators.empty() && metadataTrusted) {
    m.authors = metadataAuthors(xmpCreators);
    if (!m.authors.empty()) m.authorsSource = "xmp";
  }
  // Also reached when XMP lists creators but none of them passes as a name, so each source gets
  // its turn until one yields names.
  if (m.authors.empty() && metadataTrusted && !tidy(sources.infoAuthor).empty()) {
    m.authors = metadataAuthors({sources.infoAuthor});
    if (!m.authors.empty()) m.authorsSource = "info";
  }
  if (m.authors.empty() && block) {
    m.authors = authorsAfter(rows, *block, height);
    if (!m.authors.empty()) m.authorsSource = "layout";
  }

  // DOI: declared in XMP, else the first printed on page 1 before any references, else in page 2's
  // running head or foot. Never one from the references.
  std::optional<std::size_t> doiRow;
  const std::string xmpDoi =
      findDoi(firstValue(sources.xmp, {"prism:doi", "pdfx:doi", "crossmark:DOI", "pdfx:WPS-ARTICLEDOI"}));
  std::string xmpIdentifier;
  // A document can have several identifiers of different kinds, so each is searched and the first
  // that contains a DOI is kept.
  for (const std::string& id : xmpValues(sources.xmp, "dc:identifier")) {
    if (xmpIdentifier.empty()) xmpIdentifier = findDoi(id);
  }
  if (!xmpDoi.empty()) {
    m.doi = xmpDoi;
    m.doiSource = "xmp";
  } else if (!xmpIdentifier.empty()) {
    m.doi = xmpIdentifier;
    m.doiSource = "xmp";
  }
  // Runs even when XMP has given the DOI, because it also finds the row where that DOI is printed,
  // which is the first place the year is looked for. If page 1 does not show it, `doiRow` stays
  // empty.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isReferencesHeading(rows[i].text)) break;
    const std::string doi = findDoi(rows[i].text);
    if (doi.empty()) continue;
    if (m.doi.empty()) {
      m.doi = doi;
      m.doiSource = "layout";
    }
    // DOIs do not distinguish upper and lower case, so the printed form may differ from the
    // declared one in that respect.
    if (!doiRow && lowerAscii(doi) == lowerAscii(m.doi)) doiRow = i;
  }
  if (m.doi.empty()) {
    for (const Row& row : secondRows) {
      // Passes over rows that are neither in the top nor in the bottom tenth. At a height of 792 a
      // row must end by 79.2 or start at 712.8 or lower down; a DOI in between probably belongs to
      // another work cited in the text.
      if (row.y1 > height * 0.1f && row.y0 < height * 0.9f) continue;
      const std::string doi = findDoi(row.text);
      if (!doi.empty()) {
        m.doi = doi;
        m.doiSource = "layout";
        break;
      }
    }
  }

  // Goes through the lines themselves and not the rows, because rowsOfPage leaves out rotated
  // text, and the arXiv stamp in the margin is just that.
  for (const pdf::LayoutLine& line : sources.lines) {
    if (line.pageNumber != 1) continue;
    m.arxivId = findArxivId(line.text());
    if (!m.arxivId.empty()) break;
  }

  // Venue: declared in XMP, else a clearly named journal or proceedings in page 1's head or foot.
  const std::string xmpVenue = firstValue(sources.xmp, {"prism:publicationName", "prism:bookTitle"});
  std::optional<std::size_t> venueRow;
  if (!xmpVenue.empty()) {
    m.venue = xmpVenue;
    m.venueSource = "xmp";
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      // The title is skipped, since its own words, "Review" or "Letters" for example, could be
      // taken for a venue.
      if (block && i >= block->first && i <= block->last) continue;
      // The head is the top 15 per cent of the page and the foot the bottom 15: at a height of
      // 792, rows ending above 118.8 or starting below 673.2. Elsewhere a row needs one of the
      // opening phrases tested next.
      const bool band = row.y1 < height * 0.15f || row.y0 > height * 0.85f;
      const bool labelled =
          startsWithWord(row.text, "published in") || startsWithWord(row.text, "in proceedings");
      if (!band && !labelled) continue;
      std::string text = row.text;
      if (labelled) text = tidy(text.substr(text.find(' ', text.find(' ') + 1)));
      const std::string venue = venueFrom(text);
      if (!venue.empty()) {
        m.venue = venue;
        m.venueSource = "layout";
        venueRow = i;
        break;
      }
    }
  }

  // Year: printed near the DOI, on the venue line, the copyright line or the date under the title; then
  // the arXiv stamp; then the document's own dates.
  std::vector<std::size_t> yearRows;
  // The vector is in order of trust, and the first row in it that gives a year wins. A row may be
  // entered twice, which costs a second look and changes nothing.
  if (doiRow) yearRows.push_back(*doiRow);
  if (venueRow) yearRows.push_back(*venueRow);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Years below this heading belong to the works cited.
    if (isReferencesHeading(rows[i].text)) break;
    const std::string lower = lowerAscii(rows[i].text);
    if (lower.find("©") != std::string::npos || lower.find("copyright") != std::string::npos ||
        lower.find("(c) ") != std::string::npos || lower.find("published") != std::string::npos ||
        lower.find("accepted") != std::string::npos || lower.find("received") != std::string::npos ||
        lower.find("vol.") != std::string::npos || lower.find("volume") != std::string::npos)
      yearRows.push_back(i);
  }
  if (block) {
    // A date line under the title and authors, before the abstract.
    for (std::size_t i = block->last + 1; i < rows.size() && i <= block->last + 10; ++i) {
      if (isAbstractHeading(rows[i].text)) break;
      yearRows.push_back(i);
    }
  }
  for (std::size_t i : yearRows) {
    const std::optional<int> year = yearIn(rows[i].text);
    if (year) {
      m.year = year;
      m.yearSource = "layout";
      break;
    }
  }
  if (!m.year && !m.arxivId.empty()) {
    for (const pdf::LayoutLine& line : sources.lines) {
      if (line.pageNumber == 1 && line.text().find("arXiv:") != std::string::npos) {
        // yearIn returns the last year, which matters here: in "arXiv:2012.01234 [cs.CL] 2 Dec
        // 2020" the number itself reads as 2012, and the date at the end replaces it with 2020.
        // The first line with a stamp is the one tried, whether it gives a year or not.
        if (const std::optional<int> year = yearIn(line.text())) {
          m.year = year;
          m.yearSource = "layout";
        }
        break;
      }
    }
  }
  if (!m.year) {
    // Dates in XMP begin with the year, so the first four characters are enough: "2021-03-05"
    // gives 2021. The publication dates are preferred to the general dc:date.
    const std::string date = firstValue(sources.xmp, {"prism:coverDate", "prism:publicationDate", "dc:date"});
    if (const std::optional<int> year = yearIn(date.substr(0, std::min<std::size_t>(date.size(), 4)))) {
      m.year = year;
      m.yearSource = "xmp";
    }
  }
  // The weakest evidence, as it tells when the file was made. It is used when the title came from
  // the metadata, and needs six characters so that "D:" can be followed by a full year:
  // "D:20210305" is cut to "20210305" and then to "2021".
  if (!m.year && metadataTrusted && sources.infoCreationDate.size() >= 6) {
    std::string date = sources.infoCreationDate;
    if (date.rfind("D:", 0) == 0) date = date.substr(2);
    if (const std::optional<int> year = yearIn(date.substr(0, 4))) {
      m.year = year;
      m.yearSource = "info";
    }
  }

  const std::string xmpAbstract = firstValue(sources.xmp, {"dc:description"});
  // The description field often holds a short note instead of an abstract. With fewer than 40
  // letters it is ignored and the page is searched.
  if (countLetters(xmpAbstract) >= 40) {
    m.abstract = xmpAbstract;
    m.abstractSource = "xmp";
  } else {
    m.abstract = abstractOf(sources.lines);
    if (!m.abstract.empty()) m.abstractSource = "layout";
  }
  return m;
}

// ---------------------------------------------------------------------------------------------------------
// Storing and editing

namespace {

// Shared by storing and editing. The alias "edited" is the name parseEdited reads, so the two must
// change together.
constexpr const char* kSelectEditedSql =
    "SELECT metadata_edited_json AS edited, metadata_source_json AS sources FROM papers WHERE id = $1";

// Finds another paper with the same DOI without regard to case. The paper itself is excluded, so
// storing its own DOI again is no conflict.
constexpr const char* kDoiHolderSql =
    "SELECT id FROM papers WHERE lower(doi) = lower($1) AND doi IS NOT NULL AND trim(doi) <> '' AND id <> $2 "
    "LIMIT 1";

// Each field is written unless its flag says the researcher owns it ($8..$13).
constexpr const char* kStoreMetadataSql = R"sql(
UPDATE papers SET
  title = CASE WHEN $8 THEN title ELSE $1 END,
  authors_json = CASE WHEN $9 THEN authors_json ELSE $2 END,
  year = CASE WHEN $10 THEN year ELSE $3 END,
  venue = CASE WHEN $11 THEN venue ELSE $4 END,
  doi = CASE WHEN $12 THEN doi ELSE $5 END,
  abstract = CASE WHEN $13 THEN abstract ELSE $6 END,
  citation_metadata_json = json_set(CASE WHEN json_valid(citation_metadata_json) THEN citation_metadata_json
                                    ELSE '{}' END, '$.arxivId', $14),
  metadata_source_json = $7,
  metadata_read_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $15
)sql";

// The left join returns a row for a paper that has no file, with an empty path.
// extractPaperMetadata can thus tell a paper that is gone from one that has nothing to read.
constexpr const char* kSelectPaperFileSql = R"sql(
SELECT papers.id AS id, paper_files.path AS path, paper_files.filename AS filename,
       paper_files.sha256 AS sha256
FROM papers LEFT JOIN paper_files ON paper_files.paper_id = papers.id WHERE papers.id = $1 LIMIT 1
)sql";

// Sets the time and touches no field, which takes a paper out of the waiting list without storing
// anything for it.
constexpr const char* kMarkMetadataReadSql =
    "UPDATE papers SET metadata_read_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// A paper waits as long as metadata_read_at is null; storing its metadata or marking it as read
// ends that. The oldest papers come first.
constexpr const char* kAwaitingMetadataSql = R"sql(
SELECT papers.id AS id FROM papers
WHERE papers.metadata_read_at IS NULL
  AND EXISTS (SELECT 1 FROM paper_files WHERE paper_files.paper_id = papers.id
              AND paper_files.extraction_status IN ('ready', 'partial', 'ocr_required'))
ORDER BY papers.created_at LIMIT $1
)sql";

// The conditions must stay the same as in kAwaitingMetadataSql, or the count will not agree with
// the papers handed out.
constexpr const char* kCountAwaitingMetadataSql = R"sql(
SELECT count(*) AS n FROM papers
WHERE papers.metadata_read_at IS NULL
  AND EXISTS (SELECT 1 FROM paper_files WHERE paper_files.paper_id = papers.id
              AND paper_files.extraction_status IN ('ready', 'partial', 'ocr_required'))
)sql";

constexpr const char* kLoadMetadataSql = R"sql(
SELECT id, title, authors_json, year, venue, doi, abstract, citation_metadata_json, metadata_source_json,
       metadata_edited_json
FROM papers WHERE id = $1
)sql";

// Here a true flag means that the field is written, the reverse of kStoreMetadataSql, where it
// means that the field is kept. The flag is separate from the value because null is a value too:
// it clears the field.
constexpr const char* kUpdateFieldsSql = R"sql(
UPDATE papers SET
  title = CASE WHEN $1 THEN $2 ELSE title END,
  authors_json = CASE WHEN $3 THEN $4 ELSE authors_json END,
  year = CASE WHEN $5 THEN $6 ELSE year END,
  venue = CASE WHEN $7 THEN $8 ELSE venue END,
  doi = CASE WHEN $9 THEN $10 ELSE doi END,
  abstract = CASE WHEN $11 THEN $12 ELSE abstract END,
  metadata_edited_json = $13,
  metadata_source_json = $14,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $15
)sql";

constexpr const char* kSelectSearchFieldsSql = "SELECT authors_json, venue, doi FROM papers WHERE id = $1";

constexpr const char* kSetSearchTextSql = "UPDATE papers SET metadata_search_text = $1 WHERE id = $2";

// The line the full-text index holds for the paper's first page besides its title: the authors' names, the
// venue and the DOI.
void refreshSearchText(db::Executor& db, const std::string& paperId) {
  // Reads the fields back from the table instead of taking them as arguments, so it must run after
  // the update and on the same executor. It then sees what was really kept, including fields the
  // update left alone.
  const json found = db.select(kSelectSearchFieldsSql, {paperId});
  if (found.empty()) return;
  const json& row = found.at(0);
  std::string text;
  // The third argument turns exceptions off: broken JSON gives a value that is not an array, and
  // the authors are then left out of the line.
  const json authors = json::parse(rows::text(row, "authors_json", "[]"), nullptr, false);
  if (authors.is_array()) {
    for (const json& author : authors) {
      if (!author.is_string()) continue;
      if (!text.empty()) text += ' ';
      text += author.get<std::string>();
    }
  }
  for (const char* key : {"venue", "doi"}) {
    const std::string value = rows::text(row, key);
    if (value.empty()) continue;
    if (!text.empty()) text += ' ';
    text += value;
  }
  db.execute(kSetSearchTextSql, {tidy(text), paperId});
}

// These names serve both as entries of the edited list and as keys of the sources object, so a new
// field needs the same name in sourcesJson and in updatePaperMetadata.
const char* const kFieldNames[] = {"title", "authors", "year", "venue", "doi", "abstract"};

std::set<std::string> parseEdited(const json& row) {
  std::set<std::string> edited;
  const json list = json::parse(rows::text(row, "edited", "[]"), nullptr, false);
  if (list.is_array()) {
    for (const json& item : list)
      if (item.is_string()) edited.insert(item.get<std::string>());
  }
  return edited;
}

// A missing value is stored as NULL and not as an empty string.
json nullIfEmpty(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

}  // namespace

MetadataStoreOutcome storePaperMetadata(db::Executor& db, const std::string& paperId,
                                        const PaperMetadata& metadata) {
  // Fields that are not edited are overwritten even with nothing: if a new reading finds no venue,
  // the old one is cleared. The title is the exception when its source is the file name. Several
  // statements run one after another, so the caller should hold a transaction, as
  // extractPaperMetadata does. A paper that no longer exists gives the default outcome and no
  // error.
  MetadataStoreOutcome outcome;
  const json found = db.select(kSelectEditedSql, {paperId});
  if (found.empty()) return outcome;
  const std::set<std::string> edited = parseEdited(found.at(0));
  json previous = json::parse(rows::text(found.at(0), "sources", "{}"), nullptr, false);
  if (!previous.is_object()) previous = json::object();

  std::string doi = metadata.doi;
  // A DOI that another paper holds is dropped and reported in the outcome, so that the other
  // fields are still stored. An edited DOI is not checked, because the update does not write over
  // it.
  if (!doi.empty() && edited.count("doi") == 0 && !db.select(kDoiHolderSql, {doi, paperId}).empty()) {
    doi.clear();
    outcome.doiDropped = true;
  }
  json sources = metadata.sourcesJson();
  if (outcome.doiDropped) sources.erase("doi");
  // A title found nowhere keeps what the paper has (the file name, or an earlier reading).
  const bool keepTitle = edited.count("title") > 0 || metadata.titleSource == "filename";
  // The stored title stays in this case, so the record of where it came from has to stay with it;
  // otherwise a title read earlier would be labelled as a file name.
  if (metadata.titleSource == "filename" && previous.contains("title")) sources["title"] = previous["title"];
  // The sources were built afresh from this reading, which knows nothing of edits, so the label is
  // put back for each field the user has changed.
  for (const char* field : kFieldNames) {
    if (edited.count(field) > 0) sources[field] = "edited";
  }
  json authors = json::array();
  for (const std::string& name : metadata.authors) authors.push_back(name);
  // The values are matched to $1 to $15 by position: six fields, the sources, six flags in the
  // order of the fields, the arXiv identifier and the paper. Moving one without the statement
  // would write a value into the wrong column.
  db.execute(kStoreMetadataSql,
             {metadata.title, authors.dump(), metadata.year ? json(*metadata.year) : json(nullptr),
              nullIfEmpty(metadata.venue), nullIfEmpty(doi), nullIfEmpty(metadata.abstract), sources.dump(),
              keepTitle ? 1 : 0, edited.count("authors") ? 1 : 0, edited.count("year") ? 1 : 0,
              edited.count("venue") ? 1 : 0, edited.count("doi") ? 1 : 0, edited.count("abstract") ? 1 : 0,
              nullIfEmpty(metadata.arxivId), paperId});
  // Has to follow the update, since it builds the search line from the stored row.
  refreshSearchText(db, paperId);
  return outcome;
}

PaperMetadata extractPaperMetadata(db::Database& db, const std::string& paperId, const CancelFlag* cancel) {
  const json found = db.select(kSelectPaperFileSql, {paperId});
  if (found.empty()) throw AppError("The paper is no longer in the local Library.");
  const json& row = found.at(0);
  const std::string path = rows::text(row, "path");
  const std::string sha256 = rows::text(row, "sha256");
  // Both the path and the digest are needed to open the file, so a paper without a file or without
  // a digest is refused before anything is read.
  if (path.empty() || sha256.empty()) throw AppError("The PDF must be fingerprinted before it can be read.");
  const pdf::MetadataSources sources = pdf::readMetadataSources(path, sha256, cancel);
  PaperMetadata metadata = decidePaperMetadata(sources, rows::text(row, "filename"));
  // The file has been read and the fields decided by now, so the transaction covers just the
  // writes. If the reading is cancelled or fails with an exception, nothing has been stored.
  db.runInTransaction([&](db::Executor& tx) { storePaperMetadata(tx, paperId, metadata); });
  // This is what was decided from the file. The stored paper can differ, where a field is edited
  // or the DOI was dropped.
  return metadata;
}

std::vector<std::string> papersAwaitingMetadata(db::Executor& db, std::int64_t limit) {
  std::vector<std::string> ids;
  for (const json& row : db.select(kAwaitingMetadataSql, {limit})) ids.push_back(rows::text(row, "id"));
  return ids;
}

std::int64_t countPapersAwaitingMetadata(db::Executor& db) {
  const json found = db.select(kCountAwaitingMetadataSql);
  return found.empty() ? 0 : rows::integer(found.at(0), "n");
}

void markMetadataRead(db::Executor& db, const std::string& paperId) {
  db.execute(kMarkMetadataReadSql, {paperId});
}

json loadPaperMetadata(db::Executor& db, const std::string& paperId) {
  const json found = db.select(kLoadMetadataSql, {paperId});
  if (found.empty()) throw AppError("The paper is no longer in the local Library.");
  const json& row = found.at(0);
  // Builds a clean list from the stored one: entries that are not text are left out, and JSON that
  // cannot be parsed gives an empty list instead of an error. The sources and the edited list
  // below fall back in the same way.
  json authors = json::array();
  const json parsed = json::parse(rows::text(row, "authors_json", "[]"), nullptr, false);
  if (parsed.is_array()) {
    for (const json& item : parsed)
      if (item.is_string()) authors.push_back(item);
  }
  json sources = json::parse(rows::text(row, "metadata_source_json", "{}"), nullptr, false);
  if (!sources.is_object()) sources = json::object();
  json edited = json::parse(rows::text(row, "metadata_edited_json", "[]"), nullptr, false);
  if (!edited.is_array()) edited = json::array();
  const json citation = json::parse(rows::text(row, "citation_metadata_json", "{}"), nullptr, false);
  json arxiv = nullptr;
  // The identifier is kept inside the citation JSON and can be absent or null there, so the type
  // is checked at each level before it is read.
  if (citation.is_object() && citation.contains("arxivId") && citation["arxivId"].is_string())
    arxiv = citation["arxivId"];
  const auto year = rows::optInteger(row, "year");
  return {{"paperId", paperId},
          {"title", rows::text(row, "title")},
          {"authors", authors},
          {"year", year ? json(*year) : json(nullptr)},
          {"venue", rows::orNull(rows::optText(row, "venue"))},
          {"doi", rows::orNull(rows::optText(row, "doi"))},
          {"abstract", rows::orNull(rows::optText(row, "abstract"))},
          {"arxivId", arxiv},
          {"sources", sources},
          {"edited", edited}};
}

void updatePaperMetadata(db::Database& db, const std::string& paperId, const json& fields) {
  if (!fields.is_object()) throw AppError("Paper details must be an object.");
  // The result has three meanings: no value when the key is absent, which leaves the field alone;
  // an empty string for null or blank text, which clears it; and otherwise the trimmed text.
  // Anything that is not text is refused.
  const auto textField = [&](const char* key) -> std::optional<std::string> {
    if (!fields.contains(key)) return std::nullopt;
    const json& value = fields.at(key);
    if (value.is_null()) return std::string();
    if (!value.is_string()) throw AppError(std::string("The ") + key + " must be text.");
    return std::string(trimWhiteSpace(value.get<std::string>()));
  };
  // The input is checked before the transaction opens, so a bad value in one field leaves the
  // others unwritten as well. What needs the database, the paper itself and the DOI of other
  // papers, is checked inside it.
  const std::optional<std::string> title = textField("title");
  if (title && title->empty()) throw AppError("The title cannot be empty.");
  if (title && utf16Length(*title) > 1000) throw AppError("The title is too long.");

  std::optional<json> authors;
  if (fields.contains("authors")) {
    const json& value = fields.at("authors");
    if (!value.is_array()) throw AppError("Authors must be a list of names.");
    // An empty list is allowed and clears the authors. Blank names are dropped before the limit of
    // 500 is applied.
    authors = json::array();
    for (const json& item : value) {
      if (!item.is_string()) throw AppError("Authors must be a list of names.");
      const std::string name = tidy(item.get<std::string>());
      if (!name.empty()) authors->push_back(name);
    }
    if (authors->size() > 500) throw AppError("A paper can list at most 500 authors.");
  }

  std::optional<json> year;
  if (fields.contains("year")) {
    const json& value = fields.at("year");
    // Null and blank text both clear the year, the way an emptied input box would arrive.
    if (value.is_null() || (value.is_string() && trimWhiteSpace(value.get<std::string>()).empty())) {
      year = json(nullptr);
    } else {
      // Stays empty for input that is no whole number, and the range check below refuses that
      // together with years out of range. 2020, 2020.0 and "2020" are all accepted as the same
      // year; 2020.5 and "c. 2020" are not.
      std::optional<long long> number;
      if (value.is_number_integer()) number = value.get<long long>();
      if (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>())
        number = static_cast<long long>(value.get<double>());
      if (value.is_string()) {
        const std::string digits(trimWhiteSpace(value.get<std::string>()));
        // At most six digits are converted, so std::stoll cannot overflow; a longer string is
        // refused as no valid year.
        if (!digits.empty() && digits.size() <= 6 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
          number = std::stoll(digits);
      }
      if (!number || *number < 1000 || *number > 2100)
        throw AppError("The year must be between 1000 and 2100.");
      year = json(*number);
    }
  }

  const std::optional<std::string> venue = textField("venue");
  std::optional<std::string> doi = textField("doi");
  if (doi && !doi->empty()) {
    // A pasted link or "doi:" prefix is the same DOI.
    for (const char* prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                               "http://dx.doi.org/", "doi:", "DOI:", "doi: ", "DOI "}) {
      if (doi->rfind(prefix, 0) == 0)
        doi = std::string(trimWhiteSpace(doi->substr(std::string_view(prefix).size())));
    }
    if (!isDoiShaped(*doi)) throw AppError("A DOI looks like 10.1234/example.");
  }
  const std::optional<std::string> abstract = textField("abstract");
  if (abstract && utf16Length(*abstract) > 20000) throw AppError("The abstract is too long.");

  db.runInTransaction([&](db::Executor& tx) {
    // Read inside the transaction, so that the edited list is extended from its current state and
    // not from one read earlier.
    const json found = tx.select(kSelectEditedSql, {paperId});
    if (found.empty()) throw AppError("The paper is no longer in the local Library.");
    // Unlike storePaperMetadata, which drops a duplicate DOI, this refuses the whole edit: the
    // user typed it and should learn of the conflict. The exception leaves the transaction before
    // any update has run.
    if (doi && !doi->empty() && !tx.select(kDoiHolderSql, {*doi, paperId}).empty())
      throw AppError("Another paper in the Library already has this DOI.");
    std::set<std::string> edited = parseEdited(found.at(0));
    json sources = json::parse(rows::text(found.at(0), "sources", "{}"), nullptr, false);
    if (!sources.is_object()) sources = json::object();
    // Records a field as edited when it was part of the input, even if it was cleared. A later
    // reading of the file then leaves the empty field empty instead of filling it again. This
    // function adds marks and removes none.
    const auto mark = [&](const char* field, bool present) {
      if (!present) return;
      edited.insert(field);
      sources[field] = "edited";
    };
    mark("title", title.has_value());
    mark("authors", authors.has_value());
    mark("year", year.has_value());
    mark("venue", venue.has_value());
    mark("doi", doi.has_value());
    mark("abstract", abstract.has_value());
    // The set gives the names sorted and without repeats, so editing the same field twice does not
    // lengthen the stored list.
    json editedList = json::array();
    for (const std::string& field : edited) editedList.push_back(field);
    tx.execute(
        kUpdateFieldsSql,
        {title ? 1 : 0, title ? json(*title) : json(nullptr), authors ? 1 : 0,
         authors ? json(authors->dump()) : json(nullptr), year ? 1 : 0, year ? *year : json(nullptr),
         venue ? 1 : 0, venue ? nullIfEmpty(*venue) : json(nullptr), doi ? 1 : 0,
         doi ? nullIfEmpty(*doi) : json(nullptr), abstract ? 1 : 0,
         abstract ? nullIfEmpty(*abstract) : json(nullptr), editedList.dump(), sources.dump(), paperId});
    // Part of the same transaction, so the search line and the fields it is made from change
    // together or not at all.
    refreshSearchText(tx, paperId);
  });
}

}  // namespace quorvel::library
