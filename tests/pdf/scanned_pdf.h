// Scanned papers made at test time: each page's lines are typeset with a real font (Noto Sans CJK, which
// covers Latin and Han) and drawn by MuPDF into a gray raster, which becomes the only content of a PDF page,
// as a scanner would leave it. The born-digital text is known exactly, so recognition can be checked against
// it.
#pragma once

#include <string>
#include <vector>

namespace quorvel::testing::pdf {

struct ScannedPage {
  std::vector<std::string> lines;  // UTF-8, drawn top down from the top-left margin
  double widthPt = 612;            // page size in points (Letter by default)
  double heightPt = 792;
  double fontSizePt = 14;
  int fontFace = 2;  // face of the Noto Sans CJK collection: 2 Simplified Chinese, 3 Traditional Chinese
  int rotate = 0;    // the page's /Rotate: shown (and drawn by readers) turned clockwise by this many degrees
};

// The Noto Sans CJK collection Debian installs (fonts-noto-cjk); the tests need it.
inline constexpr const char* kCjkFontPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// An image-only PDF with one page per entry, each raster at `dpi`, Flate-compressed 8-bit gray.
// Throws std::runtime_error when the font cannot be loaded or MuPDF fails.
std::string scannedPdf(const std::vector<ScannedPage>& pages, int dpi = 200);

// One page's raster alone (width, height, then width * height bytes), for the benchmark.
struct ScannedRaster {
  int width = 0;
  int height = 0;
  std::string pixels;
};
ScannedRaster drawScannedPage(const ScannedPage& page, int dpi);

}  // namespace quorvel::testing::pdf
