// The one-time mend of pages whose indexed text a reader once replaced with a poorer renderer text.
#include "app/library/page_text_repair.h"

#include <gtest/gtest.h>

#include "app/library/import_pipeline.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;

class PageTextRepairTest : public LibraryTest {
 protected:
  // Writes the page as an earlier version's reader did: new text, stamped after the extraction.
  void overwriteAsReaderDid(const std::string& paperId, int page, const std::string& text) {
    // Only the text and its stamp change, so the row looks like a real overwrite. A stamp in the
    // year 2999 is later than the import whatever the clock of the machine says.
    db().execute(
        "UPDATE paper_pages SET text_content = $1, extracted_at = '2999-01-01T00:00:00.000Z' "
        "WHERE paper_id = $2 AND page_number = $3",
        {text, paperId, page});
  }
  // Works because these imported papers are titled after their file name without the extension:
  // "Lost.pdf" becomes "Lost".
  std::string paperOf(const std::string& title) {
    return scalar("SELECT id FROM papers WHERE title = $1", {title}).get<std::string>();
  }
};

TEST_F(PageTextRepairTest, RestoresOnlyPagesThatLostTextAndRunsOnce) {
  // Three pages cover three outcomes: one that loses text, one that gains text and one left as
  // imported.
  const auto pdf = writePdf(
      "Lost.pdf", {"Trust calibration in automated decision aids", "Second page text", "Third page words"});
  ASSERT_EQ(importPdfFiles(db(), {pdf.string()}).imported, 1);
  const std::string paper = paperOf("Lost");
  // No start_offset is given, so the value checked at the end must have been filled in by the
  // repair.
  db().execute(
      "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number, snippet) "
      "VALUES ('e1', $1, 'f', 'c', 1, 'automated decision')",
      {paper});
  overwriteAsReaderDid(paper, 1, "T      c         ");                                // glyphs lost
  overwriteAsReaderDid(paper, 2, "Second page text, with the reader's extra words");  // richer: stays
  const auto changed = writePdf("Changed.pdf", {"Original words on the page"});
  ASSERT_EQ(importPdfFiles(db(), {changed.string()}).imported, 1);
  overwriteAsReaderDid(paperOf("Changed"), 1, "O");
  // The file no longer holds what was imported, so text read from it now would belong to another
  // version. The repair has to skip this paper and leave even its damaged "O" alone.
  writePdf("Changed.pdf", {"Edited after import"});

  const PageTextRepair first = repairCapturedPageText(db());
  EXPECT_FALSE(first.alreadyDone);
  // Both papers are looked at, Changed is skipped, and of Lost's three pages only page 1 is
  // restored.
  EXPECT_EQ(first.papersChecked, 2u);
  EXPECT_EQ(first.papersSkipped, 1u);
  EXPECT_EQ(first.pagesRestored, 1u);
  EXPECT_EQ(readPageText(db(), paper, 1), "Trust calibration in automated decision aids");
  EXPECT_EQ(readPageText(db(), paper, 2), "Second page text, with the reader's extra words");
  EXPECT_EQ(readPageText(db(), paper, 3), "Third page words");
  EXPECT_EQ(readPageText(db(), paperOf("Changed"), 1), "O");
  // The search index must follow the restored text, not just the stored page.
  EXPECT_EQ(pagesFound("automated"), std::vector<std::string>{"Lost#1"});
  // The snippet begins after "Trust calibration in ", which is 5 + 1 + 11 + 1 + 2 + 1 = 21
  // characters, counted from zero.
  EXPECT_EQ(scalar("SELECT start_offset FROM evidence_items WHERE id = 'e1'"), 21);

  // Damages the page again to show that the second call does no work at all: the flag is set and
  // "T" stays.
  overwriteAsReaderDid(paper, 1, "T");
  EXPECT_TRUE(repairCapturedPageText(db()).alreadyDone);
  EXPECT_EQ(readPageText(db(), paper, 1), "T");
}

TEST_F(PageTextRepairTest, CancelledRunIsNotRecorded) {
  const auto pdf = writePdf("Lost.pdf", {"Trust calibration in automated decision aids"});
  ASSERT_EQ(importPdfFiles(db(), {pdf.string()}).imported, 1);
  overwriteAsReaderDid(paperOf("Lost"), 1, "T");
  CancelFlag cancel;
  // The flag is raised before the call, so the run stops with Cancelled instead of finishing.
  cancel.cancel();
  EXPECT_THROW(repairCapturedPageText(db(), &cancel), Cancelled);
  // This call is also the real repair. Had the cancelled run been recorded as done, it would
  // return early and the page would stay "T".
  EXPECT_FALSE(repairCapturedPageText(db()).alreadyDone);
  EXPECT_EQ(readPageText(db(), paperOf("Lost"), 1), "Trust calibration in automated decision aids");
}

}  // namespace
}  // namespace quorvel::library
