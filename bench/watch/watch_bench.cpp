// Measures the watched folders in one run and prints the figures side by side:
//   latency  a PDF written into a watched folder, from the end of its last write to the moment a full-text
//            search finds it, with the product's settle time (the file must hold still that long first);
//   startup  the first walk of a watched tree of 10,000 unchanged PDFs known to the Library (size and mtime
//            compared, nothing hashed), against `find <tree> -name '*.pdf'` over the same tree.
// Usage: watch_bench <work-folder>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "app/watch/watched_folders.h"
#include "db/database.h"
#include "pdf/folder_watch.h"
#include "tests/pdf/pdf_fixtures.h"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace fixtures = quorvel::testing::pdf;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `find <tree> -name *.pdf` (with `-printf '%s %T@'` when `stat`, which makes find read each file's
// size and mtime as the walk must) with its output thrown away; returns the wall time.
double timeFind(const fs::path& tree, bool stat = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string root = tree.string();
  std::string name = "-name";
  std::string pattern = "*.pdf";
  std::string program = "find";
  std::string printf = "-printf";
  std::string format = "%s %T@\n";
  char* bare[] = {program.data(), root.data(), name.data(), pattern.data(), nullptr};
  char* stamped[] = {program.data(), root.data(),   name.data(), pattern.data(),
                     printf.data(),  format.data(), nullptr};
  char** argv = stat ? stamped : bare;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return msSince(start);
}

void latency(const fs::path& work) {
  const fs::path folder = work / "latency";
  fs::create_directories(folder / "watched");
  auto db = db::Database::open(folder / "quorvel.db");
  library::addWatchedFolder(*db, fs::canonical(folder / "watched").string());
  const library::WatchSettings settings;  // the product's settle time
  CancelFlag stop;
  library::FolderWatcher watcher(*db, stop, {}, settings);
  watcher.start();
  while (!watcher.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    const std::string word = "zebrafinch" + std::string(1, static_cast<char>('a' + round)) + "song";
    const std::string bytes = fixtures::simplePdf({fixtures::textOps({"A paper on " + word + " learning"})});
    fixtures::writeFile(folder / "watched" / ("paper" + std::to_string(round) + ".pdf"), bytes);
    const auto written = Clock::now();
    while (library::searchFullText(*db, word).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    times.push_back(msSince(written));
  }
  watcher.close();
  const double settle = static_cast<double>(settings.settle.count());
  std::printf(
      "latency: last write -> searchable, median of 5: %.0f ms (settle time %.0f ms; the rest %.0f ms)\n",
      median(times), settle, median(times) - settle);
}

void startup(const fs::path& work) {
  const fs::path folder = work / "startup";
  const fs::path tree = folder / "papers";
  constexpr int kFolders = 100;
  constexpr int kPerFolder = 100;
  constexpr int kRounds = 9;
  auto db = db::Database::open(folder / "quorvel.db");
  fs::create_directories(tree);
  const std::string root = fs::canonical(tree).string();
  library::addWatchedFolder(*db, root);
  // The state a previous run leaves: every file a paper, every stamp remembered. Nothing needs reading.
  db->runInTransaction([&](db::Executor& tx) {
    for (int f = 0; f < kFolders; ++f) {
      const fs::path sub = fs::path(root) / ("topic-" + std::to_string(f));
      fs::create_directories(sub);
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string id = std::to_string(f) + "-" + std::to_string(i);
        const fs::path file = sub / ("paper-" + std::to_string(i) + ".pdf");
        fixtures::writeFile(file, "%PDF-1.4\n% " + id + "\n");
        pdf::FileStamp stamp;
        pdf::stampOf(file.string(), &stamp);
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064d", f * kPerFolder + i);
        tx.execute("INSERT INTO papers (id, title) VALUES ($1, $2)", {id, id});
        tx.execute(
            "INSERT INTO paper_files (id, paper_id, path, filename, size_bytes, sha256) "
            "VALUES ($1, $2, $3, $4, $5, $6)",
            {"f" + id, id, file.string(), file.filename().string(),
             static_cast<std::int64_t>(stamp.sizeBytes), std::string(digest)});
        tx.execute(
            "INSERT INTO watched_files (path, size_bytes, modified_ns, sha256) VALUES ($1, $2, $3, $4)",
            {file.string(), static_cast<std::int64_t>(stamp.sizeBytes), stamp.modifiedNs,
             std::string(digest)});
      }
    }
  });

  timeFind(tree);  // the same warm caches for both
  std::vector<double> finds;
  std::vector<double> statFinds;
  std::vector<double> walks;
  std::size_t looked = 0;
  for (int round = 0; round < kRounds; ++round) {
    finds.push_back(timeFind(tree));
    statFinds.push_back(timeFind(tree, true));
    std::size_t outcomes = 0;
    library::WatchHooks hooks;
    hooks.outcome = [&outcomes](const library::WatchOutcome&) { ++outcomes; };
    CancelFlag stop;
    const auto start = Clock::now();
    library::FolderWatcher watcher(*db, stop, hooks, {});
    watcher.start();
    while (watcher.rescansDone() == 0 || !watcher.idle())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    walks.push_back(msSince(start));
    watcher.close();
    looked += outcomes;
  }
  std::printf(
      "startup: walk of %d unchanged watched PDFs, median of %d: %.1f ms; find over the same tree: %.1f ms "
      "(%.1fx); find printing each size and mtime: %.1f ms (%.1fx); files inspected again: %zu\n",
      kFolders * kPerFolder, kRounds, median(walks), median(finds), median(walks) / median(finds),
      median(statFinds), median(walks) / median(statFinds), looked);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: watch_bench <work-folder>\n";
    return 2;
  }
  const fs::path work = argv[1];
  latency(work);
  startup(work);
  return 0;
}
