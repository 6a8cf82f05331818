// Reading the first page by its layout: title, authors, abstract and running heads as the page prints them.
// Each reading gives nothing rather than a guess: no title without type that stands out, no doubtful name.
#include "app/metadata/first_page_layout.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/base/unicode_text.h"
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

bool isLabelRow(const Row& row) {
  const std::string lower = lowerAscii(row.text);
  // A numbered section heading or a table of contents is set large on pages without a title.
  static const std::regex kNumbered(R"(^[0-9]+(\.[0-9]+)*\.?\s)");
  if (std::regex_search(capped(lower), kNumbered)) return true;
  if (lower == "contents" || lower == "table of contents" || lower == "index" || lower == "preface" ||
      lower == "introduction" || lower == "目录" || lower == "目錄")
    return true;
  return lower == "article" || lower == "research article" || lower == "original article" ||
         lower == "review" || lower == "letter" || lower.rfind("doi", 0) == 0 ||
         lower.rfind("arxiv", 0) == 0 || lower.find("http") != std::string::npos ||
         lower.find("journal") != std::string::npos || lower.find("proceedings") != std::string::npos ||
         lower.find("vol.") != std::string::npos || lower.find("volume") != std::string::npos ||
         lower.find("©") != std::string::npos || lower.find("copyright") != std::string::npos;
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

std::optional<TitleBlock> findTitleBlock(const std::vector<Row>& rows, float pageHeight) {
  if (rows.empty()) return std::nullopt;
  const float body = bodySize(rows);
  const float upper = pageHeight > 0 ? pageHeight * 0.6f : 1e9f;
  float best = 0;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.y0 > upper) break;
    if (countLetters(row.text) < 4 || isLabelRow(row) || isAbstractHeading(row.text)) continue;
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
  std::optional<float> authorSize;
  const float titleBottom = rows[block.last].y1;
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
    if (names.empty() || !allNames) {
      if (!authors.empty()) break;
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

}  // namespace quorvel::library::metadata_detail
