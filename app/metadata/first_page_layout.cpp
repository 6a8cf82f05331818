// Reading the first page by its layout: title, authors, abstract and running heads as the page prints them.
// Each reading gives nothing rather than a guess: no title without type that stands out, no doubtful name.
#include "app/metadata/first_page_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "app/base/unicode_text.h"
#include "app/metadata/identifiers.h"
#include "app/metadata/metadata_text.h"
#include "app/metadata/names.h"
#include "common/utf8.h"

namespace quorvel::library::metadata_detail {
namespace {

bool isKeywordsOrIntro(std::string_view text) {
  const std::string t = tidy(text);
  static const std::regex kIntro(R"(^(1|I)\.?\s+(Introduction|INTRODUCTION|Background|BACKGROUND)\b)");
  return startsWithWord(t, "keywords") || startsWithWord(t, "key words") ||
         startsWithWord(t, "index terms") || startsWithWord(t, "introduction") ||
         startsWithWord(t, "ccs concepts") || t.rfind("关键词", 0) == 0 || t.rfind("关键字", 0) == 0 ||
         t.rfind("關鍵詞", 0) == 0 || t.rfind("中图分类号", 0) == 0 || std::regex_search(capped(t), kIntro);
}

// The size most characters of the page are set in.
float bodySize(const std::vector<Row>& rows) {
  pdf::DominantSize tally(2);
  for (const Row& row : rows) tally.add(row.size, row.text.size());
  return tally.size();
}

// A banner over the title: the kind of article, or the state of the manuscript.
bool isBanner(const std::string& lower) {
  static const char* const kBanners[] = {"article",
                                         "research article",
                                         "original article",
                                         "review article",
                                         "review",
                                         "letter",
                                         "paper",
                                         "regular article",
                                         "research paper",
                                         "technical note",
                                         "short communication",
                                         "open access",
                                         "preprint",
                                         "draft",
                                         "accepted manuscript",
                                         "author manuscript",
                                         "communication",
                                         "perspective",
                                         "editorial",
                                         "full paper"};
  for (const char* banner : kBanners) {
    if (lower == banner) return true;
  }
  // "Preprint — under review", "Draft version March 3, 2019", "For submission to ...".
  return startsWithWord(lower, "preprint") || startsWithWord(lower, "draft") ||
         startsWithWord(lower, "for submission") || startsWithWord(lower, "submitted to") ||
         startsWithWord(lower, "under review") || lower.find("under review") != std::string::npos ||
         startsWithWord(lower, "typeset using") || startsWithWord(lower, "manuscript submitted");
}

// bannerAllowed: a line that reads like a banner ("Preprint ...") but goes on in the next line of the same
// type is the title's first line.
bool isLabelRow(const Row& row, bool bannerAllowed = false) {
  const std::string lower = lowerAscii(row.text);
  // A numbered section heading or a table of contents is set large on pages without a title.
  static const std::regex kNumbered(R"(^([0-9]+(\.[0-9]+)*\.?|[ivx]+\.)\s)");
  if (std::regex_search(capped(lower), kNumbered)) return true;
  if (lower == "contents" || lower == "table of contents" || lower == "index" || lower == "preface" ||
      lower == "introduction" || lower == "目录" || lower == "目錄" || lower == "references" ||
      lower == "nomenclature" || lower == "keywords")
    return true;
  if (!bannerAllowed && isBanner(lower)) return true;
  // A paper number or code alone ("IMECE2023-XXXX").
  if (lower.find(' ') == std::string::npos && lower.find_first_of("0123456789") != std::string::npos)
    return true;
  // A journal, volume or DOI line names the venue, never the paper. Words like "Journal" or "Proceedings"
  // alone are not enough: "Guidelines for SPIE Proceedings" is a title.
  const bool digits = lower.find_first_of("0123456789") != std::string::npos;
  const bool venueWord =
      lower.find("journal") != std::string::npos || lower.find("proceedings") != std::string::npos ||
      lower.find("transactions") != std::string::npos || lower.find("conference") != std::string::npos;
  return lower.rfind("doi", 0) == 0 || lower.rfind("arxiv", 0) == 0 ||
         lower.find("http") != std::string::npos || lower.find("doi.org") != std::string::npos ||
         lower.find("vol.") != std::string::npos || lower.find("volume ") != std::string::npos ||
         lower.find("issn") != std::string::npos || lower.find("isbn") != std::string::npos ||
         lower.find("article no") != std::string::npos || lower.find("©") != std::string::npos ||
         lower.find("copyright") != std::string::npos || (venueWord && digits);
}

// Part of a line is a footnote or affiliation mark: a few digits, letters or symbols.
bool isMarkerText(std::string_view raw) {
  const std::u32string text = decodeUtf8(tidy(raw));
  if (text.empty()) return true;
  std::size_t kept = 0;
  for (char32_t c : text) {
    if (c == ',' || c == ' ' || c == ')' || c == '(' || isMarker(c)) continue;
    ++kept;
  }
  return kept <= 3;
}

bool startsWithLetter(std::string_view text) {
  return !text.empty() && isLetter(decodeUtf8At(text, 0).codePoint);
}

bool endsInLetter(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) --start;
  return !text.empty() && isLetter(decodeUtf8At(text, start).codePoint);
}

std::string fontFamily(std::string_view font) {
  const auto plus = font.find('+');
  return std::string(plus == 6 ? font.substr(7) : font);
}

// The row where a page's text starts: the abstract heading or the first section heading.
bool startsTheText(const Row& row) {
  return isAbstractHeading(row.text) || isKeywordsOrIntro(row.text);
}

}  // namespace

