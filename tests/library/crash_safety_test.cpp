// Kills quorvel-headless with SIGKILL at random moments during a large folder import, then checks after each
// kill that the database is intact: SQLite's and FTS5's integrity checks pass, no paper lacks its file row,
// no paper holds part of a page set, and a final import completes the Library without duplicates, while the
// start extracts again what a kill interrupted. Also SIGTERM in the middle of an import.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "db/database.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
namespace fixtures = quorvel::testing::pdf;

constexpr int kPapers = 120;
constexpr int kPagesPerPaper = 20;
constexpr int kKills = 5;

std::int64_t countOf(db::Database& db, const std::string& sql) {
  return db.select(sql).at(0).begin().value().get<std::int64_t>();
}

// What must hold in any Library whenever the process has died, whatever it was doing.
void expectConsistentDatabase(const std::filesystem::path& file) {
  auto db = db::Database::open(file);
  EXPECT_EQ(db->select("PRAGMA integrity_check").at(0).begin().value(), "ok");
  EXPECT_NO_THROW(db->execute("INSERT INTO paper_text_fts (paper_text_fts) VALUES ('integrity-check')"));
  EXPECT_EQ(countOf(*db,
                    "SELECT COUNT(*) FROM papers p WHERE NOT EXISTS "
                    "(SELECT 1 FROM paper_files f WHERE f.paper_id = p.id)"),
            0);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_text_fts"),
            countOf(*db, "SELECT COUNT(*) FROM paper_pages"));
}

// The same for the import runs, whose papers all have kPagesPerPaper pages, plus what imports promise.
void expectConsistent(const std::filesystem::path& file) {
  expectConsistentDatabase(file);
  auto db = db::Database::open(file);
  // A paper has no pages (not yet extracted) or all of them, and its status says which.
  EXPECT_EQ(countOf(*db, R"sql(
      SELECT COUNT(*) FROM paper_files f
      WHERE (SELECT COUNT(*) FROM paper_pages g WHERE g.paper_id = f.paper_id) NOT IN (0, )sql" +
                             std::to_string(kPagesPerPaper) + R"sql()
         OR (f.extraction_status = 'ready') <>
            ((SELECT COUNT(*) FROM paper_pages g WHERE g.paper_id = f.paper_id) > 0)
      )sql"),
            0);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_files"),
            countOf(*db, "SELECT COUNT(DISTINCT sha256) FROM paper_files"));
}

// Polls the database (another process writes it) until `countSql` gives a positive count.
// The count of `countSql` read on a read-only connection of its own, which in WAL never waits for the
// program's writer (opening the Library would: its start takes the write lock, which an import writing
// without pause hands straight back to itself); nullopt while the file cannot be read yet.
std::optional<std::int64_t> readCount(const std::filesystem::path& file, const std::string& countSql) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(raw, sqlite3_close);
  if (opened != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(raw, 1000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, countSql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  if (sqlite3_step(statement) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(statement, 0);
}

bool waitUntil(const std::filesystem::path& file, const std::string& countSql, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(file) && readCount(file, countSql).value_or(0) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool waitForExtractions(const std::filesystem::path& file, std::chrono::seconds limit) {
  return waitUntil(
      file, "SELECT COUNT(*) = 0 FROM paper_files WHERE extraction_status IN ('pending', 'extracting')",
      limit);
}

TEST(CrashSafety, KilledImportsLeaveAConsistentLibrary) {
  fixtures::TempFolder folder;
  const auto papers = folder / "papers";
  std::filesystem::create_directories(papers);
  for (int i = 0; i < kPapers; ++i) {
    std::vector<std::string> pages;
    for (int p = 1; p <= kPagesPerPaper; ++p) {
      pages.push_back(fixtures::textOps({"Paper " + std::to_string(i) + " page " + std::to_string(p) +
                                         " discusses trust, calibration and measurement at some length."}));
    }
    fixtures::writeFile(papers / ("paper-" + std::to_string(i) + ".pdf"), fixtures::simplePdf(pages));
  }
  const auto config = folder / "config";
  const auto databaseFile = config / "com.quorvel.desktop" / "quorvel.db";
  const json args{{"paths", {papers.string()}}};

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(20, 900);

  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    {
      HeadlessShell shell(config);
      std::thread import([&] { shell.call("import_pdf_directories", args); });
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      shell.kill();
      import.join();
    }
    expectConsistent(databaseFile);
    std::printf(
        "after kill %d: %lld papers\n", round,
        static_cast<long long>(countOf(*db::Database::open(databaseFile), "SELECT COUNT(*) FROM papers")));
  }

  HeadlessShell shell(config);
  const json summary = shell.call("import_pdf_directories", args).json();
  EXPECT_TRUE(summary["failed"].empty()) << summary.dump();
  EXPECT_EQ(summary["imported"].get<int>() + summary["duplicates"].get<int>(), kPapers) << summary.dump();
  // A paper whose extraction a kill interrupted is extracted again in the background after the start.
  EXPECT_TRUE(waitForExtractions(databaseFile, std::chrono::seconds(60)));
  shell.terminate();

  expectConsistent(databaseFile);
  auto db = db::Database::open(databaseFile);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM papers"), kPapers);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_files WHERE extraction_status <> 'ready'"), 0);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_pages"), kPapers * kPagesPerPaper);
}

