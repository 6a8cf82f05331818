// Text recognition of scanned papers on real image-only PDFs: what search finds afterwards, the statuses and
// events on the way, cancelling, retrying, resuming after a stop, and the bounds that keep a page from
// holding a worker.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/library/file_upkeep.h"
#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/recognition/ocr_queue.h"
#include "app/recognition/paper_ocr.h"
#include "bridge/worker_pool.h"
#include "common/utf8.h"
#include "db/settings.h"
#include "pdf/ocr_engine.h"
#include "pdf/page_ocr.h"
#include "tests/library/library_fixture.h"
#include "tests/pdf/scanned_pdf.h"

namespace quorvel::library {
namespace {

using quorvel::testing::pdf::chineseCoverPages;
using quorvel::testing::pdf::kEnglishBodyLines;
using quorvel::testing::pdf::kSimplifiedBodyLines;
using quorvel::testing::pdf::kTraditionalBodyLines;
using quorvel::testing::pdf::ScannedPage;
using quorvel::testing::pdf::scannedPdf;
using quorvel::testing::pdf::smallTypePage;
using quorvel::testing::pdf::writeFile;

const std::filesystem::path kRecognizer = QUORVEL_RECOGNIZER_PROGRAM;

// Small pages keep recognition quick: one line on a 6 x 1.5 inch page.
ScannedPage smallPage(std::vector<std::string> lines, int fontFace = 2) {
  return ScannedPage{std::move(lines), 432, 108, 16, fontFace};
}

const ScannedPage kEnglishPage = smallPage({"Quantum annealing improves folding estimates"});
const ScannedPage kSimplifiedPage = smallPage({"光学字符识别让扫描论文可以搜索"});
const ScannedPage kTraditionalPage = smallPage({"光學字元辨識可以把印刷頁面變成文字。"}, 3);

// Pages shaped like a paper's: a dozen lines of body text, enough for orientation and script detection.
ScannedPage bodyPage(std::vector<std::string> lines, int fontFace, int rotate) {
  return ScannedPage{std::move(lines), 432, 324, 12, fontFace, rotate};
}

// What `tesseract -l eng --psm 1` reads on the upright raster of `page` at `dpi`, or nullopt when the
// command is not installed.
std::optional<std::string> commandLineReading(const ScannedPage& page, int dpi,
                                              const std::filesystem::path& folder) {
  if (std::system("command -v tesseract >/dev/null 2>&1") != 0) return std::nullopt;
  const quorvel::testing::pdf::ScannedRaster raster = quorvel::testing::pdf::drawScannedPage(page, dpi);
  const std::filesystem::path image = folder / "upright.pgm";
  writeFile(image, "P5\n" + std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n255\n" +
                       raster.pixels);
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + image.string() +
                              "' stdout -l eng --psm 1 --dpi " + std::to_string(dpi) + " 2>/dev/null";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  if (pclose(pipe) != 0) return std::nullopt;
  return text;
}

// The share of the expected units found again: English words of four letters or more, or pairs of adjacent
// Han characters, each counted as often as it occurs.
double recall(const std::string& expected, const std::string& seen, bool han) {
  const auto units = [han](const std::string& text) {
    std::map<std::u32string, int> bag;
    const std::u32string codes = decodeUtf8(text) + U" ";
    if (han) {
      const auto isHan = [](char32_t c) { return c >= 0x3400 && c <= 0x9FFF; };
      for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
        if (isHan(codes[i]) && isHan(codes[i + 1])) ++bag[codes.substr(i, 2)];
      }
      return bag;
    }
    std::u32string word;
    for (char32_t c : codes) {
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
        word.push_back(c | 0x20);
      } else {
        if (word.size() >= 4) ++bag[word];
        word.clear();
      }
    }
    return bag;
  };
  const auto truth = units(expected);
  const auto found = units(seen);
  int total = 0;
  int hits = 0;
  for (const auto& [unit, count] : truth) {
    total += count;
    const auto hit = found.find(unit);
    if (hit != found.end()) hits += std::min(count, hit->second);
  }
  return total == 0 ? 0 : static_cast<double>(hits) / total;
}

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

  LibraryPaper findPaper(const std::string& paperId) {
    for (LibraryPaper& paper : listLibraryPapers(db())) {
      if (paper.id == paperId) return paper;
    }
    ADD_FAILURE() << "no paper " << paperId;
    return {};
  }

 private:
  bridge::WorkerPool pool_{2};
};

