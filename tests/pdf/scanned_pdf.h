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
  // An invisible text layer over the image whose glyphs carry no Unicode (a Type 3 font with unreadable
  // glyph names), as converters that lose the fonts' maps leave it: its text is all U+FFFD.
  bool unmappedTextLayer = false;
  // Above 0, the raster is stored as a JPEG of this quality (DCTDecode), as most scanners save pages.
  int jpegQuality = 0;
};

// A dozen lines of body text in each language, enough for orientation and script detection to tell.
inline const std::vector<std::string> kEnglishBodyLines = {
    "Researchers keep scanned copies of older papers that",
    "were never published in digital form. Recognition turns",
    "the printed page back into text that can be searched",
    "and quoted. Accuracy depends on resolution, contrast,",
    "font shape and the language model used. Every sample",
    "was measured three times with independent reagents and",
    "the temperature remained stable during the procedure.",
    "Participants completed the questionnaire before and",
    "after the intervention, without any time pressure, and",
    "further work should examine whether the effect holds",
    "across different populations. The appendix lists every",
    "instrument, its calibration history and its software.",
};
inline const std::vector<std::string> kSimplifiedBodyLines = {
    "研究人员常常保存一些从未以数字形式出版的旧论", "文扫描件。光学字符识别可以把印刷页面重新变成",
    "能够搜索和引用的文字。识别的准确度取决于分辨", "率、对比度、字体形状以及所用的语言模型。每个",
    "实验都用独立样本重复了三次，温度在整个过程中", "保持稳定。参与者在干预前后分别填写了问卷，没",
    "有时间压力。进一步的工作应当检验这种效应在不", "同人群和环境中是否依然存在。附录列出了每一台",
    "仪器及其校准记录和所用软件的版本。引用页面上", "的证据必须指向确切的字符，因此页面文字必须忠",
    "实可靠。引文网络显示一个想法传播得有多快。",
};
inline const std::vector<std::string> kTraditionalBodyLines = {
    "研究人員常常保存一些從未以數位形式出版的舊論", "文掃描檔。光學字元辨識可以把印刷頁面重新變成",
    "能夠搜尋和引用的文字。辨識的準確度取決於解析", "度、對比度、字體形狀以及所用的語言模型。每個",
    "實驗都用獨立樣本重複了三次，溫度在整個過程中", "保持穩定。參與者在介入前後分別填寫了問卷，沒",
    "有時間壓力。進一步的工作應當檢驗這種效應在不", "同人群和環境中是否依然存在。附錄列出了每一臺",
    "儀器及其校準記錄和所用軟體的版本。引用頁面上", "的證據必須指向確切的字元，因此頁面文字必須忠",
    "實可靠。引文網路顯示一個想法傳播得有多快。",
};

// Prose for a page of small type, repeated to fill it.
inline const std::vector<std::string> kSmallTypeLines = {
    "Abstract. We report measurements of thermal conductivity in layered",
    "crystals grown by chemical vapour transport at several temperatures.",
    "The samples were cleaved along their basal planes and mounted on a",
    "sapphire holder with silver paste, then cooled in a closed cycle",
    "cryostat. Heat flowed through a resistive heater glued to one end",
    "while two calibrated thermometers recorded the gradient. Below forty",
    "kelvin the conductivity followed a cubic law, as expected when phonons",
    "scatter mainly at the boundaries of the crystal. Above that range the",
    "curve bent downwards, which we attribute to umklapp processes becoming",
    "frequent. Impurities introduced during growth lowered the peak value",
    "by a third and moved it towards higher temperatures. A simple model",
    "with three scattering rates describes every sample within the error of",
    "the measurement. The fitted boundary length agrees with the thickness",
    "measured by optical microscopy, while the point defect term scales with",
    "the concentration of dopants found by mass spectrometry. Magnetic fields",
    "up to nine tesla changed nothing beyond the noise, so electrons carry a",
    "negligible share of the heat in these materials. We discuss how stacking",
    "faults, visible in transmission electron micrographs, could explain the",
    "small anisotropy between the two directions within the planes. Further",
    "experiments on thinner flakes should reveal whether the boundary term",
    "keeps growing once the thickness approaches the mean free path of the",
    "dominant phonons. Acknowledgements go to the workshop, which built the",
    "sample holders, and to the funding agency, which supported the project",
    "through a grant for young investigators. Data and scripts are available",
    "from the authors on request, together with the raw thermometer logs.",
};

// A full page of small type: 6 pt on Letter, where detection takes a page turned a quarter for one turned
// the other way round.
inline ScannedPage smallTypePage(int rotate) {
  std::vector<std::string> lines;
  while (lines.size() < 74) lines.push_back(kSmallTypeLines[lines.size() % kSmallTypeLines.size()]);
  return ScannedPage{std::move(lines), 612, 792, 6, 2, rotate};
}

// A Chinese document's opening pages as scanned to JPEG: large type, a few lines each.
inline std::vector<ScannedPage> chineseCoverPages() {
  std::vector<ScannedPage> pages = {
      {{"", "", "扫描文献的文字识别", "", "", "王晓明 著", "", "", "北京大学出版社"}, 612, 792, 24, 2},
      {{"", "", "古籍文献整理研究", "", "", "", "二〇二三年六月"}, 612, 792, 24, 2},
  };
  for (ScannedPage& page : pages) page.jpegQuality = 75;
  return pages;
}

// The same opening pages in Traditional type.
inline std::vector<ScannedPage> traditionalCoverPages() {
  std::vector<ScannedPage> pages = {
      {{"", "", "掃描文獻的文字識別", "", "", "王曉明 著", "", "", "北京大學出版社"}, 612, 792, 24, 3},
      {{"", "", "古籍文獻整理研究", "", "", "", "二〇二三年六月"}, 612, 792, 24, 3},
  };
  for (ScannedPage& page : pages) page.jpegQuality = 75;
  return pages;
}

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
