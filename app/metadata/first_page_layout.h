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

// Lines of one page sharing a baseline, a size and a weight, left to right (a bold title at the top of a
// column is not one row with the text beside it).
struct Row {
  std::vector<const pdf::LayoutLine*> lines;
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0, baseline = 0, size = 0;
  bool bold = false;
  std::string font;        // the font most of its characters are set in, without a subset prefix
  std::string text;        // with markers as they are
  std::string titleText;   // without raised markers (footnote marks after a title line)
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
  float x0 = 0, x1 = 0;  // the title's lines, side to side
  std::string title;
};

// The title: the row in the largest type within the upper 60 % of the page and the rows in that type right
// under it, when the type is at least 15 % larger than the body text; on a page set in one size, the first
// bold line near the top (a TUGboat or amsart title). Running heads, page labels, journal lines and
// banners are never the title; the block ends where size, weight or font change or the names begin.
// None on a page without one.
std::optional<TitleBlock> findTitleBlock(const std::vector<Row>& rows, float pageHeight);

// A block of lines as MuPDF groups them (a paragraph, a footnote, one reference), with its text joined.
struct Block {
  int pageNumber = 1;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float size = 0;
  std::string text;
  std::string firstLine;
};

// The blocks of pages 1 and 2 in reading order, without those of the reference list: blocks under a
// references heading in its column, and blocks that are one entry of a list ("[3] A. Author, ..."). A
// footnote, rights box or page foot under the references that cites nothing stays.
std::vector<Block> blocksOutsideReferences(const std::vector<pdf::LayoutLine>& lines, float pageWidth,
                                           float pageHeight);

// The text before `at` in the block reads like a citation of another work: a year in brackets, a page
// range, "et al.", "pp.", "In Proc".
bool citationBefore(std::string_view text, std::size_t at);

// The year a date printed in the text gives ("March 3, 2019", "3 March 2019", "2019-05-09", "2019/11/14"),
// or none.
std::optional<int> datedYear(std::string_view text);
// The year of a volume line ("Vol. 12 (2021)", "Volume 40 (2019), No. 2", "... 160 (2008), 17–46", "Some
// Publisher, pp. 42–45, 2016"), or none.
std::optional<int> volumeYear(std::string_view text);

// The text without the DOIs, URLs, ISSNs and ISBNs in it, whose digits are never a year.
std::string withoutIdentifiers(std::string_view text);

// The names on the (at most eight) rows right under the title block, ending at an abstract, keywords, an
// e-mail, or an affiliation or change of type once names were found.
// A title in one column of a page `pageWidth` wide takes its names from that column only.
std::vector<std::string> authorsAfter(const std::vector<Row>& rows, const TitleBlock& block, float pageHeight,
                                      float pageWidth = 0);

// The abstract under its heading on page 1, read in MuPDF's order up to the keywords, the introduction or a
// change of type size; empty when there is no heading or too little text follows it.
std::string abstractOf(const std::vector<pdf::LayoutLine>& lines);

// The journal or proceedings a running head or foot names, without volume, pages or year; empty unless the
// line clearly names one.
std::string venueFrom(std::string_view line);

}  // namespace quorvel::library::metadata_detail