TEST_F(OcrTest, ScannedPagesInEnglishAndChineseBecomeSearchable) {
  const std::string paperId = importScanned("scan.pdf", {kEnglishPage, kSimplifiedPage, kTraditionalPage});
  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "required");
  EXPECT_TRUE(pagesFound("annealing").empty());

  Reports reports;
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, reports.callback());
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

// Papers of one page each keep every job busy: the next paper is taken up while the one before is still
// being read, instead of after it, and each ends complete with its one report per page.
TEST_F(OcrTest, ShortPapersAreReadSeveralAtOnce) {
  const std::vector<std::string> papers = {importScanned("one.pdf", {kEnglishPage}),
                                           importScanned("two.pdf", {kSimplifiedPage}),
                                           importScanned("three.pdf", {kTraditionalPage})};
  Reports reports;
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, reports.callback());
  recognizeAll(queue, 2);

  std::map<std::string, std::size_t> started;
  std::map<std::string, std::size_t> ended;
  const std::vector<OcrProgress> all = reports.all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].ocrStatus == "running" && all[i].pageNumber == 0) started.emplace(all[i].paperId, i);
    if (all[i].ocrStatus != "running") ended.emplace(all[i].paperId, i);
  }
  bool overlapped = false;
  for (const std::string& paperId : papers) {
    EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
    ASSERT_TRUE(started.contains(paperId) && ended.contains(paperId));
    for (const std::string& other : papers) {
      if (other != paperId && started.at(other) > started.at(paperId) &&
          started.at(other) < ended.at(paperId))
        overlapped = true;
    }
  }
  EXPECT_TRUE(overlapped) << "every paper waited for the one before it to end";
  EXPECT_EQ(all.size(), 3u * 3u);  // a start, the page and the outcome of each
}

TEST_F(OcrTest, PagesThatHadTextKeepTheirRowsAndText) {
  const std::string paperId = importScanned("mixed.pdf", {kEnglishPage, kEnglishPage});
  // As if page 1 had come with a text layer: it keeps its row, id and text.
  const db::Json firstPage =
      scalar("SELECT id FROM paper_pages WHERE paper_id = $1 AND page_number = 1", {paperId});
  db().execute("UPDATE paper_pages SET text_content = $1 WHERE id = $2",
               {"A born-digital first page of text.", firstPage});

  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
  recognizeAll(queue);

  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  EXPECT_EQ(scalar("SELECT text_content FROM paper_pages WHERE id = $1", {firstPage}),
            "A born-digital first page of text.");
  EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id = $1", {paperId}), 2);
  EXPECT_EQ(pagesFound("annealing"), std::vector<std::string>{"mixed#2"});
}

