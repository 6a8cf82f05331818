// One writer for the whole Library: a very large paper stored while edits and another import run, none of
// which may fail; and the batches of a large paper, which leave it 'extracting' until the last one commits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "pdf/sha256.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
using testing::outcome;

// A paper of `pages` pages of ordinary prose, as an extraction would return it.
pdf::PageExtraction syntheticPaper(int pages) {
  pdf::PageExtraction extraction;
  extraction.pageCount = pages;
  for (int page = 1; page <= pages; ++page) {
    std::string text;
    for (int line = 0; line < 12; ++line) {
      text += "Page " + std::to_string(page) + " line " + std::to_string(line) +
              " on trust calibration, automation bias and the reliance of operators on decision aids. ";
    }
    extraction.pages.push_back({page, text, pdf::sha256Hex(text)});
  }
  return extraction;
}

class WriteQueueTest : public LibraryTest {};

TEST_F(WriteQueueTest, ALongStoreNeitherFailsNorBlocksEditsAndImports) {
  const std::string large = insertPaper("Large", "/x/large.pdf", "large");
  const std::string edited = insertPaper("Edited", "/x/edited.pdf", "edited");
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(writePdf("parallel/p" + std::to_string(i) + ".pdf",
                             {"Parallel import number " + std::to_string(i) + " about trust"})
                        .string());
  }
  const pdf::PageExtraction extraction = syntheticPaper(12'000);

  std::atomic<bool> storing = true;
  std::string storeOutcome;
  std::thread store([&] {
    storeOutcome = outcome([&] { storePaperPages(db(), large, extraction); });
    storing = false;
  });
  ImportSummary imported;
  std::string importOutcome;
  std::thread importer([&] { importOutcome = outcome([&] { imported = importPdfFiles(db(), paths); }); });

  std::vector<std::string> editFailures;
  int edits = 0;
  int reads = 0;
  while (storing || edits < 20) {
    const std::string result = outcome([&] {
      addPaperNote(db(), edited, "note " + std::to_string(edits));
      toggleFavorite(db(), edited);
    });
    if (result != "ok") editFailures.push_back(result);
    ++edits;
    if (outcome([&] { listLibraryPapers(db(), 500); }) == "ok") ++reads;
  }
  store.join();
  importer.join();

  EXPECT_EQ(storeOutcome, "ok");
  EXPECT_EQ(importOutcome, "ok");
  EXPECT_TRUE(editFailures.empty()) << editFailures.front();
  EXPECT_EQ(reads, edits);
  EXPECT_EQ(imported.imported, 12);
  EXPECT_TRUE(imported.failed.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_notes WHERE paper_id = $1", {edited}), edits);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages WHERE paper_id = $1", {large}), 12'000);
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {large}), "ready");
  EXPECT_EQ(pagesFound("11999"), std::vector<std::string>{"Large#11999"});
}

TEST_F(WriteQueueTest, ALargePaperStaysExtractingUntilItsLastBatch) {
  const std::string paper = insertPaper("Large", "/x/large.pdf", "large");
  db().execute(
      "CREATE TRIGGER refuse_finish BEFORE UPDATE OF page_count ON paper_files "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const auto pages = static_cast<int>(kPagesPerTransaction * 2 + 7);
  EXPECT_EQ(outcome([&] { storePaperPages(db(), paper, syntheticPaper(pages)); }).rfind("bare: ", 0), 0u);
  // The batches before the failing one are stored; the row still says the paper is being extracted, so
  // the next start extracts it again from the beginning.
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {paper}), "extracting");
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages WHERE paper_id = $1", {paper}),
            static_cast<std::int64_t>(kPagesPerTransaction * 2));

  db().execute("DROP TRIGGER refuse_finish");
  storePaperPages(db(), paper, syntheticPaper(3));  // a smaller extraction replaces every page
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages WHERE paper_id = $1", {paper}), 3);
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {paper}), "ready");
}

}  // namespace
}  // namespace quorvel::library
