// Measures the Library side by side with what it is built on, in one run, and prints ratios:
//   search  a synthetic Library of 5,000 papers and 100,000 pages written through the application layer:
//           searchFullText against the Library's own statement on bare SQLite and against FTS5's ranked
//           MATCH of the same expressions, listLibraryPapers(500), and the database size per 1,000 pages;
//   import  a folder of real PDFs through import_pdf_directories on quorvel-headless, against
//           `mutool draw -F txt` and `pdftotext` run over the same files one after another.
//   parallel  the import of a folder in this process on its own threads, in interleaved rounds against
//           `mutool draw -F txt` one file at a time and as many at a time as this process has processors:
//           wall and processor time, pages/s, peak memory and processor time per stage of the import;
//   memory  the resident memory of quorvel-headless before an import of the same folder, at its end, when
//           the recognition of its scanned papers has ended, and a settle time later.
// Usage: library_bench search <work-folder>      library_bench import|memory|parallel <pdf-folder>
// <work-folder>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "app/search/search.h"
#include "bench/bare_sqlite.h"
#include "db/cjk_tokenizer.h"
#include "db/database.h"
#include "db/search_rank.h"
#include "tests/support/headless_shell.h"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// ---- search --------------------------------------------------------------------------------------------

constexpr int kPapers = 5000;
constexpr int kPagesPerPaper = 20;
constexpr int kWordsPerPage = 220;
constexpr int kVocabulary = 30000;

// Pseudo-words with a Zipf-like frequency, so queries range from very common to rare terms.
std::string word(int rank) {
  static const char* kSyllables[] = {"ka", "lo",  "mi", "ter", "ra", "zu",  "en", "tion", "pro", "gra",
                                     "vo", "shi", "an", "del", "qu", "ist", "or", "ne",   "sa",  "bel"};
  std::string w;
  int n = rank + 7;
  do {
    w += kSyllables[n % 20];
    n /= 20;
  } while (n > 0);
  return w;
}

void buildSyntheticLibrary(db::Database& db) {
  std::mt19937 random(42);
  std::vector<double> weights;
  for (int r = 1; r <= kVocabulary; ++r) weights.push_back(1.0 / r);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());

  // Paper and file rows through the import pipeline (inspections of files that do not exist, so the
  // extraction step fails quickly), then every page set through the pipeline's own page transaction.
  std::vector<pdf::PdfInspection> entries;
  for (int i = 0; i < kPapers; ++i) {
    pdf::PdfFileInfo info;
    info.path = "/synthetic/paper-" + std::to_string(i) + ".pdf";
    info.filename = "Synthetic_paper-" + std::to_string(i) + "_" + word(pick(random)) + ".pdf";
    info.sizeBytes = 100000;
    char digest[65];
    std::snprintf(digest, sizeof digest, "%064x", i);
    info.sha256 = digest;
    entries.push_back(pdf::PdfInspection::ready(info));
  }
  library::ImportOptions options;
  options.extractAhead = false;
  const auto summary = library::importInspectedPdfs(db, entries, options);
  std::cerr << "papers written: " << summary.imported << "\n";

  const db::Json ids = db.select("SELECT paper_id FROM paper_files ORDER BY path");
  for (const auto& row : ids) {
    pdf::PageExtraction extraction;
    extraction.pageCount = kPagesPerPaper;
    for (int p = 1; p <= kPagesPerPaper; ++p) {
      std::string text;
      for (int w = 0; w < kWordsPerPage; ++w) {
        if (w) text += (w % 17 == 0) ? ".\n" : " ";
        text += word(pick(random));
      }
      extraction.pages.push_back({p, text, ""});
    }
    library::storePaperPages(db, row["paper_id"].get<std::string>(), extraction);
  }
  // Some organisation, so the list's sub-queries have rows to find.
  for (std::size_t i = 0; i < ids.size(); i += 5) {
    const std::string id = ids[i]["paper_id"];
    library::addPaperTag(db, id, "tag " + std::to_string(i % 40));
    library::addPaperTag(db, id, "Topic " + std::to_string(i % 7));
    library::addPaperNote(db, id, "note on paper " + std::to_string(i));
  }
  const std::string collection = library::createCollection(db, "Bench collection");
  for (std::size_t i = 0; i < ids.size(); i += 3) {
    library::setCollectionMembership(db, ids[i]["paper_id"], collection, true);
  }
  for (std::size_t i = 0; i < ids.size(); i += 11) library::markPaperOpened(db, ids[i]["paper_id"]);
}