// A text layer of glyphs without Unicode tells nothing: the page is recognised like a scan, and what is
// read replaces the unmapped characters.
TEST_F(OcrTest, APageWhoseTextLayerSaysNothingIsRecognisedLikeAScan) {
  ScannedPage page = kEnglishPage;
  page.unmappedTextLayer = true;
  const std::string paperId = importScanned("silent.pdf", {page});
  const std::string before = scalar("SELECT text_content FROM paper_pages WHERE paper_id = $1", {paperId});
  EXPECT_NE(before.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(fileColumn(paperId, "extraction_status"), "ocr_required");

  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
  recognizeAll(queue);

  EXPECT_EQ(fileColumn(paperId, "ocr_status"), "complete");
  const std::string after = scalar("SELECT text_content FROM paper_pages WHERE paper_id = $1", {paperId});
  EXPECT_EQ(after.find("\xEF\xBF\xBD"), std::string::npos) << after;
  EXPECT_EQ(pagesFound("annealing"), std::vector<std::string>{"silent#1"});
}

// Each page is detected, turned upright and read with its own script's model, whichever way it lies and
// whatever the interface language; the stored readings say how.
class TurnedPagesTest : public OcrTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TurnedPagesTest, AreReadUprightWithTheModelOfTheirScript) {
  struct Script {
    const char* name;
    const std::vector<std::string>* lines;
    int fontFace;
    bool han;
    const char* detected;  // the script stored for the page
    const char* model;     // the one model that reads it
    const char* phrase;    // found by search on every page of the script
  };
  const Script scripts[] = {
      {"English", &kEnglishBodyLines, 2, false, "Latin", "eng", "independent reagents"},
      {"Simplified", &kSimplifiedBodyLines, 2, true, "Han", "chi_sim", "印刷页面"},
      {"Traditional", &kTraditionalBodyLines, 3, true, "Han", "chi_tra", "印刷頁面"},
  };
  const int turns[] = {0, 90, 180, 270};
  {
    const std::string uiLanguage = GetParam();
    db::writeSetting(db(), "ui_language", uiLanguage);
    std::vector<ScannedPage> pages;
    for (const Script& script : scripts) {
      for (int turn : turns) pages.push_back(bodyPage(*script.lines, script.fontFace, turn));
    }
    // Last, small type turned a quarter, read against the command line on the same page upright.
    const ScannedPage smallType = smallTypePage(90);
    pages.push_back(smallType);
    const std::optional<std::string> commandLine = commandLineReading(smallType, 200, folder().path());
    // Titles come from file names, so the name is one word.
    const std::string name = uiLanguage == "en" ? "scansEnglish" : "scansChinese";
    const std::string paperId = importScanned(name + ".pdf", pages);
    CancelFlag stop;
    OcrQueue queue(db(), stop, kRecognizer, nullptr);
    recognizeAll(queue);
    ASSERT_EQ(fileColumn(paperId, "ocr_status"), "complete");

    const db::Json readings = db::Json::parse(fileColumn(paperId, "ocr_pages_json"));
    ASSERT_EQ(readings.size(), pages.size()) << fileColumn(paperId, "extraction_error");
    for (std::size_t s = 0; s < std::size(scripts); ++s) {
      const Script& script = scripts[s];
      std::string expected;
      for (const std::string& line : *script.lines) expected += line + "\n";
      for (std::size_t t = 0; t < std::size(turns); ++t) {
        const int pageNumber = static_cast<int>(s * std::size(turns) + t + 1);
        SCOPED_TRACE(std::string(script.name) + " turned " + std::to_string(turns[t]));
        const db::Json& reading = readings.at(static_cast<std::size_t>(pageNumber - 1));
        SCOPED_TRACE(reading.dump());
        EXPECT_EQ(reading.at("page"), pageNumber);
        EXPECT_EQ(reading.at("turnedBy"), turns[t]);
        EXPECT_EQ(reading.at("script"), script.detected);
        EXPECT_EQ(reading.at("models"), script.model);
        const db::Json text =
            scalar("SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2",
                   {paperId, pageNumber});
        EXPECT_GE(recall(expected, text.get<std::string>(), script.han), 0.9) << text.get<std::string>();
      }
      // A Chinese phrase finds the pages of both Chinese scripts: the index reads them as one.
      std::vector<std::string> expectedHits;
      for (std::size_t other = 0; other < std::size(scripts); ++other) {
        if (other != s && !(script.han && scripts[other].han)) continue;
        for (std::size_t t = 0; t < std::size(turns); ++t)
          expectedHits.push_back(name + "#" + std::to_string(other * std::size(turns) + t + 1));
      }
      std::vector<std::string> hits;
      for (const std::string& hit : pagesFound(script.phrase)) {
        if (hit.rfind(name + "#", 0) == 0) hits.push_back(hit);
      }
      std::sort(hits.begin(), hits.end());
      std::sort(expectedHits.begin(), expectedHits.end());
      EXPECT_EQ(hits, expectedHits) << script.phrase;
    }
    // The drawer's summary of the same readings.
    const LibraryPaper paper = findPaper(paperId);
    ASSERT_TRUE(paper.ocrReading.has_value());
    EXPECT_EQ(paper.ocrReading->pages, 13);
    EXPECT_EQ(paper.ocrReading->turned, 10);
    EXPECT_EQ(paper.ocrReading->scripts, (std::vector<std::string>{"Han", "Latin"}));

    const int smallTypeNumber = static_cast<int>(pages.size());
    const db::Json& reading = readings.at(pages.size() - 1);
    SCOPED_TRACE(reading.dump());
    EXPECT_EQ(reading.at("turnedBy"), 90);
    EXPECT_EQ(reading.at("script"), "Latin");
    std::string expected;
    for (const std::string& line : smallType.lines) expected += line + "\n";
    const std::string text =
        scalar("SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2",
               {paperId, smallTypeNumber})
            .get<std::string>();
    if (!commandLine) GTEST_SKIP() << "tesseract is not installed: small type is not compared with it";
    const double reference = recall(expected, *commandLine, false);
    EXPECT_GE(reference, 0.9) << "the command line's reading, the measure here, went wrong: " << *commandLine;
    EXPECT_GE(recall(expected, text, false), reference - 0.02) << text;
  }
}

// The interface language is only a tie-breaker: English, and Chinese with Traditional first.
INSTANTIATE_TEST_SUITE_P(InterfaceLanguages, TurnedPagesTest, ::testing::Values("en", "zh-Hant"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "en" ? "English" : "TraditionalChinese";
                         });

