// Text measures shared by the metadata readers. Everything here is pure and works on UTF-8; an invalid
// sequence decodes as U+FFFD and never stops a reading.
#include "app/metadata/metadata_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "app/base/unicode_text.h"
#include "common/utf8.h"

namespace quorvel::library::metadata_detail {

// Measures and rewrites short UTF-8 texts so that printed and declared titles, names and lines can
// be compared. Functions that judge characters decode the bytes to code points, test or map them
// one by one, and encode again where a text is returned. The folding used for matching chains the
// others: spacing accents are composed, mathematical letters made plain, capitals lowered, then
// all but letters and digits dropped. The only shared state is a constant accent table and a
// lookup built from it on first use, so calls may come in any order.
std::string capped(std::string_view text) {
  // The cut counts bytes, so it can land inside a multi-byte character, whose broken end then
  // decodes as U+FFFD.
  return std::string(text.substr(0, std::min(text.size(), kPatternTextLimit)));
}

namespace {

// One composition rule: a spacing accent followed by an ASCII base letter becomes the single
// precomposed letter.
struct AccentedLetter {
  char32_t accent;
  char base;
  char32_t letter;
};

// Searched from front to back by accent and base together, so the order of entries carries no
// meaning. A new accent must stay below U+0300 to fit the lookup in isSpacingAccent, and its UTF-8
// form must begin with a byte that the early exit of composeSpacingAccents looks for, or texts
// holding only that accent come back uncomposed.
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

}  // namespace

// Whether `c` is the accent of some entry of kAccentedLetters; every such accent is below U+0300.
bool isSpacingAccent(char32_t c) {
  // Built once, on the first call, from the table itself, so the two cannot drift apart.
  static const auto accents = [] {
    std::array<bool, 0x300> marks{};
    for (const AccentedLetter& a : kAccentedLetters) marks[a.accent] = true;
    return marks;
  }();
  // The bound is tested first because c may be any code point, far past the end of the array.
  return c < accents.size() && accents[c];
}

std::string composeSpacingAccents(std::string_view text) {
  // Every accent is '`' or a two-byte sequence led by 0xC2 or 0xCB: text without them has nothing to
  // compose, which is nearly all text, so it is handed back without decoding.
  if (text.find_first_of("`\xC2\xCB") == std::string_view::npos) return std::string(text);
  const std::u32string in = decodeUtf8(text);
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // TeX sets an accented i over a dotless ı ("´ı" for í).
    const char32_t next = i + 1 < in.size() ? (in[i + 1] == 0x131 ? U'i' : in[i + 1]) : 0;
    // An accent composes only with the character right after it, and the table's bases are all
    // ASCII. For "´ı" next becomes 'i', the entry {0x00B4, 'i'} matches and U+00ED is written. An
    // accent at the very end has no partner and is kept.
    if (i + 1 < in.size() && isSpacingAccent(in[i]) && next < 0x80) {
      const auto found = std::find_if(std::begin(kAccentedLetters), std::end(kAccentedLetters),
                                      [&](const AccentedLetter& a) {
                                        return a.accent == in[i] && static_cast<char32_t>(a.base) == next;
                                      });
      if (found != std::end(kAccentedLetters)) {
        out.push_back(found->letter);
        // Skips the base letter, which the composed letter already contains.
        ++i;
        continue;
      }
    }
    // An accent without a table entry stays as it was, and the next character is examined afresh:
    // in "´´a" the first accent is kept and the second still composes to "á". A dotless ı that did
    // not compose also stays dotless.
    out.push_back(in[i]);
  }
  return encodeUtf8(out);
}

// Covers ideographs, kana and Hangul syllables. Punctuation such as U+3001 or U+FF0C lies outside
// these ranges.
bool isCjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isLetter(char32_t c) {
  // isalpha is defined only for unsigned char values and EOF, so it sees ASCII alone; ASCII digits
  // are therefore not letters here.
  if (c < 0x80) return std::isalpha(static_cast<int>(c)) != 0;
  return isContentCharacter(c);
}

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
  // The string is built within the same expression, while the collapsed temporary is still alive,
  // so the result never refers to it.
  return std::string(trimWhiteSpace(collapseWhiteSpace(text)));
}

bool startsWithWord(std::string_view text, std::string_view word) {
  // One byte more than the word is enough to see what follows it, so a long text is not lowered
  // whole. The word itself must already be lower case.
  const std::string lower = lowerAscii(text.substr(0, std::min(text.size(), word.size() + 1)));
  if (lower.rfind(word, 0) != 0) return false;
  // With the word "date", "Date: 2014" matches because ':' follows, while "Dated 2014" does not
  // because 'd' follows. A digit or punctuation mark also ends the word.
  return lower.size() == word.size() || !std::isalpha(static_cast<unsigned char>(lower[word.size()]));
}