// A read-only raw connection with the index's tokenizer and rank function, as the Library's connections
// have them.
struct BareSqlite {
  bench::BareConnection connection;
  explicit BareSqlite(const std::filesystem::path& file) : connection(file, SQLITE_OPEN_READONLY) {
    bench::checkSqlite(connection.get(), db::registerCjkTokenizer(connection.get()),
                       "registering the tokenizer");
    bench::checkSqlite(connection.get(), db::registerSearchRank(connection.get()),
                       "registering quorvel_bm25_top");
  }
};

// FTS5's own ranked MATCH (built-in bm25, every match ranked, rowids only): the index work alone, as a
// floor. It is not the Library's statement, which gives the same order without reading most pages' lengths.
constexpr const char* kBareRankedMatch =
    "SELECT rowid FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rank MATCH 'bm25(0.0, 0.0, 2.0, "
    "1.0)' ORDER BY rank LIMIT $2";

int runSearchBench(const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  // An existing synthetic Library from an earlier run is reused (delete the folder to rebuild it).
  const auto file = work / "synthetic.db";
  const bool reuse = std::filesystem::exists(file);
  auto db = db::Database::open(file);
  const auto buildStart = Clock::now();
  if (!reuse) buildSyntheticLibrary(*db);
  const double buildMs = msSince(buildStart);
  db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto pages = db->select("SELECT COUNT(*) AS n FROM paper_pages").at(0)["n"].get<double>();
  const double bytes = static_cast<double>(std::filesystem::file_size(file));

  const std::vector<std::string> queries = {
      word(0),
      word(3),
      word(40),
      word(400),
      word(4000),
      word(20000),
      word(1) + " " + word(2),
      word(10) + " " + word(500),
      word(60) + " " + word(61),
      word(3000) + " " + word(7),
      word(0) + " " + word(1) + " " + word(2),
      word(5) + " " + word(50) + " " + word(500),
      word(100).substr(0, 3),
      word(25).substr(0, 4) + " " + word(900),
      word(12) + " " + word(13) + " " + word(14),
  };
  BareSqlite bare(file);
  bench::BareStatement rankedMatch(bare.connection.get(), kBareRankedMatch);
  // The Library's own statement, taken from the Library, run straight on SQLite.
  bench::BareStatement libraryStatement(bare.connection.get(), library::kFullTextSearchSql);
  constexpr int kRounds = 15;
  std::vector<double> app, ranked, statement;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& query : queries) {
      const std::string expression = library::buildFullTextMatchExpression(query);
      auto start = Clock::now();
      const auto hits = library::searchFullText(*db, query, 40);
      app.push_back(msSince(start));
      rankedMatch.bind("$1", expression);
      rankedMatch.bind("$2", std::int64_t{40});
      start = Clock::now();
      rankedMatch.runToEnd();
      ranked.push_back(msSince(start));
      libraryStatement.bind("$1", expression);
      libraryStatement.bind("$2", std::int64_t{40});
      libraryStatement.bind("$3", db::kUnrankedScore);
      start = Clock::now();
      const int rows = libraryStatement.runToEnd();
      statement.push_back(msSince(start));
      if (static_cast<std::size_t>(rows) != hits.size()) {
        std::fprintf(
            stderr,
            "benchmark stopped: the Library's statement gave %d rows for \"%s\", searchFullText %zu\n", rows,
            query.c_str(), hits.size());
        return 1;
      }
      if (round == 0) {
        std::cerr << "query \"" << query << "\": " << hits.size() << " hits, " << app.back() << " ms vs "
                  << ranked.back() << " ms bare\n";
      }
    }
  }
  std::vector<double> list;
  std::size_t listed = 0;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    listed = library::listLibraryPapers(*db, 500).size();
    list.push_back(msSince(start));
  }

  std::printf(
      "synthetic Library: %d papers, %.0f pages, %s\n", kPapers, pages,
      reuse ? "reused from an earlier run"
            : ("built through the application layer in " + std::to_string(buildMs / 1000) + " s").c_str());
  std::printf("searchFullText (limit 40), %zu queries x %d rounds:\n", queries.size(), kRounds);
  std::printf("  application layer      median %7.3f ms   p95 %7.3f ms\n", percentile(app, 0.5),
              percentile(app, 0.95));
  std::printf("  FTS5 ranked MATCH, all matches, bm25()   median %7.3f ms   p95 %7.3f ms\n",
              percentile(ranked, 0.5), percentile(ranked, 0.95));
  std::printf("  the Library's statement, bare SQLite      median %7.3f ms   p95 %7.3f ms\n",
              percentile(statement, 0.5), percentile(statement, 0.95));
  std::printf("  ratio to FTS5 ranked MATCH:  median %.2f   p95 %.2f\n",
              percentile(app, 0.5) / percentile(ranked, 0.5),
              percentile(app, 0.95) / percentile(ranked, 0.95));
  std::printf("  ratio to the same statement: median %.2f   p95 %.2f\n",
              percentile(app, 0.5) / percentile(statement, 0.5),
              percentile(app, 0.95) / percentile(statement, 0.95));
  std::printf(
      "listLibraryPapers(500): %zu rows, median %.2f ms, p95 %.2f ms (30 runs, wall clock, warm cache)\n",
      listed, percentile(list, 0.5), percentile(list, 0.95));
  std::printf("database size: %.1f MiB, %.1f KiB per 1,000 pages (after a WAL checkpoint)\n", bytes / 1048576,
              bytes / 1024 / (pages / 1000));
  return 0;
}