std::vector<Row> rowsOfPage(const std::vector<pdf::LayoutLine>& lines, int pageNumber) {
  std::vector<const pdf::LayoutLine*> onPage;
  for (const pdf::LayoutLine& line : lines) {
    // Rotated text (an arXiv stamp in the margin) is no row of the page.
    if (line.pageNumber == pageNumber && line.y1 - line.y0 < 3 * std::max(line.size(), 1.0f) + 4)
      onPage.push_back(&line);
  }
  std::stable_sort(onPage.begin(), onPage.end(), [](const pdf::LayoutLine* a, const pdf::LayoutLine* b) {
    return a->baseline < b->baseline;
  });
  std::vector<Row> rows;
  for (const pdf::LayoutLine* line : onPage) {
    const float size = line->size();
    if (!rows.empty() && std::fabs(rows.back().baseline - line->baseline) < std::max(1.0f, size * 0.3f) &&
        std::fabs(rows.back().size - size) < 0.6f && rows.back().lines.back()->bold() == line->bold()) {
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
    row.x0 = row.lines.front()->x0;
    row.x1 = row.lines.back()->x1;
    std::size_t boldChars = 0, allChars = 0;
    std::map<std::string, std::size_t> fonts;
    float previousRight = -1;
    for (const pdf::LayoutLine* line : row.lines) {
      row.y0 = std::min(row.y0, line->y0);
      row.y1 = std::max(row.y1, line->y1);
      const bool gap = previousRight >= 0 && line->x0 - previousRight > row.size * 1.2f;
      if (!row.text.empty()) row.text += " ";
      if (!row.titleText.empty()) row.titleText += " ";
      if (!row.authorText.empty()) row.authorText += gap ? "  " : " ";
      for (std::size_t k = 0; k < line->spans.size(); ++k) {
        const pdf::LayoutSpan& span = line->spans[k];
        row.text += span.text;
        // A raised letter inside a word is part of it (the "A" of the LaTeX logo), not a footnote mark.
        const bool marker = span.raised && isMarkerText(span.text);
        const bool insideWord = marker && k > 0 && k + 1 < line->spans.size() &&
                                endsInLetter(line->spans[k - 1].text) &&
                                startsWithLetter(line->spans[k + 1].text) && startsWithLetter(span.text);
        if (!marker || insideWord) row.titleText += span.text;
        allChars += span.text.size();
        fonts[span.font] += span.text.size();
        if (span.bold) boldChars += span.text.size();
        // A raised marker separates names set without commas ("Ana García1 Wei Zhang2").
        row.authorText += span.raised ? "|" : span.text;
      }
      previousRight = line->x1;
    }
    row.bold = allChars > 0 && boldChars * 2 > allChars;
    row.font = fontFamily(
        fonts.empty() ? std::string()
                      : std::max_element(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                        })->first);
    row.text = tidy(plainMathLetters(composeSpacingAccents(row.text)));
    row.titleText = tidy(plainMathLetters(composeSpacingAccents(row.titleText)));
    row.authorText = composeSpacingAccents(row.authorText);
  }
  return rows;
}

