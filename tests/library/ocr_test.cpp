// Text recognition of scanned papers on real image-only PDFs: what search finds afterwards, the statuses and
// events on the way, cancelling, retrying, resuming after a stop, and the bounds that keep a page from
// holding a worker.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/library/file_upkeep.h"
#include "app/library/import_pipeline.h"
#include "app/library/ocr_queue.h"
#include "app/library/paper_ocr.h"
#include "bridge/worker_pool.h"
#include "db/settings.h"
#include "pdf/ocr_engine.h"
#include "pdf/page_ocr.h"
#include "tests/library/library_fixture.h"
#include "tests/pdf/scanned_pdf.h"

namespace quorvel::library {
namespace {

using quorvel::testing::pdf::ScannedPage;
using quorvel::testing::pdf::scannedPdf;
using quorvel::testing::pdf::writeFile;

// Small pages keep recognition quick: one line on a 6 x 1.5 inch page.
ScannedPage smallPage(std::vector<std::string> lines, int fontFace = 2) {
  return ScannedPage{std::move(lines), 432, 108, 16, fontFace};
}

const ScannedPage kEnglishPage = smallPage({"Quantum annealing improves folding estimates"});
const ScannedPage kSimplifiedPage = smallPage({"光学字符识别让扫描论文可以搜索"});
const ScannedPage kTraditionalPage = smallPage({"光學字元辨識可以把印刷頁面變成文字。"}, 3);

// Records every progress report, in order.
class Reports {
 public:
  OcrQueue::ProgressCallback callback() {
    return [this](const OcrProgress& progress) {
      std::lock_guard lock(mutex_);
      all_.push_back(progress);
      if (onReport_) onReport_(progress);
    };
  }
  void onReport(std::function<void(const OcrProgress&)> action) { onReport_ = std::move(action); }
  std::vector<OcrProgress> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::vector<OcrProgress> all_;
  std::function<void(const OcrProgress&)> onReport_;
};

class OcrTest : public testing::LibraryTest {
 public:
  // Imports an image-only PDF of `pages` and returns its paper id.
  std::string importScanned(const std::string& name, const std::vector<ScannedPage>& pages) {
    const auto path = folder() / name;
    writeFile(path, scannedPdf(pages));
    const ImportSummary summary = importPdfFiles(db(), {path.string()});
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.ocrRequired, 1);
    return scalar("SELECT paper_id FROM paper_files WHERE path = $1", {path.string()}).get<std::string>();
  }

  std::string fileColumn(const std::string& paperId, const std::string& column) {
    const db::Json value = scalar("SELECT " + column + " FROM paper_files WHERE paper_id = $1", {paperId});
    return value.is_string() ? value.get<std::string>() : std::string();
  }

  // Starts a queue on a pool of two threads, claims every waiting paper and waits until it is done.
  void recognizeAll(OcrQueue& queue, std::size_t parallelPages = 2) {
    queue.start([this](std::function<void(bool)> job) { pool_.submit(std::move(job)); }, parallelPages);
    queue.queueAwaitingPapers();
    queue.waitUntilIdle();
  }

  bridge::WorkerPool& pool() { return pool_; }

 private:
  bridge::WorkerPool pool_{2};
};

TEST_F(OcrTest, ScannedPagesInEnglishAndChineseBecomeSearchable) {
  const std::string paperId = importScanned("scan.pdf", {kEnglishPage, kSimplifiedPage, kTraditionalPage});
  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "required");
  EXPECT_TRUE(pagesFound("annealing").empty());

  Reports reports;
  CancelFlag stop;
  OcrQueue queue(db(), stop, reports.callback());
  recognizeAll(queue);

  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  EXPECT_EQ(fileColumn(paperId, "extraction_status"), "ready");
  EXPECT_EQ(fileColumn(paperId, "extraction_error"), "");
  EXPECT_EQ(pagesFound("annealing"), std::vector<std::string>{"scan#1"});
  EXPECT_EQ(pagesFound("字符识别"), std::vector<std::string>{"scan#2"});
  EXPECT_EQ(pagesFound("印刷頁面"), std::vector<std::string>{"scan#3"});