// A Chinese document's opening pages scanned to JPEG, in large sparse type. Detection finds too few
// characters to name the script (read with the English model first, such pages came out as Latin letters),
// so both scripts are tried on a sample. With the default models of the interface (both Chinese ones):
// read as Chinese, the first page (whose characters differ between the
// scripts) with its own script's model whichever script the interface prefers. In this type the
// Traditional model is the more confident one on Simplified text too. The command line reads the
// Simplified pages at a Han-pair recall of 0.93 with chi_sim, the Traditional ones at 0.82 with chi_tra.
struct CoverCase {
  const char* interface;
  bool traditional;
  const char* firstPageModel;
  double minRecall;
  const char* phraseOfPage2;
};

class ChineseCoverTest : public OcrTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(ChineseCoverTest, IsReadAsChineseWithTheModelOfItsScript) {
  const CoverCase& cover = GetParam();
  db::writeSetting(db(), "ui_language", cover.interface);
  const std::vector<ScannedPage> pages =
      cover.traditional ? quorvel::testing::pdf::traditionalCoverPages() : chineseCoverPages();
  std::string expected;
  for (const ScannedPage& page : pages) {
    for (const std::string& line : page.lines) expected += line + "\n";
  }
  const std::string paperId = importScanned("cover.pdf", pages);
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
  recognizeAll(queue);
  ASSERT_EQ(fileColumn(paperId, "ocr_status"), "complete");

  const db::Json readings = db::Json::parse(fileColumn(paperId, "ocr_pages_json"));
  ASSERT_EQ(readings.size(), pages.size());
  std::string seen;
  for (const db::Json& reading : readings) {
    SCOPED_TRACE(reading.dump());
    EXPECT_EQ(reading.at("script"), "Han");
    if (reading.at("page") == 1) {
      EXPECT_EQ(reading.at("models"), cover.firstPageModel);
    }
    seen += scalar("SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2",
                   {paperId, reading.at("page")})
                .get<std::string>() +
            "\n";
  }
  EXPECT_GE(recall(expected, seen, true), cover.minRecall) << seen;
  EXPECT_EQ(pagesFound(cover.phraseOfPage2), std::vector<std::string>{"cover#2"});
}