bool isAbstractHeading(std::string_view text) {
  const std::string t = tidy(text);
  return startsWithWord(t, "abstract") || startsWithWord(t, "summary") || t.rfind("摘要", 0) == 0 ||
         t.rfind("摘 要", 0) == 0 || t.rfind("【摘要】", 0) == 0 || t.rfind("[摘要]", 0) == 0;
}

bool isReferencesHeading(std::string_view text) {
  const std::string t = lowerAscii(tidy(text));
  return t == "references" || t == "bibliography" || t == "literature cited" || t == "参考文献" ||
         t == "參考文獻" || t.rfind("references ", 0) == 0;
}

namespace {

bool sameType(const Row& a, const Row& b) {
  return std::fabs(a.size - b.size) < 0.3f && a.bold == b.bold && a.font == b.font;
}

// The next row in the same type and column right under `rows[i]`, if any.
const Row* continuationOf(const std::vector<Row>& rows, std::size_t i) {
  const Row& row = rows[i];
  for (std::size_t k = i + 1; k < rows.size(); ++k) {
    const Row& next = rows[k];
    if (next.x1 < row.x0 || next.x0 > row.x1) continue;
    if (next.y0 - row.y1 > row.size * 0.8f) return nullptr;
    return sameType(row, next) ? &next : nullptr;
  }
  return nullptr;
}

// Lines of a row that a gap wider than a column gutter parts: a title at the top of a column shares its
// baseline with a heading of the next column in the same type.
std::vector<std::vector<const pdf::LayoutLine*>> piecesOf(const Row& row) {
  std::vector<std::vector<const pdf::LayoutLine*>> pieces;
  float right = 0;
  for (const pdf::LayoutLine* line : row.lines) {
    if (pieces.empty() || line->x0 - right > row.size * 3) pieces.emplace_back();
    pieces.back().push_back(line);
    right = std::max(right, line->x1);
  }
  return pieces;
}

// The row cut down to one of its pieces, read again.
Row pieceOf(const Row& row, const std::vector<const pdf::LayoutLine*>& piece) {
  std::vector<pdf::LayoutLine> copies;
  for (const pdf::LayoutLine* line : piece) copies.push_back(*line);
  const std::vector<Row> again = rowsOfPage(copies, copies.front().pageNumber);
  Row cut = row;
  cut.lines = piece;
  cut.x0 = piece.front()->x0;
  cut.x1 = piece.back()->x1;
  if (again.size() == 1) {
    cut.text = again.front().text;
    cut.titleText = again.front().titleText;
    cut.authorText = again.front().authorText;
  }
  return cut;
}

}  // namespace

