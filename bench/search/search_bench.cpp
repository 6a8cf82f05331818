// search_bench: what the CJK-aware index costs and gives, on real PDFs. Extracts the pages of the Chinese
// documents of a corpus plus a sample of the others, then prints side by side in one run:
//   - index size and insert time with the pair tokenizer against plain unicode61 on the same pages;
//   - searchFullText median and p95 for Chinese and Latin queries, as ratios to the Library's own statement
//     and to FTS5's ranked MATCH of the same expressions, both on a bare connection.
// Every SQLite call is checked: a statement that fails stops the run instead of timing as a fast one.
// Usage: search_bench CORPUS_DIR [OTHER_FILES=150]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "bench/bare_sqlite.h"
#include "db/cjk_tokenizer.h"
#include "db/database.h"
#include "db/search_rank.h"
#include "pdf/extraction.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvel::db::Json;

struct Page {
  std::string paperId;
  std::string title;
  int number;
  std::string text;
};

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool hasCjk(const std::string& text) {
  // Lead bytes of the three-byte UTF-8 forms of U+3040..U+9FFF and U+AC00..U+D7AF.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead >= 0xE3 && lead <= 0xE9) || (lead >= 0xEA && lead <= 0xED)) return true;
  }
  return false;
}

std::vector<Page> extractCorpus(const fs::path& corpus, std::size_t otherFiles, std::size_t& cjkFiles,
                                std::size_t& unreadable) {
  const std::regex cjkName("zh|chinese|ctex|cjk|xecjk|upzh|japanese|korean", std::regex::icase);
  std::vector<fs::path> cjk;
  std::vector<fs::path> other;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".pdf") continue;
    (std::regex_search(entry.path().filename().string(), cjkName) ? cjk : other).push_back(entry.path());
  }
  std::sort(cjk.begin(), cjk.end());
  std::sort(other.begin(), other.end());
  if (other.size() > otherFiles) other.resize(otherFiles);
  cjkFiles = cjk.size();

  std::vector<Page> pages;
  int paper = 0;
  for (const auto* list : {&cjk, &other}) {
    for (const auto& path : *list) {
      try {
        const auto extraction = quorvel::pdf::extractPdfPagesFromMemory(readFile(path));
        const std::string id = "paper-" + std::to_string(++paper);
        for (const auto& page : extraction.pages) {
          pages.push_back({id, path.stem().string(), page.pageNumber, page.textContent});
        }
      } catch (const std::exception&) {
        // Unreadable files are part of any real corpus; they index nothing here as in the Library.
        ++unreadable;
      }
    }
  }
  return pages;
}

