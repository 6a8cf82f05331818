// Writes a set of generated edge-case and hostile PDFs into a folder: seeds for the fuzzer and extra files
// for the extraction benchmark. Usage: pdf_make_fixtures <folder>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/pdf/pdf_fixtures.h"

using namespace quorvel::testing::pdf;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pdf_make_fixtures <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  writeFile(folder / "text.pdf",
            simplePdf({textOps({"Trust in automation", "a second line"}), textOps({"page two"})}));
  writeFile(folder / "empty-pages.pdf", simplePdf({"", "", ""}));
  writeFile(folder / "cjk.pdf", simplePdf({cjkOps(U"\u4e2d\u6587\u6587\u672c\u63d0\u53d6\u6d4b")}));
  PdfSpec compressed;
  compressed.compress = true;
  compressed.pages = {{{textOps({"compressed"}), textOps({"second stream"})}}, {{}}};
  writeFile(folder / "compressed.pdf", writePdf(compressed));
  PdfSpec broken;
  broken.breakXref = true;
  broken.pages = {{{textOps({"repaired"})}}};
  writeFile(folder / "broken-xref.pdf", writePdf(broken));
  const std::string whole = simplePdf({textOps({"cut short"})});
  writeFile(folder / "truncated.pdf", whole.substr(0, whole.size() / 2));
  writeFile(folder / "header-only.pdf", "%PDF-");
  // Hostile files: work that must stay bounded whatever the file claims or draws.
  writeFile(folder / "claims-a-billion-pages.pdf", claimedPagesPdf(1'000'000'000));
  writeFile(folder / "unloadable-pages.pdf", unloadablePagesPdf(200));
  writeFile(folder / "nested-forms.pdf", nestedFormsPdf(3, 300));
  writeFile(folder / "type3-glyph-bomb.pdf", type3GlyphBombPdf(3, 300));
  writeFile(folder / "pattern-bomb.pdf", patternBombPdf(3, 300));
  writeFile(folder / "huge-declared-length.pdf", hugeDeclaredLengthPdf());
  std::cout << folder.string() << "\n";
  return 0;
}
