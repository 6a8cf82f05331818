// Kills quorvel-headless with SIGKILL at random moments during a large folder import, then checks after each
// kill that the database is intact: SQLite's and FTS5's integrity checks pass, no paper lacks its file row,
// no paper holds part of a page set, and a final import completes the Library without duplicates.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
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

// Everything that must hold whenever the process has died, whatever it was doing.
void expectConsistent(const std::filesystem::path& file) {
  auto db = db::Database::open(file);
  EXPECT_EQ(db->select("PRAGMA integrity_check").at(0).begin().value(), "ok");
  EXPECT_NO_THROW(db->execute("INSERT INTO paper_text_fts (paper_text_fts) VALUES ('integrity-check')"));
  EXPECT_EQ(countOf(*db,
                    "SELECT COUNT(*) FROM papers p WHERE NOT EXISTS "
                    "(SELECT 1 FROM paper_files f WHERE f.paper_id = p.id)"),
            0);
  // A paper has no pages (not yet extracted) or all of them, and its status says which.
  EXPECT_EQ(countOf(*db, R"sql(
      SELECT COUNT(*) FROM paper_files f
      WHERE (SELECT COUNT(*) FROM paper_pages g WHERE g.paper_id = f.paper_id) NOT IN (0, )sql" +
                             std::to_string(kPagesPerPaper) + R"sql()
         OR (f.extraction_status = 'ready') <>
            ((SELECT COUNT(*) FROM paper_pages g WHERE g.paper_id = f.paper_id) > 0)
      )sql"),
            0);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_text_fts"),
            countOf(*db, "SELECT COUNT(*) FROM paper_pages"));
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM paper_files"),
            countOf(*db, "SELECT COUNT(DISTINCT sha256) FROM paper_files"));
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
  shell.terminate();

  expectConsistent(databaseFile);
  auto db = db::Database::open(databaseFile);
  EXPECT_EQ(countOf(*db, "SELECT COUNT(*) FROM papers"), kPapers);
  // Only a file whose extraction a kill interrupted may lack its pages, and its status keeps saying so:
  // 'pending' when the kill came before the extraction started, 'extracting' when during it.
  EXPECT_EQ(countOf(*db,
                    "SELECT COUNT(*) FROM paper_files WHERE extraction_status NOT IN "
                    "('ready', 'pending', 'extracting')"),
            0);
  EXPECT_LE(
      countOf(*db, "SELECT COUNT(*) FROM paper_files WHERE extraction_status IN ('pending', 'extracting')"),
      kKills);
}

}  // namespace
}  // namespace quorvel::library