// ---- import ------------------------------------------------------------------------------------------

int failedToolRuns = 0;

double runQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "benchmark stopped: cannot run %s\n", raw[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = msSince(start);
  // A tool that fails on a file of a real corpus is counted, so its short time is never taken for speed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedToolRuns;
  return ms;
}

// Resident memory of a process in MB, from /proc; 0 when it cannot be read.
double residentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// What the resident memory of `pid` is made of: "anonymous 40.1 MB, file 20.3 MB, shared 0.0 MB".
std::string residentParts(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::string parts;
  for (const auto& [key, name] : {std::pair{"RssAnon:", "anonymous"}, std::pair{"RssFile:", "file"},
                                  std::pair{"RssShmem:", "shared"}}) {
    status.clear();
    status.seekg(0);
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) != 0) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%s%s %.1f MB", parts.empty() ? "" : ", ", name,
                    std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0);
      parts += text;
    }
  }
  return parts;
}

// The resident memory of `pid`'s child processes (the recognition helper), in MB.
double childrenResidentMb(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) total += residentMb(child);
  }
  return total;
}

// Papers whose text recognition has not ended yet.
int papersAwaitingRecognition(const testing::HeadlessShell& shell) {
  const auto answer = shell.call("list_library_papers", {{"limit", 100000}});
  int awaiting = 0;
  for (const auto& paper : answer.json()) {
    const std::string status = paper.value("ocrStatus", "");
    awaiting += status == "required" || status == "pending" ? 1 : 0;
  }
  return answer.status == 200 ? awaiting : -1;
}