  // One report when the paper starts, one per page, and the outcome.
  const std::vector<OcrProgress> all = reports.all();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().ocrStatus, "running");
  EXPECT_EQ(all.front().pagesTotal, 3);
  std::vector<int> pages;
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(all[i].ocrStatus, "running");
    EXPECT_EQ(all[i].pagesDone, static_cast<int>(i));
    pages.push_back(all[i].pageNumber);
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(all.back().ocrStatus, "complete");
  EXPECT_EQ(all.back().pagesDone, 3);
}

TEST_F(OcrTest, PagesThatHadTextKeepTheirRowsAndText) {
  const std::string paperId = importScanned("mixed.pdf", {kEnglishPage, kEnglishPage});
  // As if page 1 had come with a text layer: it keeps its row, id and text.
  const db::Json firstPage =
      scalar("SELECT id FROM paper_pages WHERE paper_id = $1 AND page_number = 1", {paperId});
  db().execute("UPDATE paper_pages SET text_content = $1 WHERE id = $2",
               {"A born-digital first page of text.", firstPage});

  CancelFlag stop;
  OcrQueue queue(db(), stop, nullptr);
  recognizeAll(queue);

  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  EXPECT_EQ(scalar("SELECT text_content FROM paper_pages WHERE id = $1", {firstPage}),
            "A born-digital first page of text.");
  EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id = $1", {paperId}), 2);
  EXPECT_EQ(pagesFound("annealing"), std::vector<std::string>{"mixed#2"});
}

// Engines stay loaded while pages keep coming and are released once recognition has been idle long enough.
TEST_F(OcrTest, EnginesAreReleasedOnceRecognitionIsIdle) {
  importScanned("scan.pdf", {kEnglishPage, kEnglishPage});
  CancelFlag stop;
  OcrQueue queue(db(), stop, nullptr);
  queue.setEngineIdleRelease(std::chrono::hours(1));
  recognizeAll(queue);
  EXPECT_GE(queue.loadedEngines(), 1u);
  EXPECT_LE(queue.loadedEngines(), 2u);  // one per parallel page at most

  queue.setEngineIdleRelease(std::chrono::milliseconds(0));
  for (int i = 0; i < 3000 && queue.loadedEngines() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a bounded wait, not a measurement
  }
  EXPECT_EQ(queue.loadedEngines(), 0u);
}

TEST_F(OcrTest, CancelledPaperFailsUntilRetried) {
  const std::string paperId = importScanned("cancel.pdf", {kEnglishPage, kEnglishPage, kEnglishPage});
  Reports reports;
  CancelFlag stop;
  OcrQueue queue(db(), stop, reports.callback());
  reports.onReport([&queue](const OcrProgress& progress) {
    if (progress.ocrStatus == "running" && progress.pageNumber == 0) queue.cancel(progress.paperId);
  });
  recognizeAll(queue);

  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "failed");
  EXPECT_EQ(fileColumn(paperId, "extraction_status"), "ocr_required");
  EXPECT_EQ(fileColumn(paperId, "extraction_error"), kOcrCancelledMessage);
  EXPECT_EQ(reports.all().back().ocrStatus, "failed");
  EXPECT_TRUE(pagesFound("annealing").empty());
  // A failed paper is not claimed again on its own.
  EXPECT_EQ(queue.queueAwaitingPapers(), 0u);

  reports.onReport(nullptr);
  retryPaperOcr(db(), paperId);
  queue.enqueue(paperId);
  queue.waitUntilIdle();
  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  EXPECT_EQ(pagesFound("annealing").size(), 3u);
  EXPECT_EQ(testing::outcome([&] { retryPaperOcr(db(), paperId); }),
            "This paper has no failed text recognition to retry.");
}