std::optional<TitleBlock> findTitleBlock(const std::vector<Row>& rows, float pageHeight) {
  if (rows.empty()) return std::nullopt;
  const float body = bodySize(rows);
  const float upper = pageHeight > 0 ? pageHeight * 0.6f : 1e9f;
  const auto readsAsTitle = [&](const Row& row, bool bannerAllowed) {
    return countLetters(row.titleText) >= 4 && !isLabelRow(row, bannerAllowed) &&
           !isAbstractHeading(row.text) && !looksLikeEmail(row.text);
  };
  // The piece of a row that reads as a title, or none.
  const auto titlePiece = [&](std::size_t i) -> std::optional<Row> {
    const Row& row = rows[i];
    const auto pieces = piecesOf(row);
    if (pieces.size() > 1) {
      for (const auto& piece : pieces) {
        Row cut = pieceOf(row, piece);
        if (readsAsTitle(cut, false)) return cut;
      }
      return std::nullopt;
    }
    if (readsAsTitle(row, false)) return row;
    const Row* next = continuationOf(rows, i);
    if (next != nullptr && readsAsTitle(row, true) && readsAsTitle(*next, false)) return row;
    return std::nullopt;
  };
  float best = 0;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.y0 > upper) break;
    if (row.size <= best + 0.3f || !titlePiece(i)) continue;
    best = row.size;
    start = i;
  }
  if (!start || best < body * 1.15f) {
    // A page set in one size: the title is the first bold line near the top, above the text (TUGboat,
    // amsart). A page whose text starts first has none.
    start.reset();
    const float near = pageHeight > 0 ? pageHeight * 0.4f : 1e9f;
    for (std::size_t i = 0; i < rows.size() && rows[i].y0 <= near; ++i) {
      const Row& row = rows[i];
      if (startsTheText(row)) break;
      if (!row.bold || row.size < body * 0.95f || !titlePiece(i)) continue;
      start = i;
      best = row.size;
      break;
    }
    if (!start) return std::nullopt;
  }
  const Row first = titlePiece(*start).value_or(rows[*start]);
  TitleBlock block{*start, *start, first.x0, first.x1, {}};
  std::vector<std::string> lines{first.titleText};
  for (std::size_t i = *start + 1; i < rows.size(); ++i) {
    Row row = rows[i];
    if (const auto pieces = piecesOf(row); pieces.size() > 1) {
      for (const auto& piece : pieces) {
        if (piece.back()->x1 >= block.x0 && piece.front()->x0 <= block.x1) {
          row = pieceOf(row, piece);
          break;
        }
      }
    }
    const Row& previous = rows[block.last];
    // Text beside the title, in the other column, is not part of it.
    if (row.x1 < block.x0 || row.x0 > block.x1) continue;
    if (std::fabs(row.size - best) > 0.6f || row.y0 - previous.y1 > best * 1.2f) break;
    // The author line may share the title's size; it differs in weight or font, or holds names.
    if (row.bold != first.bold || (row.font != first.font && !row.font.empty() && !first.font.empty() &&
                                   mostlyCapitals(row.text) != mostlyCapitals(first.text)))
      break;
    if (looksLikeEmail(row.text) || looksLikeAffiliation(row.text)) break;
    if (row.authorText.find('|') != std::string::npos) {
      bool allNames = false;
      if (!splitAuthors(row.authorText, &allNames).empty() && allNames) break;
    }
    lines.push_back(row.titleText);
    block.last = i;
    block.x0 = std::min(block.x0, row.x0);
    block.x1 = std::max(block.x1, row.x1);
  }
  block.title = joinLines(lines);
  // A title ends without the marks of its footnotes ("A Study of X*", "title⋆,⋆⋆").
  std::u32string title = decodeUtf8(block.title);
  while (!title.empty() && (isMarker(title.back()) || title.back() == ' ' || title.back() == ',' ||
                            title.back() == 0x2606 || title.back() == 0x2605))
    title.pop_back();
  block.title = encodeUtf8(title);
  if (countLetters(block.title) < 4) return std::nullopt;
  return block;
}

std::vector<std::string> authorsAfter(const std::vector<Row>& rows, const TitleBlock& block, float pageHeight,
                                      float pageWidth) {
  std::vector<std::string> authors;
  std::optional<float> authorSize;
  const float titleBottom = rows[block.last].y1;
  const bool oneColumn = pageWidth > 0 && (block.x1 < pageWidth * 0.55f || block.x0 > pageWidth * 0.45f);
  bool affiliationsSeen = false;
  for (std::size_t i = block.last + 1; i < rows.size() && i <= block.last + 16; ++i) {
    Row row = rows[i];
    if (oneColumn) {
      // Only the title's column: the other one already holds the paper's text.
      std::vector<const pdf::LayoutLine*> lines;
      for (const pdf::LayoutLine* line : row.lines) {
        if (line->x1 >= block.x0 - 12 && line->x0 <= block.x1 + 12) lines.push_back(line);
      }
      if (lines.empty()) continue;
      if (lines.size() != row.lines.size()) {
        std::vector<pdf::LayoutLine> copies;
        for (const pdf::LayoutLine* line : lines) copies.push_back(*line);
        std::vector<Row> again = rowsOfPage(copies, copies.front().pageNumber);
        if (again.empty()) continue;
        row.text = again.front().text;
        row.authorText = again.front().authorText;
      }
    }
    // Names follow the title closely; text far below it is the paper itself.
    if (row.y0 - titleBottom > pageHeight * 0.2f) break;
    if (isAbstractHeading(row.text) || isKeywordsOrIntro(row.text)) break;
    const bool affiliation = looksLikeAffiliation(row.text) || looksLikeEmail(row.text);
    // Names may stand in a grid, each row of names over their affiliations and e-mails: those lines are
    // passed over, and the next row of names in the names' type continues the list.
    if (affiliation || (authorSize && std::fabs(row.size - *authorSize) > 0.6f)) {
      affiliationsSeen = affiliationsSeen || !authors.empty();
      continue;
    }
    bool allNames = true;
    std::vector<std::string> names = splitAuthors(row.authorText, &allNames);
    if (names.empty() || !allNames) {
      if (!authors.empty()) {
        // Under the names' affiliations, a line in their type that holds no names is the text itself.
        if (!affiliationsSeen || !names.empty() || countLetters(row.text) > 40) break;
        continue;
      }
      continue;
    }
    authorSize = row.size;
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
    for (std::size_t k = i + 1; k < page.size() && characters < 5000; ++k) {
      const pdf::LayoutLine& line = *page[k];
      const std::string lineText = tidy(composeSpacingAccents(line.text()));
      if (lineText.empty()) continue;
      if (isKeywordsOrIntro(lineText) || isReferencesHeading(lineText)) break;
      if (size == 0) size = line.size();
      if (std::fabs(line.size() - size) > 0.8f) break;
      parts.push_back(lineText);
      characters += lineText.size();
    }
    std::string joined = joinLines(parts);
    const std::size_t letters = countLetters(joined);
    if (letters >= 40 || (hasCjk(joined) && letters >= 15)) return joined;
    return {};
  }
  return {};
}