// A paper too long for one transaction is written in shares, its row 'extracting' until the last commits: a
// kill in between, then a start, must end with the paper extracted, without anyone importing it again. A
// kill can land after the last share on a fast or idle machine; then the attempt is repeated with a document
// twice as long, in a fresh Library.
TEST(CrashSafety, AStartCompletesAnExtractionAKillInterrupted) {
  constexpr int kAttempts = 5;
  int pageCount = 3000;
  for (int attempt = 1; attempt <= kAttempts; ++attempt, pageCount *= 2) {
    SCOPED_TRACE("attempt " + std::to_string(attempt) + " with " + std::to_string(pageCount) + " pages");
    fixtures::TempFolder folder;
    std::vector<std::string> pages;
    for (int p = 1; p <= pageCount; ++p)
      pages.push_back(fixtures::textOps({"Page " + std::to_string(p) + " of a long report"}));
    const auto paper = folder / "long-report.pdf";
    fixtures::writeFile(paper, fixtures::simplePdf(pages));
    const auto config = folder / "config";
    const auto databaseFile = config / "com.quorvel.desktop" / "quorvel.db";
    {
      HeadlessShell shell(config);
      std::thread import([&] { shell.call("import_pdf_files", {{"paths", {paper.string()}}}); });
      const bool written =
          waitUntil(databaseFile, "SELECT COUNT(*) FROM paper_files", std::chrono::seconds(60));
      shell.kill();
      import.join();
      ASSERT_TRUE(written);
    }
    {
      auto db = db::Database::open(databaseFile);
      const std::int64_t unfinished = countOf(
          *db, "SELECT COUNT(*) FROM paper_files WHERE extraction_status IN ('pending', 'extracting')");
      if (unfinished == 0) {
        std::printf("attempt %d: the extraction of %d pages finished before the kill\n", attempt, pageCount);
        continue;
      }
      ASSERT_LT(countOf(*db, "SELECT COUNT(*) FROM paper_pages"), pageCount);
    }
    HeadlessShell shell(config);
    EXPECT_TRUE(waitForExtractions(databaseFile, std::chrono::seconds(120)));
    shell.terminate();
    auto db = db::Database::open(databaseFile);
    EXPECT_EQ(
        countOf(*db, "SELECT COUNT(*) FROM paper_files WHERE extraction_status = 'ready' AND page_count = " +
                         std::to_string(pageCount)),
        1);
    EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_pages"), pageCount);
    expectConsistentDatabase(databaseFile);
    return;
  }
  FAIL() << "every kill of " << kAttempts << " landed after the extraction had finished";
}

// SIGTERM while MuPDF is deep in a page of nested forms: the process ends in moments with status 0, the
// paper finished before stays whole and the interrupted one leaves nothing behind.
TEST(CrashSafety, SigtermDuringAnImportEndsQuicklyWithAConsistentLibrary) {
  fixtures::TempFolder folder;
  const auto papers = folder / "papers";
  std::filesystem::create_directories(papers);
  fixtures::writeFile(papers / "a-first.pdf",
                      fixtures::simplePdf({fixtures::textOps({"A paper finished before the signal came"})}));
  fixtures::writeFile(papers / "b-bomb.pdf", fixtures::nestedFormsPdf(4, 300));
  const auto config = folder / "config";
  const auto databaseFile = config / "com.quorvel.desktop" / "quorvel.db";

  HeadlessShell shell(config);
  const json paths = {(papers / "a-first.pdf").string(), (papers / "b-bomb.pdf").string()};
  std::thread import([&] { shell.call("import_pdf_files", {{"paths", paths}}); });
  // A paper's rows are written with its pages: the bomb, extracted alongside, has none yet.
  ASSERT_TRUE(waitUntil(databaseFile, "SELECT COUNT(*) FROM paper_files", std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // MuPDF is now inside the bomb
  const auto signalled = std::chrono::steady_clock::now();
  const int status = shell.terminate(std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - signalled;
  import.join();
  EXPECT_EQ(status, 0) << "the shell had to be killed";
  std::printf("SIGTERM to exit: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  expectConsistentDatabase(databaseFile);
  auto db = db::Database::open(databaseFile);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM papers"), 1);
  EXPECT_EQ(countOf(*db,
                    "SELECT COUNT(*) FROM paper_files WHERE filename = 'a-first.pdf' AND "
                    "extraction_status = 'ready'"),
            1);
}

}  // namespace
}  // namespace quorvel::library
