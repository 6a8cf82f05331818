// Search over pages set in TeX bitmap fonts: their ligatures reach the index spelt out, so a search for
// the word finds the page and its snippet shows the word whole, as on a page of any other font.
#include <gtest/gtest.h>

#include "app/library/import_pipeline.h"
#include "tests/library/library_fixture.h"
#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::library {
namespace {

class LostLettersSearchTest : public testing::LibraryTest {};

TEST_F(LostLettersSearchTest, LigaturesOfABitmapFontAreFoundAndShownWhole) {
  const auto bitmap = folder() / "Bitmap fonts.pdf";
  quorvel::testing::pdf::writeFile(bitmap, quorvel::testing::pdf::texBitmapFontPdf({{"The e\x1b"
                                                                                     "ect of the speci\x1c"
                                                                                     "cations, as we \x1cnd,",
                                                                                     "was su\x1e"
                                                                                     "cient."}}));
  const auto plain = writePdf("Plain font.pdf", {"The effect of the specifications was sufficient."});
  ASSERT_EQ(importPdfFiles(db(), {bitmap.string(), plain.string()}).imported, 2);

  for (const char* word : {"effect", "specifications", "find", "sufficient"}) {
    const std::vector<SearchHit> hits = searchFullText(db(), word);
    std::vector<std::string> found;
    for (const SearchHit& hit : hits) {
      found.push_back(hit.title + "#" + std::to_string(hit.pageNumber));
      if (hit.title == "Bitmap fonts") {
        EXPECT_NE(hit.snippet.find(std::string("\u2039") + word + "\u203a"), std::string::npos)
            << hit.snippet;
        EXPECT_EQ(hit.snippet.find_first_of("\x0b\x0c\x0d\x0e\x0f\x1b\x1c\x1d\x1e\x1f"), std::string::npos)
            << hit.snippet;
      }
    }
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected =
        std::string(word) == "find" ? std::vector<std::string>{"Bitmap fonts#1"}
                                    : std::vector<std::string>{"Bitmap fonts#1", "Plain font#1"};
    EXPECT_EQ(found, expected) << word;
  }
}

}  // namespace
}  // namespace quorvel::library