// The idle memory of quorvel-headless around one import of the folder: before it (after the Library has
// loaded), when the import has answered, when the text recognition of its scanned papers has ended (with
// how long that took and the helper's largest size meanwhile), and `settle` seconds after that
// (LIBRARY_BENCH_SETTLE_S, 75 by default: the helper is ended after a minute without pages), by which time
// the program has given back what the import and recognition took.
int runMemoryBench(const std::filesystem::path& pdfs, const std::filesystem::path& work) {
  const char* settleText = std::getenv("LIBRARY_BENCH_SETTLE_S");
  const int settle = settleText != nullptr ? std::atoi(settleText) : 75;
  const auto config = work / "memory-config";
  std::filesystem::remove_all(config);
  testing::HeadlessShell shell(config);
  shell.call("list_library_papers", {{"limit", 500}});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double before = residentMb(shell.pid());
  const std::string partsBefore = residentParts(shell.pid());
  const auto importStart = Clock::now();
  const auto answer = shell.call("import_pdf_directories", {{"paths", {pdfs.string()}}});
  const double importS = msSince(importStart) / 1000;
  const double atEnd = residentMb(shell.pid());
  const auto recognitionStart = Clock::now();
  double peak = atEnd;
  double helperPeak = 0;
  int awaiting = 0;
  while ((awaiting = papersAwaitingRecognition(shell)) > 0 && msSince(recognitionStart) < 3'600'000) {
    peak = std::max(peak, residentMb(shell.pid()));
    helperPeak = std::max(helperPeak, childrenResidentMb(shell.pid()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const double recognitionS = msSince(recognitionStart) / 1000;
  const double afterRecognition = residentMb(shell.pid());
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const double later = residentMb(shell.pid());
  const double helperLater = childrenResidentMb(shell.pid());
  const std::string partsLater = residentParts(shell.pid());
  shell.terminate();
  if (answer.status != 200 || awaiting != 0) {
    std::fprintf(stderr,
                 "benchmark stopped: import_pdf_directories answered %d, %d papers still awaiting "
                 "recognition\n",
                 answer.status, awaiting);
    return 1;
  }
  std::printf(
      "idle memory (RSS) of quorvel-headless around an import of %.0f pages: before %.1f MB, at its end "
      "%.1f MB; recognition of its scanned papers took %.0f s more (program at most %.1f MB, helper at most "
      "%.1f MB), then %.1f MB; %d s later %.1f MB (%+.1f MB against before; helper %.1f MB)\n",
      answer.json().value("indexedPages", 0.0), before, atEnd, recognitionS, peak, helperPeak,
      afterRecognition, settle, later, later - before, helperLater);
  std::printf("  the import took %.1f s\n  before: %s\n  later:  %s\n", importS, partsBefore.c_str(),
              partsLater.c_str());
  return 0;
}

int runImportBench(const std::filesystem::path& pdfs, const std::filesystem::path& work) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pdfs)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());

  const auto timeTool = [&](const std::function<std::vector<std::string>(const std::string&)>& command) {
    const auto start = Clock::now();
    for (const auto& file : files) runQuiet(command(file));
    return msSince(start);
  };
  failedToolRuns = 0;
  const double mutoolMs = timeTool([](const std::string& f) {
    return std::vector<std::string>{"mutool", "draw", "-F", "txt", "-o", "/dev/null", f};
  });
  const int mutoolFailures = failedToolRuns;
  failedToolRuns = 0;
  const double pdftotextMs = timeTool([](const std::string& f) {
    return std::vector<std::string>{"pdftotext", f, "/dev/null"};
  });
  const int pdftotextFailures = failedToolRuns;

  const auto runImport = [&](const std::string& name) {
    const auto config = work / name;
    std::filesystem::remove_all(config);
    testing::HeadlessShell shell(config);
    const auto start = Clock::now();
    const auto answer = shell.call("import_pdf_directories", {{"paths", {pdfs.string()}}});
    const double ms = msSince(start);
    shell.terminate();
    if (answer.status != 200) {
      std::fprintf(stderr, "benchmark stopped: import_pdf_directories answered %d: %s\n", answer.status,
                   answer.body.substr(0, 300).c_str());
      std::exit(1);
    }
    const auto summary = answer.json();
    std::cerr << name << ": " << summary.dump().substr(0, 300) << "\n";
    return std::make_pair(ms, summary);
  };
  const auto [importMs, summary] = runImport("import-config");

  const double pagesIndexed = summary.value("indexedPages", 0.0);
  std::printf("corpus: %zu PDFs in %s\n", files.size(), pdfs.c_str());
  std::printf(
      "import_pdf_directories (quorvel-headless): %.1f s, %.0f pages indexed, %.0f pages/s, imported %d, "
      "extraction failed %d, failed %zu\n",
      importMs / 1000, pagesIndexed, pagesIndexed / (importMs / 1000), summary.value("imported", 0),
      summary.value("extractionFailed", 0), summary.value("failed", nlohmann::json::array()).size());
  std::printf("mutool draw -F txt, one file after another: %.1f s (%d files failed)\n", mutoolMs / 1000,
              mutoolFailures);
  std::printf("pdftotext, one file after another:          %.1f s (%d files failed)\n", pdftotextMs / 1000,
              pdftotextFailures);
  std::printf("ratio import / mutool:    %.2f\n", importMs / mutoolMs);
  std::printf("ratio import / pdftotext: %.2f\n", importMs / pdftotextMs);
  return 0;
}

