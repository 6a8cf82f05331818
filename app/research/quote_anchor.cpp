#include "app/research/quote_anchor.h"

#include <limits>
#include <vector>

#include "app/base/unicode_text.h"
#include "common/utf8.h"

namespace quorvel::research {
namespace {

// One character of the evened-out text and the page characters it stands for.
struct Unit {
  char32_t c = 0;
  std::size_t fromByte = 0;
  std::size_t toByte = 0;
  std::size_t from16 = 0;
  std::size_t to16 = 0;
  bool space = false;      // stands for a run of white space
  bool lineBreak = false;  // that run holds a line break
  bool softHyphen = false;
};

// How a hyphen at the end of a line is read: as written ("adop- tion"), joined to the next line with the
// hyphen kept ("well-known"), or joined without it ("adoption"). PDF text keeps all three.
enum class LineEndHyphen { AsWritten, KeepHyphen, JoinWord };

constexpr bool isLineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The evened-out form of one character that is not white space: ligatures spelled out, typographic quotes
// and dashes as their ASCII forms, invisible characters gone.
std::u32string_view folded(char32_t c, char32_t& single) {
  switch (c) {
    case 0xFB00:
      return U"ff";
    case 0xFB01:
      return U"fi";
    case 0xFB02:
      return U"fl";
    case 0xFB03:
      return U"ffi";
    case 0xFB04:
      return U"ffl";
    case 0xFB05:
    case 0xFB06:
      return U"st";
    case 0x2026:
      return U"...";
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
      return U"";
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
    case 0x02BC:
      single = '\'';
      break;
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
    case 0x00AB:
    case 0x00BB:
      single = '"';
      break;
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
    case 0xFE58:
    case 0xFE63:
    case 0xFF0D:
      single = '-';
      break;
    default:
      single = c;
  }
  return {&single, 1};
}

std::vector<Unit> evenOut(std::string_view text, LineEndHyphen hyphens) {
  std::vector<Unit> units;
  units.reserve(text.size());
  std::size_t position16 = 0;
  for (const Utf8Char& ch : Utf8Chars(text)) {
    const std::size_t width = utf16Width(ch.codePoint);
    if (isUnicodeWhiteSpace(ch.codePoint)) {
      if (!units.empty() && units.back().space) {
        units.back().toByte = ch.end();
        units.back().to16 = position16 + width;
        units.back().lineBreak = units.back().lineBreak || isLineBreak(ch.codePoint);
      } else {
        units.push_back({' ', ch.offset, ch.end(), position16, position16 + width, true,
                         isLineBreak(ch.codePoint), false});
      }
    } else if (ch.codePoint == 0x00AD) {
      units.push_back({'-', ch.offset, ch.end(), position16, position16 + width, false, false, true});
    } else {
      char32_t single = 0;
      for (const char32_t c : folded(ch.codePoint, single)) {
        units.push_back({c, ch.offset, ch.end(), position16, position16 + width, false, false, false});
      }
    }
    position16 += width;
  }

  // A hyphen between a word and a line break, with a word after the break, is read as `hyphens` says;
  // soft hyphens anywhere else are invisible.
  std::vector<Unit> read;
  read.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& unit = units[i];
    const bool lineEnd = unit.c == '-' && !read.empty() && library::isContentCharacter(read.back().c) &&
                         i + 2 < units.size() && units[i + 1].space && units[i + 1].lineBreak &&
                         library::isContentCharacter(units[i + 2].c);
    if (lineEnd && hyphens != LineEndHyphen::AsWritten) {
      if (hyphens == LineEndHyphen::KeepHyphen) read.push_back(unit);
      ++i;  // the line break goes
      continue;
    }
    if (unit.softHyphen && !lineEnd) continue;
    read.push_back(unit);
  }
  return read;
}

std::u32string charactersOf(const std::vector<Unit>& units, std::size_t from, std::size_t to) {
  std::u32string characters;
  characters.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) characters.push_back(units[i].c);
  return characters;
}

std::size_t distance(std::size_t a, std::size_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

std::optional<QuoteAnchor> locateQuote(std::string_view pageText, std::string_view quote,
                                       std::optional<std::size_t> hintStart,
                                       std::optional<std::size_t> hintEnd) {
  if (hintStart && hintEnd && *hintStart <= *hintEnd) {
    const auto from = utf8OffsetOfUtf16(pageText, *hintStart);
    const auto to = utf8OffsetOfUtf16(pageText, *hintEnd);
    if (from && to && !quote.empty() && pageText.substr(*from, *to - *from) == quote) {
      return QuoteAnchor{*hintStart, *hintEnd, std::string(quote)};
    }
  }

  for (const LineEndHyphen hyphens :
       {LineEndHyphen::AsWritten, LineEndHyphen::KeepHyphen, LineEndHyphen::JoinWord}) {
    const std::vector<Unit> quoteUnits = evenOut(quote, hyphens);
    std::size_t first = 0;
    std::size_t last = quoteUnits.size();
    while (first < last && quoteUnits[first].space) ++first;
    while (last > first && quoteUnits[last - 1].space) --last;
    if (first == last) return std::nullopt;
    const std::u32string wanted = charactersOf(quoteUnits, first, last);

    const std::vector<Unit> pageUnits = evenOut(pageText, hyphens);
    const std::u32string page = charactersOf(pageUnits, 0, pageUnits.size());
    std::size_t best = std::u32string::npos;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (std::size_t at = page.find(wanted); at != std::u32string::npos; at = page.find(wanted, at + 1)) {
      if (!hintStart) {
        best = at;
        break;
      }
      const std::size_t away = distance(pageUnits[at].from16, *hintStart);
      if (away < bestDistance) {
        best = at;
        bestDistance = away;
      }
    }
    if (best == std::u32string::npos) continue;
    const Unit& begin = pageUnits[best];
    const Unit& end = pageUnits[best + wanted.size() - 1];
    return QuoteAnchor{begin.from16, end.to16,
                       std::string(pageText.substr(begin.fromByte, end.toByte - begin.fromByte))};
  }
  return std::nullopt;
}

}  // namespace quorvel::research