// Builds a bare full-text table with one tokenizer in its own file; returns {milliseconds, bytes}.
std::pair<double, std::uintmax_t> buildIndex(const fs::path& file, const std::string& tokenizer,
                                             const std::vector<Page>& pages) {
  std::uintmax_t bytes = 0;
  double elapsed = 0;
  {
    quorvel::bench::BareConnection connection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    quorvel::bench::checkSqlite(connection.get(), quorvel::db::registerCjkTokenizer(connection.get()),
                                "registering the tokenizer");
    connection.exec(
        "CREATE VIRTUAL TABLE t USING fts5(paper_id UNINDEXED, page_number UNINDEXED, title, text_content, "
        "tokenize = '" +
        tokenizer + "')");
    quorvel::bench::BareStatement insert(connection.get(), "INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    const auto start = Clock::now();
    connection.exec("BEGIN");
    for (const auto& page : pages) {
      insert.bind("?1", page.paperId);
      insert.bind("?2", std::int64_t{page.number});
      insert.bind("?3", page.title);
      insert.bind("?4", page.text);
      insert.runToEnd();
    }
    connection.exec("COMMIT");
    elapsed = millisecondsSince(start);
  }
  bytes = fs::file_size(file);
  return {elapsed, bytes};
}

struct Timing {
  std::vector<double> library;
  std::vector<double> bare;
  std::vector<double> sameSql;
};

// FTS5's own ranked MATCH (built-in bm25 over every match, rowids only): the index work alone, as a floor.
// It is not the Library's statement, which gives the same order without reading most pages' lengths.
constexpr const char* kRankedMatch =
    "SELECT rowid, rank FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rank MATCH 'bm25(0.0, 0.0, "
    "2.0, 1.0)' ORDER BY rank LIMIT $2";

void timeQueries(quorvel::db::Database& database, sqlite3* bare, const std::vector<std::string>& queries,
                 Timing& timing, std::size_t& hits) {
  quorvel::bench::BareStatement match(bare, kRankedMatch);
  // The statement searchFullText runs, taken from the Library: what is left between it and searchFullText
  // is the access layer's cost.
  quorvel::bench::BareStatement same(bare, quorvel::library::kFullTextSearchSql);
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& query : queries) {
      const std::string expression = quorvel::library::buildFullTextMatchExpression(query);
      match.bind("$1", expression);
      match.bind("$2", quorvel::library::kDefaultSearchLimit);
      same.bind("$1", expression);
      same.bind("$2", quorvel::library::kDefaultSearchLimit);
      same.bind("$3", quorvel::db::kUnrankedScore);
      std::size_t libraryRows = 0;
      int sameRows = 0;
      // Rotate which side runs first, so caches favour none.
      for (int side = 0; side < 3; ++side) {
        const int which = (round + side) % 3;
        const auto start = Clock::now();
        if (which == 0) {
          libraryRows = quorvel::library::searchFullText(database, query).size();
          timing.library.push_back(millisecondsSince(start));
        } else if (which == 1) {
          match.runToEnd();
          timing.bare.push_back(millisecondsSince(start));
        } else {
          sameRows = same.runToEnd();
          timing.sameSql.push_back(millisecondsSince(start));
        }
      }
      if (static_cast<std::size_t>(sameRows) != libraryRows) {
        std::fprintf(
            stderr,
            "benchmark stopped: the Library's statement gave %d rows for \"%s\", searchFullText %zu\n",
            sameRows, query.c_str(), libraryRows);
        std::exit(1);
      }
      if (round == 0) hits += libraryRows;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: search_bench CORPUS_DIR [OTHER_FILES]\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  const std::size_t otherFiles = argc > 2 ? std::stoul(argv[2]) : 150;
  const fs::path work = fs::temp_directory_path() / ("quorvel-search-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::size_t cjkFiles = 0;
  std::size_t unreadable = 0;
  const auto extractStart = Clock::now();
  const std::vector<Page> pages = extractCorpus(corpus, otherFiles, cjkFiles, unreadable);
  std::size_t cjkPages = 0;
  std::size_t textBytes = 0;
  for (const auto& page : pages) {
    cjkPages += hasCjk(page.text) ? 1 : 0;
    textBytes += page.text.size();
  }
  std::printf(
      "corpus: %zu CJK-named files + up to %zu others (%zu unreadable) -> %zu pages (%zu with CJK text), "
      "%.1f MB of text, extracted in %.1f s\n",
      cjkFiles, otherFiles, unreadable, pages.size(), cjkPages, static_cast<double>(textBytes) / 1e6,
      millisecondsSince(extractStart) / 1000);

  // Index size and insert time, the two tokenizers side by side (each twice, alternating; the better run).
  std::pair<double, std::uintmax_t> plain{1e300, 0};
  std::pair<double, std::uintmax_t> pairs{1e300, 0};
  for (int run = 0; run < 2; ++run) {
    for (int side = 0; side < 2; ++side) {
      const bool pairFirst = (run + side) % 2 == 0;
      const fs::path file = work / ("index-" + std::to_string(run) + "-" + std::to_string(side) + ".db");
      auto result = buildIndex(
          file, pairFirst ? "quorvel_cjk remove_diacritics 2" : "unicode61 remove_diacritics 2", pages);
      auto& best = pairFirst ? pairs : plain;
      best = {std::min(best.first, result.first), result.second};
      fs::remove(file);
    }
  }
  std::printf("index insert: unicode61 %.0f ms, quorvel_cjk %.0f ms, ratio %.2f\n", plain.first, pairs.first,
              pairs.first / plain.first);
  std::printf("index size:   unicode61 %.1f MB, quorvel_cjk %.1f MB, ratio %.2f\n",
              static_cast<double>(plain.second) / 1e6, static_cast<double>(pairs.second) / 1e6,
              static_cast<double>(pairs.second) / static_cast<double>(plain.second));

  // Search through the application layer against the bare MATCH, on a real Library database.
  const fs::path databaseFile = work / "com.quorvel.desktop" / "quorvel.db";
  auto database = quorvel::db::Database::open(databaseFile);
  database->runInTransaction([&](quorvel::db::Executor& tx) {
    std::string lastPaper;
    for (const auto& page : pages) {
      if (page.paperId != lastPaper) {
        tx.execute("INSERT INTO papers (id, title) VALUES ($1, $2)", {page.paperId, page.title});
        lastPaper = page.paperId;
      }
      tx.execute("INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, $2, $3, $4)",
                 {page.paperId + "-" + std::to_string(page.number), page.paperId, page.number, page.text});
    }
  });
  quorvel::bench::BareConnection bare(databaseFile, SQLITE_OPEN_READONLY);
  quorvel::bench::checkSqlite(bare.get(), quorvel::db::registerCjkTokenizer(bare.get()),
                              "registering the tokenizer");
  quorvel::bench::checkSqlite(bare.get(), quorvel::db::registerSearchRank(bare.get()),
                              "registering quorvel_bm25_top");

  const std::vector<std::string> chinese{"中文",      "字体",      "宏包", "排版", "文档",
                                         "命令",      "设置",      "使用", "参数", "标点",
                                         "中文 字体", "数学 公式", "版本", "页面", "选项"};
  const std::vector<std::string> latin{"font",           "package", "command",  "table of",         "figure",
                                       "document class", "option",  "matrix",   "regression model", "page",
                                       "install",        "error",   "function", "data frame",       "tikz"};
  for (const auto& [name, queries] : {std::pair{"Chinese", chinese}, std::pair{"Latin", latin}}) {
    Timing timing;
    std::size_t hits = 0;
    timeQueries(*database, bare.get(), queries, timing, hits);
    const double libraryMedian = percentile(timing.library, 0.5);
    const double bareMedian = percentile(timing.bare, 0.5);
    const double libraryP95 = percentile(timing.library, 0.95);
    const double bareP95 = percentile(timing.bare, 0.95);
    const double sameMedian = percentile(timing.sameSql, 0.5);
    const double sameP95 = percentile(timing.sameSql, 0.95);
    std::printf("%-7s search (%zu queries, %zu hits): searchFullText median %.3f ms p95 %.3f ms\n", name,
                queries.size(), hits, libraryMedian, libraryP95);
    std::printf(
        "        vs FTS5 ranked MATCH, all matches  median %.3f ms p95 %.3f ms: ratio median %.2f p95 %.2f\n",
        bareMedian, bareP95, libraryMedian / bareMedian, libraryP95 / bareP95);
    std::printf(
        "        vs the Library's statement, bare   median %.3f ms p95 %.3f ms: ratio median %.2f p95 %.2f\n",
        sameMedian, sameP95, libraryMedian / sameMedian, libraryP95 / sameP95);
  }
  database.reset();
  fs::remove_all(work);
  return 0;
}