// ---- parallel import ---------------------------------------------------------------------------------

struct ToolRun {
  double wallMs = 0;
  double cpuMs = 0;
};

double rusageMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double childrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return rusageMs(usage);
}

double selfCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return rusageMs(usage);
}

pid_t spawnQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "benchmark stopped: cannot run %s\n", raw[0]);
    std::exit(1);
  }
  return pid;
}

// `mutool draw -F txt` over every file, `parallel` processes at a time.
ToolRun runMutool(const std::vector<std::string>& files, std::size_t parallel) {
  const double cpuBefore = childrenCpuMs();
  const auto start = Clock::now();
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < files.size() || running > 0) {
    while (running < parallel && next < files.size()) {
      spawnQuiet({"mutool", "draw", "-F", "txt", "-o", "/dev/null", files[next++]});
      ++running;
    }
    int status = 0;
    if (wait(&status) > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedToolRuns;
    }
  }
  return {msSince(start), childrenCpuMs() - cpuBefore};
}

// The peak resident memory since the last reset, in MB; resets it for the next measurement.
double takePeakResidentMb() {
  double peak = 0;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak;
}

struct AppRun {
  double wallMs = 0;
  double cpuMs = 0;
  double peakMb = 0;
  double pages = 0;
  std::int64_t imported = 0;
  double inspectMs = 0, extractMs = 0, writeMs = 0, storeMs = 0;
};

