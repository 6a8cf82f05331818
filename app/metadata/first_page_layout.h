// The first page read by its layout: rows of type sharing a baseline, the title block set larger than the
// body, the author names under it, the abstract, and a venue named in a running head or foot.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/metadata_sources.h"

namespace quorvel::library::metadata_detail {

// Lines of one page sharing a baseline and a size, left to right.
struct Row {
  std::vector<const pdf::LayoutLine*> lines;
  float y0 = 0, y1 = 0, baseline = 0, size = 0;
  bool bold = false;
  std::string text;        // with markers as they are
  std::string authorText;  // raised markers turned into separators, gaps into double spaces
};

// The rows of one page (1-based), top to bottom; rotated text is left out. The rows point into `lines`.
std::vector<Row> rowsOfPage(const std::vector<pdf::LayoutLine>& lines, int pageNumber);

// "Abstract", "Summary", "摘要" and their bracketed forms, at the start of the text.
bool isAbstractHeading(std::string_view text);
// The heading of the references ("References", "Bibliography", "参考文献").
bool isReferencesHeading(std::string_view text);

// The rows of the title (first and last inclusive) and the title they read as.
struct TitleBlock {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
  std::string title;
};

// The title: the row in the largest type within the upper 60 % of the page and the rows in that type right
// under it, when the type is at least 15 % larger than the body text; none on a page without one.
std::optional<TitleBlock> findTitleBlock(const std::vector<Row>& rows, float pageHeight);

// The names on the (at most eight) rows right under the title block, ending at an abstract, keywords, an
// e-mail, or an affiliation or change of type once names were found.
std::vector<std::string> authorsAfter(const std::vector<Row>& rows, const TitleBlock& block,
                                      float pageHeight);

// The abstract under its heading on page 1, read in MuPDF's order up to the keywords, the introduction or a
// change of type size; empty when there is no heading or too little text follows it.
std::string abstractOf(const std::vector<pdf::LayoutLine>& lines);

// The journal or proceedings a running head or foot names, without volume, pages or year; empty unless the
// line clearly names one.
std::string venueFrom(std::string_view line);

}  // namespace quorvel::library::metadata_detail