TEST_F(OcrTest, StopLeavesThePaperPendingAndTheNextStartFinishesIt) {
  const std::string paperId = importScanned("resume.pdf", {kEnglishPage, kSimplifiedPage});
  {
    Reports reports;
    CancelFlag stop;
    OcrQueue queue(db(), stop, reports.callback());
    // The program stops once the first page has been read, before anything was stored.
    reports.onReport([&stop](const OcrProgress& progress) {
      if (progress.ocrStatus == "running" && progress.pageNumber != 0) stop.cancel();
    });
    recognizeAll(queue, 1);
    queue.close();
    EXPECT_NE(reports.all().back().ocrStatus, "complete");
  }
  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "pending");
  EXPECT_TRUE(pagesFound("annealing").empty());

  CancelFlag stop;
  OcrQueue queue(db(), stop, nullptr);
  recognizeAll(queue);
  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  EXPECT_EQ(pagesFound("annealing"), std::vector<std::string>{"resume#1"});
  EXPECT_EQ(pagesFound("扫描论文"), std::vector<std::string>{"resume#2"});
}

TEST_F(OcrTest, FailuresAreRecordedOnTheFileRow) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    pdf::PageOcrLimits limits;
    const char* error;  // the start of the stored extraction error
  };
  pdf::PageOcrLimits tooSlow;
  tooSlow.recognizeTime = std::chrono::milliseconds(1);
  const Case cases[] = {
      {"file changed since import",
       [](const std::filesystem::path& path) { writeFile(path, scannedPdf({kSimplifiedPage})); },
       {},
       pdf::kExtractChangedMessage},
      {"file gone", [](const std::filesystem::path& path) { std::filesystem::remove(path); }, {}, ""},
      {"recognition over its time", [](const std::filesystem::path&) {}, tooSlow,
       "Page 1: Recognising the text of this page took too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".pdf";
    const std::string paperId = importScanned(name, {smallPage({std::string("Case ") + c.name})});
    c.spoil(folder() / name);
    CancelFlag stop;
    OcrQueue queue(db(), stop, nullptr, c.limits);
    recognizeAll(queue);
    EXPECT_EQ(fileColumn(paperId, "ocr_status"), "failed");
    EXPECT_EQ(fileColumn(paperId, "extraction_status"), "ocr_required");
    const std::string error = fileColumn(paperId, "extraction_error");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// The Library changing under a recognition in progress: the change is made as the first page has been read
// and before anything is stored. A removed paper gets no pages back (and no row of another paper gets its
// text); a relink to a copy with the same fingerprint keeps the recognition, whose pages are still the
// file's.
TEST_F(OcrTest, RemovingOrRelinkingAPaperWhileItIsRecognisedWritesNoStalePages) {
  struct Case {
    const char* name;
    std::function<void(OcrTest&, const std::string& paperId, const std::filesystem::path& file)> change;
    bool paperRemains;
    const char* ocrStatus;  // of the paper afterwards, when it remains
    std::size_t pagesFoundAfter;
  };
  const Case cases[] = {
      {"removed, PDF kept",
       [](OcrTest& test, const std::string& paperId, const std::filesystem::path&) {
         removePaper(test.db(), paperId, false);
       },
       false, "", 0},
      {"removed, then the same PDF imported again",
       [](OcrTest& test, const std::string& paperId, const std::filesystem::path& file) {
         removePaper(test.db(), paperId, false);
         EXPECT_EQ(importPdfFiles(test.db(), {file.string()}).imported, 1);
       },
       false, "", 0},
      {"relinked to a copy of the same PDF",
       [](OcrTest& test, const std::string& paperId, const std::filesystem::path& file) {
         const auto copy = test.folder() / ("moved-" + file.filename().string());
         std::filesystem::copy_file(file, copy);
         relinkPaperFile(test.db(), paperId, copy.string());
       },
       true, "complete", 3},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A word of each round's own, so a page left over from an earlier round is never counted.
    const std::string word = std::string("Zeolite") + static_cast<char>('a' + round);
    const std::string name = "changed-" + std::to_string(round++) + ".pdf";
    const ScannedPage page = smallPage({word + " catalysis under pressure"});
    const std::string paperId = importScanned(name, {page, page, page});

    Reports reports;
    CancelFlag stop;
    OcrQueue queue(db(), stop, reports.callback());
    std::once_flag changed;
    reports.onReport([&](const OcrProgress& progress) {
      if (progress.paperId == paperId && progress.ocrStatus == "running" && progress.pageNumber != 0) {
        std::call_once(changed, [&] { c.change(*this, paperId, folder() / name); });
      }
    });
    // One page at a time, so the change lands before the last page is read.
    queue.start([this](std::function<void(bool)> job) { pool().submit(std::move(job)); }, 1);
    queue.queueAwaitingPapers();
    queue.waitUntilIdle();
    reports.onReport(nullptr);

    EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id = $1", {paperId}), c.paperRemains ? 3 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM papers WHERE id = $1", {paperId}), c.paperRemains ? 1 : 0);
    if (c.paperRemains) {
      EXPECT_EQ(fileColumn(paperId, "ocr_status"), c.ocrStatus);
    }
    // No page anywhere holds the recognised text unless the paper remained: a re-imported copy is a new
    // paper still waiting for its own recognition.
    EXPECT_EQ(pagesFound(word).size(), c.pagesFoundAfter);
    EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id NOT IN (SELECT id FROM papers)"), 0);
    // The full-text index holds exactly the pages there are.
    EXPECT_NO_THROW(db().execute("INSERT INTO paper_text_fts (paper_text_fts) VALUES ('integrity-check')"));
  }
}

