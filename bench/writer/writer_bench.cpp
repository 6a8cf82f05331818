// Prints the latency of a Research Card save and of listLibraryPapers(500) in three conditions, measured
// side by side in one run on one database: nothing else writing; a 12,000-page paper stored the way the
// Library stores it (storePaperPages, in batches); and the same pages stored in one transaction, as the
// Library stored a paper before. Ratios are against the quiet condition.
// Usage: writer_bench <work-folder>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/base/row_ids.h"
#include "app/research/cards.h"
#include "db/database.h"
#include "pdf/sha256.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// The store under test writes this many page rows; the batched and the one-transaction runs both
// use it, so their times compare like with like.
constexpr int kLargePages = 12'000;
constexpr int kListedPapers = 500;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank on a sorted copy, so the caller's samples keep their order. With 200 values, p =
// 0.5 gives 99.5 + 0.5, index 100, and p = 0.99 gives 197.51, cut to index 197; p = 1.0 is the
// maximum. No samples give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// Twelve lines of about 100 characters make a page of roughly 1.2 kB. The page number is part of
// the text, so no two pages share a text.
pdf::PageExtraction largePaper() {
  pdf::PageExtraction extraction;
  extraction.pageCount = kLargePages;
  for (int page = 1; page <= kLargePages; ++page) {
    std::string text;
    for (int line = 0; line < 12; ++line) {
      text += "Page " + std::to_string(page) + " line " + std::to_string(line) +
              " on trust calibration, automation bias and the reliance of operators on decision aids. ";
    }
    extraction.pages.push_back({page, text, pdf::sha256Hex(text)});
  }
  return extraction;
}

// Times in milliseconds. Both vectors gain one entry per round, so their lengths match; storeMs
// stays 0 when nothing ran in the background.
struct Latencies {
  std::vector<double> save;
  std::vector<double> list;
  double storeMs = 0;
};

// Saves and lists one after another until `background` returns (or a fixed count when there is none).
Latencies measure(db::Database& db, const std::function<void()>& background) {
  Latencies result;
  // Set before the worker starts: were it raised inside the thread, the loop below could see false
  // and end without a sample.
  std::atomic<bool> running = static_cast<bool>(background);
  std::thread worker;
  const Clock::time_point started = Clock::now();
  if (background) {
    worker = std::thread([&] {
      background();
      result.storeMs = msSince(started);
      running = false;
    });
  }
  // With a background job the sample count depends on how long the job takes, and a round under
  // way when it ends is still finished and counted. An empty function gives exactly 200 rounds.
  for (int i = 0; running || (!background && i < 200); ++i) {
    Clock::time_point start = Clock::now();
    research::saveCardField(db, "card-paper", "sample", "value " + std::to_string(i));
    result.save.push_back(msSince(start));
    start = Clock::now();
    library::listLibraryPapers(db, kListedPapers);
    result.list.push_back(msSince(start));
  }
  // The join also makes the worker's write to storeMs visible here before the result is returned.
  if (worker.joinable()) worker.join();
  return result;
}

void print(const char* condition, const Latencies& measured, const Latencies& quiet) {
  const auto row = [&](const char* what, const std::vector<double>& values, const std::vector<double>& base) {
    std::printf("%-24s %-10s n=%5zu  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  p99/quiet %6.1fx\n", condition,
                what, values.size(), percentile(values, 0.5), percentile(values, 0.99),
                percentile(values, 1.0), percentile(values, 0.99) / std::max(percentile(base, 0.99), 1e-3));
  };
  row("card save", measured.save, quiet.save);
  row("list(500)", measured.list, quiet.list);
  if (measured.storeMs > 0)
    std::printf("%-24s store of %d pages took %.0f ms\n", condition, kLargePages, measured.storeMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: writer_bench <work-folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "writer-bench.db";
  // The rows below have fixed ids, so each run needs an empty database. The SQLite side files go
  // too, since a leftover log must not meet a new database file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  auto db = db::Database::open(file);

  for (int i = 0; i < kListedPapers; ++i) {
    const std::string id = "paper-" + std::to_string(i);
    db->execute("INSERT INTO papers (id, title) VALUES ($1, $2)", {id, "Paper " + std::to_string(i)});
    db->execute("INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ($1, $2, $3, $4, $5)",
                {"file-" + id, id, "/bench/" + id + ".pdf", id + ".pdf", "sha-" + id});
  }
  db->execute("INSERT INTO papers (id, title) VALUES ('card-paper', 'Card')");
  db->execute("INSERT INTO papers (id, title) VALUES ('large', 'Large')");
  db->execute(
      "INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES "
      "('file-large', 'large', '/bench/large.pdf', 'large.pdf', 'sha-large')");
  // Built before any measurement, so generating and hashing the text is not part of a store time.
  const pdf::PageExtraction extraction = largePaper();

  // Runs first, while no pages are stored yet; the empty function selects the fixed count of
  // rounds.
  const Latencies quiet = measure(*db, {});
  const Latencies batched = measure(*db, [&] { library::storePaperPages(*db, "large", extraction); });
  const Latencies single = measure(*db, [&] {
    db->runInTransaction([&](db::Executor& tx) {
      // The batched run has already stored pages for this paper, so they are cleared first; the
      // delete counts towards this run's store time.
      tx.execute("DELETE FROM paper_pages WHERE paper_id = 'large'");
      for (const pdf::PageText& page : extraction.pages) {
        tx.execute(
            "INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash) "
            "VALUES ($1, 'large', $2, $3, $4)",
            {library::newRowId(), page.pageNumber, page.textContent, page.textHash});
      }
    });
  });

  // The quiet run is its own base and shows what a ratio of 1.0x stands for.
  print("quiet", quiet, quiet);
  print("batched store (now)", batched, quiet);
  print("one-transaction store", single, quiet);
  return 0;
}
