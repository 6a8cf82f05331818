// What a PDF says about itself, as raw material for deciding a paper's title, authors and identifiers: the
// info dictionary, the XMP packet, and the lines of the first pages with their type size, weight and place.
// Nothing here judges the material; app/metadata/ decides what to believe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/cancellation.h"

namespace quorvel::pdf {

// A run of characters of one line in one type size and weight.
struct LayoutSpan {
  std::string text;  // UTF-8
  float size = 0;    // type size in points
  bool bold = false;
  bool italic = false;
  // Set in a smaller size above the line's baseline: an affiliation or footnote marker.
  bool raised = false;
  std::string font;  // the font's name as the PDF gives it ("CMBX12", "ABCDEF+NimbusRomNo9L-Medi")
  int color = 0;     // sRGB as 0xRRGGBB
};

// The type size that carries the most characters: sizes are rounded to steps of 1/stepsPerPoint points and
// each counts with the characters set in it. 0 when nothing was counted.
class DominantSize {
 public:
  explicit DominantSize(int stepsPerPoint) : stepsPerPoint_(stepsPerPoint) {}
  void add(float size, std::size_t characters);
  float size() const;

 private:
  int stepsPerPoint_;
  std::map<long, std::size_t> characters_;
};

// One line of text as MuPDF lays out a page, top-left origin, in points. Text drawn in white or outside the
// page is left out: nobody reading the page sees it.
struct LayoutLine {
  int pageNumber = 1;  // 1-based
  int block = 0;       // index of the text block on its page: lines of one paragraph share it
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float baseline = 0;
  std::vector<LayoutSpan> spans;

  std::string text() const;
  float size() const;  // the size most of its characters are set in
  bool bold() const;   // most of its characters are bold
};

struct PageLayout {
  float width = 0;
  float height = 0;
  std::vector<LayoutLine> lines;
};

struct MetadataSources {
  bool read = false;  // false when nobody asked for the sources (the fields below are then empty)
  // The info dictionary's entries as UTF-8, empty when absent.
  std::string infoTitle;
  std::string infoAuthor;
  std::string infoSubject;
  std::string infoCreationDate;  // the PDF date string, "D:20210304..."
  std::string xmp;               // the catalogue's XMP packet, empty when absent or larger than kMaxXmpBytes
  float pageWidth = 0;           // of the first page
  float pageHeight = 0;
  std::vector<LayoutLine> lines;  // of the first kMetadataPages pages, in reading order
};

// Pages whose layout is kept: the title block, and a running head that may carry the DOI.
inline constexpr int kMetadataPages = 2;
inline constexpr std::size_t kMaxXmpBytes = 1 << 20;

// Verifies the file against `expectedSha256`, then reads the sources of the first kMetadataPages pages.
// Throws BareError as extractPdfPages does; a page that fails simply contributes no lines.
MetadataSources readMetadataSources(const std::string& path, const std::string& expectedSha256,
                                    const CancelFlag* cancel = nullptr);

}  // namespace quorvel::pdf
