// Research-paper-shaped PDFs written at test time: lines of text placed where a journal or conference class
// would put them, in several sizes and weights, with raised affiliation markers, Chinese text, an info
// dictionary and an XMP packet. The truth of each generated paper is known, so tests and the benchmark can
// check what metadata reading finds.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvel::testing::pdf {

enum class Face { Sans, SansBold, Serif, SerifBold, SerifItalic };

// One line. `^{...}` inside `text` is set as a raised marker in a smaller size ("García^{1,*}"). Chinese,
// Japanese and Korean characters are set in a CID font mapped through ToUnicode; Latin-1 and a few
// typographic symbols (†, ‡, –, —, “, ”) in the standard fonts.
struct PaperLine {
  std::string text;
  double size = 10;
  double x = 72;
  double top = 100;  // distance of the baseline from the top of the page, in points
  Face face = Face::Serif;
};

struct PaperPage {
  std::vector<PaperLine> lines;
};

struct PaperPdf {
  std::vector<PaperPage> pages;
  std::map<std::string, std::string> info;  // e.g. {"Title", "..."}; values as UTF-8, written as UTF-16
  std::string xmp;                          // the packet, written uncompressed as the catalogue's /Metadata
};

// US Letter pages, 612 x 792 points.
std::string writePaperPdf(const PaperPdf& paper);

// Body text lines of one size from `top` on, `count` lines, `leading` apart, in one or two columns.
std::vector<PaperLine> bodyLines(const std::string& seed, int count, double top, double size = 10,
                                 double leading = 12, double x = 72);

}  // namespace quorvel::testing::pdf