// The import of the whole folder into a new Library, in this process, on the pipeline's own threads.
AppRun runAppImport(const std::filesystem::path& pdfs, const std::filesystem::path& work, bool readMetadata) {
  const auto folder = work / "parallel-import";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  AppRun run;
  {
    auto db = db::Database::open(folder / "quorvel.db");
    library::ImportStageTimes times;
    library::ImportOptions options;
    options.stageTimes = &times;
    options.readMetadata = readMetadata;
    takePeakResidentMb();
    const double cpuBefore = selfCpuMs();
    const auto start = Clock::now();
    const library::ImportSummary summary = library::importPdfDirectories(*db, {pdfs.string()}, options);
    run.wallMs = msSince(start);
    run.cpuMs = selfCpuMs() - cpuBefore;
    run.peakMb = takePeakResidentMb();
    run.pages = static_cast<double>(summary.indexedPages);
    run.imported = summary.imported;
    run.inspectMs = times.inspect / 1e6;
    run.extractMs = times.extract / 1e6;
    run.writeMs = times.write / 1e6;
    run.storeMs = times.store / 1e6;
  }
  std::filesystem::remove_all(folder);
  return run;
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// Interleaved rounds of: mutool one file at a time, mutool as many at a time as the import's threads, the
// import, and the import without its metadata reading. Prints medians and ratios; the processors are what
// this process may use (run it under `taskset -c 0,1` for two).
int runParallelBench(const std::filesystem::path& pdfs, const std::filesystem::path& work) {
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pdfs)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
      files.push_back(entry.path().string());
      bytes += entry.file_size();
    }
  }
  std::sort(files.begin(), files.end());
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  const std::size_t processors = static_cast<std::size_t>(CPU_COUNT(&set));
  const char* roundsText = std::getenv("LIBRARY_BENCH_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;

  std::vector<double> mutool1Wall, mutool1Cpu, mutoolNWall, mutoolNCpu, appWall, appCpu, appPeak, bareWall,
      bareCpu, inspect, extract, write, store, bareExtract;
  AppRun last;
  failedToolRuns = 0;
  for (int round = 0; round < rounds; ++round) {
    const ToolRun one = runMutool(files, 1);
    mutool1Wall.push_back(one.wallMs);
    mutool1Cpu.push_back(one.cpuMs);
    const AppRun app = runAppImport(pdfs, work, true);
    appWall.push_back(app.wallMs);
    appCpu.push_back(app.cpuMs);
    appPeak.push_back(app.peakMb);
    inspect.push_back(app.inspectMs);
    extract.push_back(app.extractMs);
    write.push_back(app.writeMs);
    store.push_back(app.storeMs);
    last = app;
    const ToolRun many = runMutool(files, processors);
    mutoolNWall.push_back(many.wallMs);
    mutoolNCpu.push_back(many.cpuMs);
    const AppRun bare = runAppImport(pdfs, work, false);
    bareWall.push_back(bare.wallMs);
    bareCpu.push_back(bare.cpuMs);
    bareExtract.push_back(bare.extractMs);
    std::fprintf(
        stderr, "round %d: mutool1 %.1f s, app %.1f s, mutool%zu %.1f s, app without metadata %.1f s\n",
        round + 1, one.wallMs / 1000, app.wallMs / 1000, processors, many.wallMs / 1000, bare.wallMs / 1000);
  }
  const double m1w = median(mutool1Wall), m1c = median(mutool1Cpu), mnw = median(mutoolNWall),
               mnc = median(mutoolNCpu), aw = median(appWall), ac = median(appCpu);
  std::printf("corpus: %zu PDFs, %.0f MB, in %s; %zu processors; %d interleaved rounds, medians\n",
              files.size(), bytes / 1e6, pdfs.c_str(), processors, rounds);
  std::printf("%-44s %9s %9s %8s\n", "", "wall s", "CPU s", "cores");
  std::printf("%-44s %9.1f %9.1f %8.2f\n", "mutool draw -F txt, 1 at a time", m1w / 1000, m1c / 1000,
              m1c / m1w);
  char name[64];
  std::snprintf(name, sizeof name, "mutool draw -F txt, %zu at a time", processors);
  std::printf("%-44s %9.1f %9.1f %8.2f\n", name, mnw / 1000, mnc / 1000, mnc / mnw);
  std::printf("%-44s %9.1f %9.1f %8.2f\n", "import (in process)", aw / 1000, ac / 1000, ac / aw);
  std::printf("%-44s %9.1f %9.1f %8.2f\n", "import without reading metadata", median(bareWall) / 1000,
              median(bareCpu) / 1000, median(bareCpu) / median(bareWall));
  std::printf(
      "import: %.0f papers, %.0f pages, %.0f pages/s, peak resident memory %.0f MB (%d mutool runs failed)\n",
      static_cast<double>(last.imported), last.pages, last.pages / (aw / 1000), median(appPeak),
      failedToolRuns);
  std::printf("ratio import wall / mutool 1 at a time:      %.2f\n", aw / m1w);
  std::printf("ratio import wall / mutool %zu at a time:     %.2f\n", processors, aw / mnw);
  std::printf("ratio import CPU / mutool CPU (1 at a time): %.2f\n", ac / m1c);
  const double stages = median(inspect) + median(extract) + median(write) + median(store);
  std::printf("processor time per stage (threads' own CPU, median):\n");
  const auto row = [&](const char* stage, double ms) {
    std::printf("  %-52s %8.1f s %6.1f %%\n", stage, ms / 1000, 100 * ms / stages);
  };
  row("read and hash (inspection)", median(inspect));
  row("open, structured text, metadata sources", median(extract));
  row("  of which metadata sources (against a run without)", median(extract) - median(bareExtract));
  row("one transaction a paper: rows, metadata, pages, FTS5 + CJK", median(write));
  row("later transactions of papers over 500 pages", median(store));
  std::printf("  %-52s %8.1f s (rest of the process: %.1f s)\n", "sum", stages / 1000, (ac - stages) / 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "search" && argc == 3) return runSearchBench(argv[2]);
  if (mode == "import" && argc == 4) return runImportBench(argv[2], argv[3]);
  if (mode == "memory" && argc == 4) return runMemoryBench(argv[2], argv[3]);
  if (mode == "parallel" && argc == 4) return runParallelBench(argv[2], argv[3]);
  std::cerr
      << "usage: library_bench search <work-folder> | import|memory|parallel <pdf-folder> <work-folder>\n";
  return 2;
}