std::string venueFrom(std::string_view line) {
  // A Chinese journal's name in a running head ends in 学报, 杂志 or 期刊 and is followed by its year.
  for (const char* mark : {"学报", "學報", "杂志", "雜誌", "期刊"}) {
    const std::string text(line);
    const auto at = text.find(mark);
    if (at == std::string::npos) continue;
    const std::string venue = tidy(text.substr(0, at + std::string_view(mark).size()));
    if (venue.find_first_of("0123456789") == std::string::npos && countLetters(venue) >= 3) return venue;
  }
  static const std::regex kVenue(
      R"(((Proceedings of|Journal of|Transactions on|Annals of|Advances in|International Journal|Journal|Proceedings|Transactions|Review|Letters|Conference)[^,;()0-9]*))");
  std::smatch match;
  const std::string s = capped(line);
  if (!std::regex_search(s, match, kVenue)) return {};
  // The venue is the line up to its volume, pages or year: cut at the first comma or bracket, then drop
  // trailing numbers ("Journal of X 12 (2021) 45-67" -> "Journal of X").
  std::string venue = s;
  const auto cut = venue.find_first_of(",;([");
  if (cut != std::string::npos) venue.resize(cut);
  venue = tidy(venue);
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
  if (countLetters(venue) < 6 || venue.size() > 160) return {};
  if (lowerAscii(venue).rfind("doi", 0) == 0) return {};
  return venue;
}

namespace {

bool startsAsListEntry(std::string_view line) {
  // "[12] A. Author", "12. A. Author": one entry of a numbered reference list.
  static const std::regex kEntry(R"(^\s*(\[[0-9]{1,3}\]|[0-9]{1,3}\.\s+[A-Z][a-z]*\.?\s))");
  return std::regex_search(capped(line), kEntry);
}

struct ReferencesHeading {
  int pageNumber;
  float y1;
  float center;
  bool fullWidth;
};

}  // namespace

std::vector<Block> blocksOutsideReferences(const std::vector<pdf::LayoutLine>& lines, float pageWidth,
                                           float pageHeight) {
  const float width = pageWidth > 0 ? pageWidth : 612.0f;
  const float height = pageHeight > 0 ? pageHeight : 792.0f;
  std::vector<Block> blocks;
  std::vector<ReferencesHeading> headings;
  for (std::size_t i = 0; i < lines.size();) {
    const pdf::LayoutLine& head = lines[i];
    Block block{head.pageNumber, head.x0, head.y0, head.x1, head.y1, 0, {}, {}};
    pdf::DominantSize tally(2);
    std::size_t k = i;
    for (; k < lines.size() && lines[k].pageNumber == head.pageNumber && lines[k].block == head.block; ++k) {
      const pdf::LayoutLine& line = lines[k];
      // A line outside the block's width that does not go on beside the line before it is another block
      // MuPDF joined to this one (a page foot at the bottom of the other column).
      if (k > i) {
        const pdf::LayoutLine& previous = lines[k - 1];
        const bool besideRight = line.x0 > previous.x1 && line.y0 < previous.baseline;
        if ((line.x1 < block.x0 || line.x0 > block.x1) && !besideRight) break;
      }
      const std::string text = tidy(composeSpacingAccents(line.text()));
      block.x0 = std::min(block.x0, line.x0);
      block.y0 = std::min(block.y0, line.y0);
      block.x1 = std::max(block.x1, line.x1);
      block.y1 = std::max(block.y1, line.y1);
      tally.add(line.size(), text.size());
      if (k == i) block.firstLine = text;
      // A DOI or link broken at a slash or a dot continues on the next line without a space.
      const char last = block.text.empty() ? ' ' : block.text.back();
      if (!block.text.empty() && !(last == '/' || last == '.' || last == '-' || last == '_'))
        block.text += ' ';
      block.text += text;
      if (isReferencesHeading(text)) {
        const float lineWidth = line.x1 - line.x0;
        headings.push_back({line.pageNumber, line.y1, (line.x0 + line.x1) / 2, lineWidth > width * 0.6f});
      }
    }
    block.size = tally.size();
    i = k;
    blocks.push_back(std::move(block));
  }
  std::vector<Block> kept;
  for (Block& block : blocks) {
    const float center = (block.x0 + block.x1) / 2;
    const bool below = std::any_of(headings.begin(), headings.end(), [&](const ReferencesHeading& h) {
      // Below the heading in its column (two-column pages hold text beside the references).
      const bool sameColumn =
          h.fullWidth || block.x1 - block.x0 > width * 0.6f || (h.center < width / 2) == (center < width / 2);
      return h.pageNumber == block.pageNumber && block.y0 >= h.y1 - 1 && sameColumn;
    });
    if (startsAsListEntry(block.firstLine) || isReferencesHeading(block.firstLine)) continue;
    if (below) {
      const bool foot =
          block.y0 > height * 0.85f ||
          containsAny(block.text, {"\xC2\xA9", "copyright", "permission to make", "manuscript received",
                                   "digital object identifier", "submitted to"});
      if (!foot || citationBefore(block.text, block.text.size())) continue;
    }
    kept.push_back(std::move(block));
  }
  return kept;
}