INSTANTIATE_TEST_SUITE_P(Covers, ChineseCoverTest,
                         ::testing::Values(CoverCase{"en", false, "chi_sim", 0.9, "古籍文献"},
                                           CoverCase{"zh-Hant", false, "chi_sim", 0.8, "古籍文献"},
                                           CoverCase{"zh-Hant", true, "chi_tra", 0.8, "文獻整理"},
                                           CoverCase{"en", true, "chi_tra", 0.8, "文獻整理"}),
                         [](const ::testing::TestParamInfo<CoverCase>& info) {
                           std::string name =
                               std::string(info.param.traditional ? "Traditional" : "Simplified") + "Under" +
                               info.param.interface;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// A paper is written in one Chinese variant: with both models configured, only one page of a Traditional
// paper is sampled with both, and every page is drawn at its scan's own resolution.
TEST_F(OcrTest, TheChineseVariantIsSampledOncePerPaper) {
  db::writeSetting(db(), "ui_language", "en");
  const ScannedPage page = bodyPage(kTraditionalBodyLines, 3, 0);
  const std::string paperId = importScanned("traditional.pdf", {page, page});
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
  recognizeAll(queue);
  ASSERT_EQ(fileColumn(paperId, "ocr_status"), "complete");

  const db::Json readings = db::Json::parse(fileColumn(paperId, "ocr_pages_json"));
  ASSERT_EQ(readings.size(), 2u);
  int sampled = 0;
  for (const db::Json& reading : readings) {
    SCOPED_TRACE(reading.dump());
    EXPECT_EQ(reading.at("models"), "chi_tra");
    EXPECT_EQ(reading.at("dpi"), 200);  // the fixture's scans
    sampled += reading.at("variantSampled").get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(sampled, 1);
  EXPECT_EQ(pagesFound("印刷頁面"), (std::vector<std::string>{"traditional#1", "traditional#2"}));
}

// The helper and its engines stay while pages keep coming; once recognition has been idle long enough the
// helper is ended and reaped, and the next paper starts a new one.
TEST_F(OcrTest, TheHelperEndsOnceRecognitionIsIdle) {
  importScanned("scan.pdf", {kEnglishPage, kEnglishPage});
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
  queue.setEngineIdleRelease(std::chrono::hours(1));
  recognizeAll(queue);
  const std::optional<pid_t> helper = queue.recognizerProcess();
  ASSERT_TRUE(helper.has_value());
  EXPECT_GE(queue.loadedEngines(), 1u);
  EXPECT_LE(queue.loadedEngines(), 4u);  // a detector and a model per parallel page at most

  queue.setEngineIdleRelease(std::chrono::milliseconds(0));
  for (int i = 0; i < 3000 && queue.recognizerProcess().has_value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a bounded wait, not a measurement
  }
  EXPECT_FALSE(queue.recognizerProcess().has_value());
  EXPECT_EQ(queue.loadedEngines(), 0u);
  // Reaped, not left a zombie (which would still answer a signal of 0).
  bool reaped = false;
  for (int i = 0; i < 3000 && !reaped; ++i) {
    reaped = kill(*helper, 0) == -1 && errno == ESRCH;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);

  queue.setEngineIdleRelease(std::chrono::hours(1));
  const std::string second = importScanned("again.pdf", {kEnglishPage});
  queue.queueAwaitingPapers();
  queue.waitUntilIdle();
  EXPECT_EQ(fileColumn(second, "ocr_status"), "complete");
  ASSERT_TRUE(queue.recognizerProcess().has_value());
  EXPECT_NE(*queue.recognizerProcess(), *helper);
}

TEST_F(OcrTest, CancelledPaperFailsUntilRetried) {
  const std::string paperId = importScanned("cancel.pdf", {kEnglishPage, kEnglishPage, kEnglishPage});
  Reports reports;
  CancelFlag stop;
  OcrQueue queue(db(), stop, kRecognizer, reports.callback());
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
    OcrQueue queue(db(), stop, kRecognizer, reports.callback());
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
  OcrQueue queue(db(), stop, kRecognizer, nullptr);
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
    std::filesystem::path recognizer = kRecognizer;
  };
  pdf::PageOcrLimits tooSlow;
  tooSlow.recognizeTime = std::chrono::milliseconds(1);
  const auto keep = [](const std::filesystem::path&) {};
  const Case cases[] = {
      {"file changed since import",
       [](const std::filesystem::path& path) { writeFile(path, scannedPdf({kSimplifiedPage})); },
       {},
       pdf::kExtractChangedMessage},
      {"file gone", [](const std::filesystem::path& path) { std::filesystem::remove(path); }, {}, ""},
      {"recognition over its time", keep, tooSlow,
       "Page 1: Recognising the text of this page took too long."},
      {"recognition helper missing",
       keep,
       {},
       "Text recognition needs its helper program /nonexistent/quorvel-recognizer, which is missing.",
       "/nonexistent/quorvel-recognizer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".pdf";
    const std::string paperId = importScanned(name, {smallPage({std::string("Case ") + c.name})});
    c.spoil(folder() / name);
    CancelFlag stop;
    OcrQueue queue(db(), stop, c.recognizer, nullptr, c.limits);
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
    OcrQueue queue(db(), stop, kRecognizer, reports.callback());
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

    EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id = $1", {paperId}),
              c.paperRemains ? 3 : 0);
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

TEST(OcrModels, TheDetectedScriptPicksOneModelWithinTheSetting) {
  struct Case {
    const char* script;
    std::vector<std::string> configured;
    const char* hanVariant;
    std::vector<std::string> expected;  // empty: read with the setting as it is
  };
  const std::vector<std::string> all = {"eng", "chi_sim", "chi_tra"};
  const Case cases[] = {
      {"Latin", all, "", {"eng"}},
      {"Latin", {"chi_tra", "eng"}, "", {"eng"}},
      {"Latin", {"chi_sim"}, "", {}},  // no English model configured
      {"Han", all, "chi_tra", {"chi_tra"}},
      {"Han", all, "", {"chi_sim"}},  // undecided: the setting's first Chinese model
      {"Han", {"chi_tra", "eng", "chi_sim"}, "", {"chi_tra"}},
      {"Japanese", all, "chi_sim", {"chi_sim"}},
      {"Han", {"eng", "chi_tra"}, "chi_sim", {"chi_tra"}},  // only the configured one
      {"Han", {"eng"}, "", {}},
      {"Cyrillic", all, "", {}},
      {"", all, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.hanVariant);
    EXPECT_EQ(pdf::modelsForScript(c.script, c.configured, c.hanVariant), c.expected);
  }
}

// The variant choice without Tesseract: `read` stands in for the models, scoring each by the table.
TEST(OcrVariants, APaperIsSampledUntilAPageHasEnoughHanTextThenDoubtedOnlyWhenAPageReadsWorse) {
  const pdf::GrayImage page{40, 40, 100, std::vector<unsigned char>(1600, 255)};
  const std::vector<std::string> configured = {"eng", "chi_sim", "chi_tra"};
  struct Sample {
    int simplified;
    int traditional;
    int hanCharacters;
  };
  std::vector<Sample> samples;  // what each page's sample reads, in turn
  std::size_t next = 0;
  std::vector<std::string> reads;
  const pdf::ChineseVariants::ReadSample read = [&](const std::string& model, const pdf::GrayImage&) {
    reads.push_back(model);
    const Sample& sample = samples.at(next);
    if (model == "chi_tra") ++next;
    std::string text;
    for (int i = 0; i < sample.hanCharacters; ++i) text += "字";
    return pdf::OcrEngine::Reading{text, model == "chi_sim" ? sample.simplified : sample.traditional};
  };
  const auto choose = [&](pdf::ChineseVariants& variants) {
    return variants.choose(page, configured, read, std::chrono::steady_clock::now() + std::chrono::minutes(1),
                           nullptr);
  };

  pdf::ChineseVariants variants;
  samples = {{70, 85, 12}, {70, 85, 200}};
  // A title page: Traditional wins, but with too little text to speak for the paper.
  pdf::ChineseVariants::Choice choice = choose(variants);
  EXPECT_EQ(choice.model, "chi_tra");
  EXPECT_TRUE(choice.sampled);
  // A page of body text decides.
  choice = choose(variants);
  EXPECT_EQ(choice.model, "chi_tra");
  EXPECT_TRUE(choice.sampled);
  EXPECT_EQ(reads.size(), 4u);
  // The rest of the paper takes that choice unsampled.
  choice = choose(variants);
  EXPECT_EQ(choice.model, "chi_tra");
  EXPECT_FALSE(choice.sampled);
  EXPECT_EQ(reads.size(), 4u);

  // Doubt is measured against the pages the paper's model has read.
  EXPECT_FALSE(variants.doubts("chi_tra", 10));  // nothing recorded yet
  variants.record("chi_tra", 84);
  variants.record("chi_tra", 80);
  EXPECT_FALSE(variants.doubts("chi_tra", 79));
  EXPECT_TRUE(variants.doubts("chi_tra", 60));
  EXPECT_TRUE(variants.doubts("chi_sim", 95));  // read with a model the paper no longer takes

  // Sampled again, a page of Simplified text makes Simplified the paper's choice; a near tie (Traditional
  // ahead by less than the lead it needs) goes to the setting's first Chinese model.
  samples.push_back({86, 85, 150});
  EXPECT_EQ(variants.chooseAgain(page, configured, read).model, "chi_sim");
  EXPECT_FALSE(variants.doubts("chi_sim", 10));  // the new choice has no pages recorded yet
  choice = choose(variants);
  EXPECT_EQ(choice.model, "chi_sim");
  EXPECT_FALSE(choice.sampled);
  pdf::ChineseVariants tie;
  samples.push_back({84, 86, 150});
  EXPECT_EQ(tie.chooseAgain(page, {"chi_tra", "chi_sim"}, read).model, "chi_tra");
}

// The readings' characters decide before their confidence: the model that read more characters of its own
// script read the glyphs it knows. Texts as the two models read the cover pages above.
TEST(OcrVariants, TheReadingWithMoreCharactersOfItsScriptWins) {
  const pdf::GrayImage page{40, 40, 100, std::vector<unsigned char>(1600, 255)};
  struct Case {
    const char* simplified;
    int simplifiedConfidence;
    const char* traditional;
    int traditionalConfidence;
    std::vector<std::string> configured;
    const char* winner;
  };
  const std::vector<std::string> englishFirst = {"eng", "chi_sim", "chi_tra"};
  const std::vector<Case> cases = {
      // Simplified glyphs: the Traditional model misreads 学 as 字, though more confident.
      {"扫手文献的文字识别王晓明著北京大学出版社",
       76,
       "掃指文獻的文字識別上曉明著北京大字出版社",
       86,
       {"chi_tra", "eng", "chi_sim"},
       "chi_sim"},
      // Traditional glyphs: the Simplified model misreads 掃 as 抬.
      {"抬拍文献的文字识别王晓明着北京大学出版社", 80, "掃指文獻的文字識別王曉明著北京大學出版社", 90,
       englishFirst, "chi_tra"},
      // As many characters of each script: confidence, and a near tie to the setting's first model.
      {"古籍文献整理研究", 88, "古籍文獻整理研究", 91, englishFirst, "chi_sim"},
      {"古籍文献整理研究", 88, "古籍文獻整理研究", 91, {"chi_tra", "eng", "chi_sim"}, "chi_tra"},
      {"古籍文献整理研究", 80, "古籍文獻整理研究", 95, englishFirst, "chi_tra"},
      {"古籍文献整理研究", 90, "古籍文獻整理研究", 85, {"chi_tra", "eng", "chi_sim"}, "chi_sim"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.traditional);
    const pdf::ChineseVariants::ReadSample read = [&](const std::string& model, const pdf::GrayImage&) {
      return model == "chi_sim" ? pdf::OcrEngine::Reading{each.simplified, each.simplifiedConfidence}
                                : pdf::OcrEngine::Reading{each.traditional, each.traditionalConfidence};
    };
    pdf::ChineseVariants variants;
    EXPECT_EQ(variants.chooseAgain(page, each.configured, read).model, each.winner);
  }
}

// Two pages arriving together share one sample: the second reads it with the other model instead of
// sampling its own page or waiting idle.
TEST(OcrVariants, TwoPagesArrivingTogetherShareOneSample) {
  const pdf::GrayImage page{40, 40, 100, std::vector<unsigned char>(1600, 255)};
  const std::vector<std::string> configured = {"eng", "chi_sim", "chi_tra"};
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::thread::id> readers;  // model -> the thread that read the sample with it
  const pdf::ChineseVariants::ReadSample read = [&](const std::string& model, const pdf::GrayImage&) {
    std::unique_lock lock(mutex);
    readers.emplace(model, std::this_thread::get_id());
    changed.notify_all();
    // Each reading waits until both have started, so neither thread can do both.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return readers.size() >= 2; });
    std::string text;
    for (int i = 0; i < 30; ++i) text += "繁體";  // enough Han text to decide for the paper
    return pdf::OcrEngine::Reading{text, model == "chi_tra" ? 90 : 70};
  };
  pdf::ChineseVariants variants;
  std::vector<pdf::ChineseVariants::Choice> choices(2);
  std::vector<std::thread> threads;
  for (auto& choice : choices) {
    threads.emplace_back([&] {
      choice = variants.choose(page, configured, read,
                               std::chrono::steady_clock::now() + std::chrono::minutes(1), nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_NE(readers["chi_sim"], readers["chi_tra"]);
  EXPECT_EQ(choices[0].model, "chi_tra");
  EXPECT_EQ(choices[1].model, "chi_tra");
  EXPECT_EQ(choices[0].sampled + choices[1].sampled, 1);
}

// The page whose sample chose the variant keeps the winner's reading of it and reads only the rest: its
// text must still hold the whole page, in page order, like a page read in one piece.
TEST(OcrVariants, APageKeepsItsSampleAndReadsTheRestInOrder) {
  const pdf::GrayImage image =
      pdf::renderPdfPageForOcr(scannedPdf({bodyPage(kTraditionalBodyLines, 3, 0)}), 1);
  pdf::OcrEnginePool pool;
  pdf::ChineseVariants variants;
  const std::vector<std::string> configured = {"eng", "chi_sim", "chi_tra"};
  std::string expected;
  for (const std::string& line : kTraditionalBodyLines) expected += line + "\n";
  // Phrases from the first, a middle and the last line.
  const char* const phrases[] = {"研究人員", "實驗都用", "引文網路"};
  for (const bool sampled : {true, false}) {
    SCOPED_TRACE(sampled ? "sampled page" : "page taking the paper's choice");
    const pdf::RecognizedPage page =
        pdf::readPageImage(image, pool, configured,
                           std::chrono::steady_clock::now() + std::chrono::minutes(2), nullptr, &variants);
    const std::string& text = page.page.textContent;
    EXPECT_EQ(page.reading.languages, std::vector<std::string>{"chi_tra"});
    EXPECT_EQ(page.reading.variantSampled, sampled);
    EXPECT_EQ(page.reading.sampleKept, sampled);
    EXPECT_GE(recall(expected, text, true), 0.9) << text;
    std::size_t previous = 0;
    for (const char* phrase : phrases) {
      const std::size_t at = text.find(phrase);
      ASSERT_NE(at, std::string::npos) << phrase << " in " << text;
      EXPECT_GE(at, previous) << phrase << " in " << text;
      previous = at;
    }
  }
}

TEST(OcrImage, PagesTurnByRightAnglesOnly) {
  // 3 x 2 pixels:  1 2 3
  //                4 5 6
  pdf::GrayImage image{3, 2, 100, {1, 2, 3, 4, 5, 6}};
  struct Case {
    int degrees;
    int width;
    std::vector<unsigned char> pixels;
  };
  const Case cases[] = {
      {0, 3, {1, 2, 3, 4, 5, 6}},   {90, 2, {4, 1, 5, 2, 6, 3}},  {180, 3, {6, 5, 4, 3, 2, 1}},
      {270, 2, {3, 6, 2, 5, 1, 4}}, {-90, 2, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const pdf::GrayImage turned = pdf::rotateGray(image, c.degrees);
    EXPECT_EQ(turned.width, c.width);
    EXPECT_EQ(turned.height, 6 / c.width);
    EXPECT_EQ(turned.dpi, 100);
    EXPECT_EQ(turned.pixels, c.pixels);
  }
  EXPECT_THROW(pdf::rotateGray(image, 45), BareError);
}

// An engine per model order in use, reused while it is, unloaded once idle; the cap on idle model engines
// drops the least recently used.
TEST(OcrEngines, PoolKeepsAnEnginePerModelOrderUntilIdle) {
  pdf::OcrEnginePool pool(2);
  const auto use = [&](const std::vector<std::string>& languages) { auto engine = pool.engine(languages); };
  use({"eng"});
  use({"eng"});
  EXPECT_EQ(pool.loadedModels(), 1u);
  {
    auto lent = pool.engine({"eng"});
    use({"eng"});  // the idle one is lent out, so a second is loaded
    EXPECT_EQ(pool.loadedModels(), 2u);
  }
  use({"chi_sim"});
  EXPECT_EQ(pool.loadedModels(), 2u);  // the oldest idle "eng" made room
  { auto detector = pool.detector(); }
  EXPECT_EQ(pool.loaded(), 3u);
  EXPECT_TRUE(pool.releaseIdle(std::chrono::hours(1)).has_value());
  EXPECT_EQ(pool.loaded(), 3u);
  EXPECT_FALSE(pool.releaseIdle(std::chrono::milliseconds(0)).has_value());
  EXPECT_EQ(pool.loaded(), 0u);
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

// A page that is one scanned image is drawn at the image's own resolution (within bounds), so a scan is not
// enlarged before it is read; any other page at the usual resolution.
TEST(OcrRender, AScannedPageIsDrawnAtItsImagesResolution) {
  struct Case {
    const char* name;
    double pageWidthPt;
    double pageHeightPt;
    std::string content;  // draws /Im0, an image of imageWidth x imageHeight pixels
    int imageWidth;
    int imageHeight;
    int rotate;
    int expectedDpi;
  };
  const std::string fillPage = "q 144 0 0 72 0 0 cm /Im0 Do Q";
  const Case cases[] = {
      {"a 200 dpi scan", 144, 72, fillPage, 400, 200, 0, 200},
      {"a turned 200 dpi scan", 144, 72, fillPage, 400, 200, 90, 200},
      {"a 100 dpi scan is drawn at the least", 144, 72, fillPage, 200, 100, 0, 150},
      {"a 600 dpi scan is drawn at the most", 144, 72, fillPage, 1200, 600, 0, 400},
      {"an image over half the page", 288, 72, fillPage, 400, 200, 0, 300},
      {"the image drawn twice", 144, 72, fillPage + " " + fillPage, 400, 200, 0, 300},
      {"a page without an image", 144, 72, "0 0 10 10 re f", 400, 200, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = quorvel::testing::pdf::rawPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(c.pageWidthPt) + " " +
             std::to_string(c.pageHeightPt) + "] /Rotate " + std::to_string(c.rotate) +
             " /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
         quorvel::testing::pdf::streamOf(c.content),
         quorvel::testing::pdf::streamOf(
             std::string(static_cast<std::size_t>(c.imageWidth) * c.imageHeight, '\x80'),
             "/Type /XObject /Subtype /Image /Width " + std::to_string(c.imageWidth) + " /Height " +
                 std::to_string(c.imageHeight) + " /ColorSpace /DeviceGray /BitsPerComponent 8")});
    const pdf::GrayImage image = pdf::renderPdfPageForOcr(bytes, 1);
    EXPECT_EQ(image.dpi, c.expectedDpi);
    const int longSide =
        static_cast<int>(std::lround(std::max(c.pageWidthPt, c.pageHeightPt) * c.expectedDpi / 72));
    EXPECT_EQ(std::max(image.width, image.height), longSide);
  }
}

}  // namespace
}  // namespace quorvel::library