TEST(OcrLanguages, SettingIsReadThroughKnownModelsOnly) {
  struct Case {
    const char* stored;  // JSON text of the setting, or null for none
    const char* uiLanguage;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> englishFirst = db::defaultOcrLanguages("en");
  const Case cases[] = {
      {nullptr, "en", englishFirst},        {nullptr, "zh-Hant", db::defaultOcrLanguages("zh-Hant")},
      {R"("eng")", "en", {"eng"}},          {R"("chi_tra+eng")", "en", {"chi_tra", "eng"}},
      {R"("eng+eng")", "en", englishFirst}, {R"("eng+../../tmp/x")", "en", englishFirst},
      {R"("")", "en", englishFirst},        {R"(["eng"])", "en", englishFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    quorvel::testing::pdf::TempFolder folder;
    const auto database = db::Database::open(folder / "quorvel.db");
    db::writeSetting(*database, "ui_language", c.uiLanguage);
    if (c.stored) {
      database->execute("INSERT INTO app_settings (key, value_json) VALUES ('ocr_languages', $1)",
                        {c.stored});
    }
    EXPECT_EQ(db::readOcrLanguages(*database), c.expected);
  }
  EXPECT_EQ(englishFirst.front(), "eng");
  EXPECT_EQ(db::defaultOcrLanguages("zh-Hans").front(), "chi_sim");
}

TEST(OcrText, SpacesBetweenChineseCharactersAreDropped) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"光 学 字 符", "光学字符"},          {"中文  和 English words", "中文和 English words"},
      {"English 中文", "English 中文"},     {"中文 English", "中文 English"},
      {"第一行\n第二行", "第一行\n第二行"}, {"全角，标点 。", "全角，标点。"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf::joinCjkRuns(c.input), c.expected) << c.input;
}

TEST(OcrRender, PageSizeIsBoundedWhateverThePageDeclares) {
  struct Case {
    const char* name;
    double widthPt;
    double heightPt;
    int expectedDpi;  // at most
  };
  const Case cases[] = {
      {"letter at full resolution", 612, 792, 300},
      {"a poster is drawn at a lower resolution", 14400, 14400, 60},
      {"a long strip is held to the longest side", 200, 14400, 60},
  };
  pdf::PageOcrLimits limits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = quorvel::testing::pdf::rawPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(c.widthPt) + " " +
             std::to_string(c.heightPt) + "] >>"});
    const pdf::GrayImage image = pdf::renderPdfPageForOcr(bytes, 1, limits);
    EXPECT_LE(static_cast<std::size_t>(image.width) * image.height, limits.size.maxPixels);
    EXPECT_LE(std::max(image.width, image.height), limits.size.maxSide);
    EXPECT_LE(image.dpi, c.expectedDpi);
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
  }
}

}  // namespace
}  // namespace quorvel::library