bool citationBefore(std::string_view text, std::size_t at) {
  const std::string before = capped(text.substr(at > 400 ? at - 400 : 0, at > 400 ? 400 : at));
  static const std::regex kYearInBrackets(R"(\((19|20)[0-9]{2}[a-z]?\))");
  static const std::regex kPages(R"([0-9]+\s*(-|–)\s*[0-9]+\s*[.,])");
  static const std::regex kOther(R"(et al\.|\bpp\.\s*[0-9]|\bIn Proc|\bIn:\s)");
  return std::regex_search(before, kYearInBrackets) || std::regex_search(before, kPages) ||
         std::regex_search(before, kOther);
}

std::string withoutIdentifiers(std::string_view text) {
  static const std::regex kIdentifiers(
      R"((https?://|www\.)\S+|\b10\.[0-9]{4,9}/\S+|\bIS[SB]N[:\s]*[0-9Xx][0-9Xx\s-]{6,}|\b97[89]-[0-9-]{9,})");
  return std::regex_replace(capped(text), kIdentifiers, " ");
}

std::optional<int> datedYear(std::string_view text) {
  static const std::string kMonth =
      "(January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|"
      "Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\\.?";
  static const std::regex kDate(
      "\\b" + kMonth + "\\s+([0-9]{1,2}(st|nd|rd|th)?,?\\s+)?((19|20)[0-9]{2})\\b" +
          "|\\b[0-9]{1,2}(st|nd|rd|th)?\\s+" + kMonth + ",?\\s+((19|20)[0-9]{2})\\b" +
          "|\\b((19|20)[0-9]{2})[-/][01]?[0-9][-/][0-3]?[0-9]\\b" + "|((19|20)[0-9]{2})\\s*年",
      std::regex::icase);
  std::smatch match;
  const std::string s = withoutIdentifiers(text);
  if (!std::regex_search(s, match, kDate)) return std::nullopt;
  for (int group : {4, 8, 10, 12}) {
    if (match[group].matched) return yearIn(match[group].str());
  }
  return std::nullopt;
}

std::optional<int> volumeYear(std::string_view text) {
  static const std::regex kVolume(R"([0-9]+\s*\(((19|20)[0-9]{2})\))");
  // "Some Publisher, pp. 42–45, 2016": the pages, then the year.
  static const std::regex kPagesThenYear(R"(\bpp\.\s*[0-9]+\s*(-|–|—)\s*[0-9]+,\s*((19|20)[0-9]{2})\b)");
  std::smatch match;
  const std::string s = withoutIdentifiers(text);
  if (std::regex_search(s, match, kVolume)) return yearIn(match[1].str());
  if (std::regex_search(s, match, kPagesThenYear)) return yearIn(match[2].str());
  return std::nullopt;
}

}  // namespace quorvel::library::metadata_detail