bool containsAny(std::string_view text, std::initializer_list<const char*> needles) {
  // Only the text is lowered, so a needle with an ASCII capital could never match. Needles are
  // found inside longer words too, which lets a stem such as "universit" serve several forms.
  const std::string lower = lowerAscii(text);
  for (const char* needle : needles)
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& raw : lines) {
    const std::string line = tidy(raw);
    // Blank lines are skipped before anything is joined, so both sides have at least one character
    // when back() and front() are read below.
    if (line.empty()) continue;
    if (out.empty()) {
      out = line;
      continue;
    }
    const std::u32string left = decodeUtf8(out);
    const std::u32string right = decodeUtf8(line);
    const char32_t last = left.back();
    const char32_t first = right.front();
    // The hyphen goes only when a letter stands before it and the next line starts with a to z:
    // "informa-" and "tion" give "information", but "Jean-" and "Luc" give "Jean- Luc". The size
    // test must precede the look at the character before the hyphen.
    if ((last == '-' || last == 0x2010 || last == 0xAD) && left.size() >= 2 &&
        isLetter(left[left.size() - 2]) && first >= 'a' && first <= 'z') {
      // The hyphen is removed as a code point because it takes one, two or three bytes depending
      // on which of the three it is.
      out = encodeUtf8(left.substr(0, left.size() - 1)) + line;
    } else if (isCjk(last) && isCjk(first)) {
      out += line;
    } else {
      out += " " + line;
    }
  }
  return out;
}

char32_t plainMathLetter(char32_t c) {
  // Mathematical alphanumerics come in runs of 52 letters (A-Z, a-z) per style, digits in runs of ten.
  if (c >= 0x1D400 && c <= 0x1D6A3) {
    // The range holds 13 whole runs of 52, so the remainder gives the place within a style.
    // U+1D44E is 78 past the start, 78 % 52 is 26, and 26 is the first small letter, 'a'.
    const char32_t k = (c - 0x1D400) % 52;
    return k < 26 ? U'A' + k : U'a' + (k - 26);
  }
  // Five runs of ten digits: U+1D7D1 is 3 past the start and becomes '3'.
  if (c >= 0x1D7CE && c <= 0x1D7FF) return U'0' + (c - 0x1D7CE) % 10;
  if (c == 0x210E) return U'h';  // the italic h lives among the letterlike symbols
  return c;
}

std::string plainMathLetters(std::string_view text) {
  std::u32string chars = decodeUtf8(text);
  // Each character maps to exactly one, so character positions hold, but a four-byte letter
  // shrinks to one byte and byte offsets do not.
  for (char32_t& c : chars) c = plainMathLetter(c);
  return encodeUtf8(chars);
}

namespace {

// Lower case of the Latin letters names are printed in: ASCII, Latin-1 and Latin Extended-A.
char32_t lowerLatin(char32_t c) {
  // U+00D7 is the multiplication sign, sitting among the capitals, and has no lower case.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  // Capitals and small letters alternate here, but these code points do not follow the pairing:
  // without the exclusion U+0138, a small letter, would turn into the capital U+0139, and U+0178
  // into U+0179.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    // In these two stretches the capitals have odd code points, elsewhere even ones: Ł (0x141)
    // becomes 0x142, and Š (0x160) becomes 0x161.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
  }
  return c;
}

bool isUpperLatin(char32_t c) {
  // A capital is whatever lowerLatin changes, so digits, CJK and other scripts such as Greek never
  // count as capitals.
  return lowerLatin(c) != c;
}

}  // namespace

std::string foldForMatch(std::string_view text) {
  std::string out;
  // Composing comes first, since it needs each accent still next to its letter.
  for (char32_t c : decodeUtf8(composeSpacingAccents(text))) {
    // The mathematical letter is made plain before lowering, because lowerLatin knows only Latin
    // capitals: 𝐀 becomes 'A', then 'a'. Accents survive, so "é" and "e" stay different.
    c = lowerLatin(plainMathLetter(c));
    // Digits need their own test, as isLetter refuses them. A text without letters or digits folds
    // to an empty string, which callers must rule out before searching, since an empty string is
    // found everywhere.
    if (isLetter(c) || (c >= '0' && c <= '9')) appendUtf8(out, c);
  }
  return out;
}

bool mostlyCapitals(std::string_view text) {
  std::size_t upper = 0, lower = 0;
  for (char32_t c : decodeUtf8(text)) {
    if (isUpperLatin(c))
      ++upper;
    else if (lowerLatin(c) != c || (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF))
      ++lower;
  }
  // Capitals must outnumber small letters by more than four to one: 9 against 2 passes, 8 against
  // 2 does not. The minimum of four keeps a short acronym from deciding.
  return upper >= 4 && upper > lower * 4;
}

std::string nameCase(std::string_view name) {
  std::string out;
  for (std::string_view word : splitOnWhiteSpace(name)) {
    std::u32string chars = decodeUtf8(word);
    // Both counts are per word, so "Ana TROVATO" changes only its second word. A single small
    // letter, as in "McDONALD", leaves the word as printed.
    std::size_t letters = 0, upper = 0;
    for (char32_t c : chars) {
      if (isLetter(c)) ++letters;
      if (isUpperLatin(c)) ++upper;
    }
    // A word printed in capitals ("TROVATO", "THØRVÄLD") is written as a name; initials stay.
    if (letters >= 3 && upper == letters && word.find('.') == std::string_view::npos) {
      // True while the next letter opens a part of the name and keeps its capital. In "JEAN-LUC"
      // the J stays, "EAN" is lowered, the hyphen sets it again and the L stays, giving
      // "Jean-Luc".
      bool first = true;
      for (char32_t& c : chars) {
        if (isLetter(c)) {
          if (!first) c = lowerLatin(c);
          first = false;
        } else {
          first = c == '-' || c == '\'' || c == 0x2019;  // "JEAN-LUC", "O'NEIL"
        }
      }
    }
    // Words are rejoined with single spaces, whatever white space stood between them, and a blank
    // name gives an empty string.
    if (!out.empty()) out += ' ';
    out += encodeUtf8(chars);
  }
  return out;
}

}  // namespace quorvel::library::metadata_detail
