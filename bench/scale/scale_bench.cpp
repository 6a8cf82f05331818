// Search and the Library list at the size of a large personal Library, printed side by side in one run:
//   layout  the same generated pages written through the import's page transaction into today's index
//           (text copied into the index, no prefix indexes, pairs-only CJK tokens) and into the shipped one:
//           pages per second and bytes per 1,000 pages of each;
//   scale   a Library of generated papers (20,000 papers of 50 pages by default, Zipf-distributed English
//           with a share of Chinese pages, tags, collections and notes), built once and kept in the work
//           folder: searchFullText p50/p95 per query class next to FTS5 ranking every match on its own
//           (ORDER BY rank LIMIT 40) and the share of full bm25()'s best ten pages that the search returns
//           first; beside it the Library's search by paper (searchLibraryPapers, its first 15 papers with
//           their best pages and the counts) and its p95 as a ratio to searchFullText's; the slowest query of
//           any kind, listLibraryPapers(500), the overview,
//           import pages/s and database bytes per 1,000 pages.
//   import  with SCALE_BENCH_PDFS=<folder>: real PDFs extracted once, their pages written into both indexes;
//           the whole import's speed (extraction plus write) of the shipped index against today's;
//   real    with SCALE_BENCH_PDFS=<folder>: every PDF there written into a Library kept in the work folder,
//           its word lists built, and the query classes measured on it (agreement with full bm25()).
// Usage: scale_bench <work-folder> [pages=1000000] [all|layout|import|scale|real]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/library/import_pipeline.h"
#include "app/library/index_upkeep.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "app/search/page_papers.h"
#include "app/search/papers.h"
#include "app/search/search.h"
#include "app/search/word_blocks.h"
#include "app/search/word_lists.h"
#include "bench/bare_sqlite.h"
#include "common/errors.h"
#include "common/freed_memory.h"
#include "common/utf8.h"
#include "db/cjk_tokenizer.h"
#include "db/database.h"
#include "db/migrator.h"
#include "db/page_lengths.h"
#include "pdf/extraction.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every generated paper has exactly this many pages, so paper counts and page counts convert by
// plain multiplication throughout: 400 papers are 20,000 pages.
constexpr int kPagesPerPaper = 50;
constexpr int kWordsPerPage = 280;
constexpr int kChineseShare = 10;  // one page in ten is Chinese
// The size of the whole English list, real words at its front included, because englishWords()
// fills up until it reaches this number. queryClasses() indexes the list up to 60000 by a literal,
// so a smaller value here would make it read past the end.
constexpr int kSyntheticWords = 60000;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy because it sorts. The index is p times (size - 1), rounded to the nearest:
// with 30 samples and p = 0.95, 27.55 rounds to 28, the second largest, and p = 1.0 gives the
// maximum. Needs at least one value, since size() - 1 wraps around on an empty vector.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

// Counts the write-ahead log with the main file, because pages not yet checkpointed exist only
// there. The shared-memory index is left out.
std::uintmax_t databaseBytes(const fs::path& file) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    // The overload with an error code does not throw, so a missing log simply adds nothing.
    std::error_code error;
    const auto size = fs::file_size(file.string() + suffix, error);
    if (!error) total += size;
  }
  return total;
}

// ---- generated text -------------------------------------------------------------------------------------

// English: the most frequent real words first, then pronounceable synthetic words; word ranks follow Zipf.
const std::vector<std::string>& englishWords() {
  // Built once on the first call and kept for the whole run, so the returned reference stays
  // valid. The position in the list is the word's frequency rank, which both TextGenerator and
  // queryClasses() rely on; reordering it changes what counts as rare or common.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list = {"the",
                                     "of",
                                     "and",
                                     "to",
                                     "in",
                                     "a",
                                     "is",
                                     "that",
                                     "for",
                                     "we",
                                     "with",
                                     "as",
                                     "on",
                                     "by",
                                     "this",
                                     "are",
                                     "be",
                                     "from",
                                     "model",
                                     "data",
                                     "an",
                                     "results",
                                     "which",
                                     "it",
                                     "or",
                                     "at",
                                     "can",
                                     "not",
                                     "learning",
                                     "was",
                                     "our",
                                     "these",
                                     "between",
                                     "study",
                                     "trust",
                                     "effect",
                                     "analysis",
                                     "more",
                                     "method",
                                     "using",
                                     "than",
                                     "each",
                                     "also",
                                     "has",
                                     "their",
                                     "performance",
                                     "based",
                                     "network",
                                     "research",
                                     "table",
                                     "figure",
                                     "significant",
                                     "participants",
                                     "used",
                                     "two",
                                     "different",
                                     "time",
                                     "high",
                                     "such",
                                     "all",
                                     "other",
                                     "first",
                                     "however",
                                     "one",
                                     "training",
                                     "task",
                                     "values",
                                     "approach",
                                     "information",
                                     "work",
                                     "system",
                                     "both",
                                     "process",
                                     "test",
                                     "set",
                                     "they",
                                     "number",
                                     "found",
                                     "show",
                                     "level",
                                     "use",
                                     "may",
                                     "where",
                                     "how",
                                     "while",
                                     "within",
                                     "higher",
                                     "social",
                                     "organizational",
                                     "employees",
                                     "framework",
                                     "theory",
                                     "variables",
                                     "hypothesis",
                                     "sample",
                                     "evidence",
                                     "literature",
                                     "future",
                                     "limitations",
                                     "automation",
                                     "fireplace",
                                     "regression"};
    static const char* kSyllables[] = {"ka", "lo",  "mi", "ter", "ra", "zu",  "en", "tion", "pro", "gra",
                                       "vo", "shi", "an", "del", "qu", "ist", "or", "ne",   "sa",  "bel",
                                       "fu", "dor", "ix", "pel", "ca", "mon", "ry", "sto",  "ve",  "lin"};
    // Writes n + 31 in base 30, one syllable per digit, lowest digit first. n = 0 gives 31, digits
    // 1 and 1, so "lolo"; n = 1 gives "milo". Starting at 31 gives each word at least two
    // syllables, and from 27,000 on they have four.
    for (int n = 0; static_cast<int>(list.size()) < kSyntheticWords; ++n) {
      std::string w;
      int k = n + 31;
      do {
        w += kSyllables[k % 30];
        k /= 30;
      } while (k > 0);
      list.push_back(w);
    }
    return list;
  }();
  return words;
}

// Chinese: words of one to three characters built from a Zipf-distributed set of common characters.
const std::vector<std::string>& chineseWords() {
  static const std::vector<std::string> words = [] {
    const std::string common =
        "的是在研究了和中有人这个为对与学习方法数据模型分析结果信任员工组织影响理论变量假设样本显著"
        "管理企业社会经济发展技术系统网络智能深度实验表明通过提出基于问题影像医学应用效果领导绩效";
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < common.size(); i += 3) characters.push_back(common.substr(i, 3));
    for (char32_t c = 0x4E00; characters.size() < 3000; c += 7) {  // a spread of further ideographs
      characters.push_back(encodeUtf8(std::u32string(1, c)));
    }
    std::mt19937 random(7);
    std::vector<double> weights;
    for (std::size_t r = 1; r <= characters.size(); ++r) weights.push_back(1.0 / static_cast<double>(r));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::vector<std::string> list;
    for (int i = 0; i < 20000; ++i) {
      const int length = 1 + static_cast<int>(random() % 3);
      std::string w;
      for (int k = 0; k < length; ++k) w += characters[pick(random)];
      list.push_back(w);
    }
    return list;
  }();
  return words;
}

// Draws words by Zipf's law from the two lists. All output comes from one random state, so the
// text depends on the seed and on the order of calls: two generators with the same seed, asked for
// the same titles and pages in the same order, give the same text. The layout comparison depends
// on that.
class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed) : random_(seed) {
    std::vector<double> english;
    // The word at index i gets weight 1 / (i + 1), so "the" is drawn twice as often as "of" and
    // three times as often as "and". The distribution scales the weights itself, so they need not
    // add up to one.
    for (std::size_t r = 1; r <= englishWords().size(); ++r) english.push_back(1.0 / static_cast<double>(r));
    english_ = std::discrete_distribution<std::size_t>(english.begin(), english.end());
    std::vector<double> chinese;
    for (std::size_t r = 1; r <= chineseWords().size(); ++r) chinese.push_back(1.0 / static_cast<double>(r));
    chinese_ = std::discrete_distribution<std::size_t>(chinese.begin(), chinese.end());
  }

  std::string page(bool chinese) {
    std::string text;
    if (chinese) {
      for (int w = 0; w < kWordsPerPage; ++w) {
        text += chineseWords()[chinese_(random_)];
        // Words are joined without spaces, as in Chinese text, so only these marks break the
        // character runs. A mark follows every ninth word, and every third mark is a full stop:
        // words 8 and 17 get a comma, word 26 a full stop.
        if (w % 9 == 8) text += w % 27 == 26 ? "。" : "，";
      }
      return text;
    }
    for (int w = 0; w < kWordsPerPage; ++w) {
      // The separator goes before the word, so the page neither starts nor ends with one. Words
      // 17, 34 and so on start a new sentence on a new line.
      if (w > 0) text += (w % 17 == 0) ? ".\n" : " ";
      text += englishWords()[english_(random_)];
    }
    return text;
  }

  std::string title() {
    std::string text;
    for (int w = 0; w < 6; ++w) text += (w ? " " : "") + englishWords()[english_(random_)];
    return text;
  }

 private:
  std::mt19937 random_;
  std::discrete_distribution<std::size_t> english_;
  std::discrete_distribution<std::size_t> chinese_;
};

// ---- writing a Library -----------------------------------------------------------------------------------

// Removes a database file with its write-ahead log and shared-memory index.
void removeDatabase(const fs::path& file) {
  // fs::remove returns false for a name that does not exist instead of throwing, so this also
  // works on the first run, when there is nothing to remove.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// Paper and file rows for `papers` files under `folder`, through the import pipeline (the files do not
// exist, so extraction fails at once and leaves the pages to storePaperPages).
void addPapers(db::Database& db, int papers, const std::string& folder, TextGenerator& names) {
  std::vector<pdf::PdfInspection> entries;
  for (int i = 0; i < papers; ++i) {
    pdf::PdfFileInfo info;
    info.path = folder + "paper-" + std::to_string(i) + ".pdf";
    info.filename = names.title() + ".pdf";
    info.sizeBytes = 500000;
    // Room for 64 hexadecimal digits and the terminating zero. The digest is only the paper's
    // number padded with zeros, which gives each file in one call a different one.
    char digest[65];
    std::snprintf(digest, sizeof digest, "%064x", i);
    info.sha256 = digest;
    entries.push_back(pdf::PdfInspection::ready(info));
  }
  library::ImportOptions options;
  options.extractAhead = false;
  library::importInspectedPdfs(db, entries, options);
}

// A generated Library: paper rows, then each paper's pages through the import's own page transaction.
// Returns pages written per second.
double writeLibrary(db::Database& db, int papers, TextGenerator& text, int chineseEvery,
                    const std::function<void(int)>& progress = {}) {
  // Titles are drawn from the same generator before any page, so a change to how titles are made
  // also changes the text of all pages that follow.
  addPapers(db, papers, "/generated/", text);

  const db::Json ids =
      db.select("SELECT paper_id FROM paper_files WHERE path LIKE '/generated/%' ORDER BY rowid");
  // Adds up only the time spent in storePaperPages. Creating the paper rows and generating the
  // text stay outside, otherwise the speed would partly be that of the text generator.
  double writing = 0;
  int pages = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    pdf::PageExtraction extraction;
    extraction.pageCount = kPagesPerPaper;
    for (int p = 1; p <= kPagesPerPaper; ++p) {
      // pages + p is the page's running number over the whole Library, starting at 1. With
      // chineseEvery = 10, pages 10, 20, 30, 40 and 50 of each paper are Chinese; with 1, all are.
      // It must not be 0, because it is a divisor.
      extraction.pages.push_back({p, text.page((pages + p) % chineseEvery == 0), ""});
    }
    const auto start = Clock::now();
    library::storePaperPages(db, ids[i]["paper_id"].get<std::string>(), extraction);
    writing += msSince(start);
    pages += kPagesPerPaper;
    // An empty std::function tests as false, so callers that pass no progress are not called back.
    // The first call comes after the first paper, with 0.
    if (progress && i % 500 == 0) progress(static_cast<int>(i));
  }
  return pages / (writing / 1000.0);
}

// Spreads tags, notes, collections and opened marks by the paper's position, so the result is the
// same for each build. Paper 12 gets "tag 12", "Topic 5" and a note; paper 22 gets "tag 22", a
// place in "Collection 2" and an opened mark.
void organise(db::Database& db) {
  const db::Json ids = db.select("SELECT id FROM papers ORDER BY rowid");
  std::vector<std::string> collections;
  for (int c = 0; c < 10; ++c)
    collections.push_back(library::createCollection(db, "Collection " + std::to_string(c)));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string id = ids[i]["id"];
    if (i % 2 == 0) library::addPaperTag(db, id, "tag " + std::to_string(i % 40));
    if (i % 3 == 0) library::addPaperTag(db, id, "Topic " + std::to_string(i % 7));
    if (i % 4 == 0) library::addPaperNote(db, id, "note on paper " + std::to_string(i));
    if (i % 3 == 1) library::setCollectionMembership(db, id, collections[i % collections.size()], true);
    if (i % 11 == 0) library::markPaperOpened(db, id);
  }
}

// ---- today's index, for the side-by-side --------------------------------------------------------------

// The index tokenizer as it was before single characters were indexed: drops each CJK character token and
// makes the pair colocated with it the position's token, except for a run of one character.
struct PairsOnly {
  // The method table of the shipped tokenizer, which does the real splitting. The instance below
  // was created by that table's xCreate and has to be released by its xDelete, not by ours.
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

// State of a single tokenizing call. It is handed to the inner tokenizer as its context, so that
// pairsOnlyToken receives each token first and decides what reaches FTS5 through the original
// context and emit.
struct PairsOnlySink {
  void* context;
  int (*emit)(void*, int, const char*, int, int, int);
  // The character token held back until it is known whether a pair follows it on its position.
  std::string held;
  // -1 means that no character is held.
  int heldStart = -1;
  int heldEnd = -1;
  int lastPairEnd = -1;  // end of the last pair emitted; a held character ending there closed its run
};

// Looks only at the length and the lead byte: E3 to ED covers U+3000 to U+DFFF. The cast matters
// because char may be signed, and then a byte such as E4 would compare as negative. Four-byte
// ideographs do not match and pass through unchanged.
bool isThreeByteCjk(const char* token, int length) {
  return length == 3 && static_cast<unsigned char>(token[0]) >= 0xE3 &&
         static_cast<unsigned char>(token[0]) <= 0xED;
}

// Emits the held character only when it stood alone. If a run of three arrives as A, AB, B, BC, C,
// each pair replaces the character held before it; C is still held at the end, but it ends where
// BC ended, so it is dropped. A single character has no such pair and is emitted.
int flushHeld(PairsOnlySink& sink) {
  int rc = SQLITE_OK;
  if (sink.heldStart >= 0 && sink.heldEnd != sink.lastPairEnd) {
    rc = sink.emit(sink.context, 0, sink.held.data(), static_cast<int>(sink.held.size()), sink.heldStart,
                   sink.heldEnd);
  }
  // Cleared in every case, also when the character was dropped, so that a second flush cannot emit
  // it again.
  sink.heldStart = -1;
  return rc;
}

// The callback the inner tokenizer calls for each token of indexed text. A CJK character is held
// until the next token shows whether a pair shares its position; other tokens go straight on. Any
// result other than SQLITE_OK is returned to the inner tokenizer.
int pairsOnlyToken(void* pointer, int flags, const char* token, int length, int start, int end) {
  auto& sink = *static_cast<PairsOnlySink*>(pointer);
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) {  // the pair on the held character's position replaces it
    sink.heldStart = -1;
    sink.lastPairEnd = end;
    // Emitted with flags 0 instead of the colocated flag: its character was never sent, so the
    // pair must open a position of its own. With the flag kept, it would land on the position of
    // the token before it.
    return sink.emit(sink.context, 0, token, length, start, end);
  }
  // The character held from the position before has received no pair by now, so it is settled
  // before the new token, which keeps tokens in text order.
  int rc = flushHeld(sink);
  if (rc != SQLITE_OK) return rc;
  if (isThreeByteCjk(token, length)) {
    // The bytes are copied because the token pointer belongs to the inner tokenizer and need not
    // stay valid after this callback returns.
    sink.held.assign(token, static_cast<std::size_t>(length));
    sink.heldStart = start;
    sink.heldEnd = end;
    return SQLITE_OK;
  }
  return sink.emit(sink.context, flags, token, length, start, end);
}

// The api pointer arrives as the user data given in registerPairsOnly. The shipped tokenizer must
// already be registered on the same connection, because it is looked up by name here. The
// unique_ptr frees the wrapper on the error returns; only on success does ownership pass to FTS5,
// which gives it back through pairsOnlyDelete.
int pairsOnlyCreate(void* api, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* fts = static_cast<fts5_api*>(api);
  auto tokenizer = std::make_unique<PairsOnly>();
  void* userData = nullptr;
  if (fts->xFindTokenizer(fts, db::kCjkTokenizerName, &userData, &tokenizer->inner) != SQLITE_OK)
    return SQLITE_ERROR;
  // The arguments from the table definition go on unchanged, so the inner tokenizer is configured
  // exactly as it would be without the wrapper.
  const int rc = tokenizer->inner.xCreate(userData, arguments, count, &tokenizer->instance);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

// Takes back the ownership released in pairsOnlyCreate. The inner instance is deleted first, while
// the method table stored beside it still exists.
void pairsOnlyDelete(Fts5Tokenizer* instance) {
  std::unique_ptr<PairsOnly> tokenizer(reinterpret_cast<PairsOnly*>(instance));
  tokenizer->inner.xDelete(tokenizer->instance);
}

int pairsOnlyTokenize(Fts5Tokenizer* instance, void* context, int flags, const char* text, int length,
                      int (*emit)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<PairsOnly*>(instance);
  // Query text is not filtered and reaches FTS5 as the shipped tokenizer splits it; only text
  // being indexed loses its single characters.
  if ((flags & FTS5_TOKENIZE_QUERY) != 0) {
    return tokenizer->inner.xTokenize(tokenizer->instance, context, flags, text, length, emit);
  }
  PairsOnlySink sink{context, emit, {}, -1, -1, -1};
  const int rc = tokenizer->inner.xTokenize(tokenizer->instance, &sink, flags, text, length, pairsOnlyToken);
  // The last token of the text may still be held, as no later token came to settle it. Without
  // this flush, a text ending in a lone character would lose it.
  return rc == SQLITE_OK ? flushHeld(sink) : rc;
}

// The order matters: pairsOnlyCreate finds the shipped tokenizer by name, so that one is
// registered first. FTS5 copies the method table, so the local variable may go out of scope, and
// there is no destructor because the api pointer is not ours to free.
void registerPairsOnly(sqlite3* connection) {
  if (db::registerCjkTokenizer(connection) != SQLITE_OK) throw std::runtime_error("tokenizer");
  fts5_api* api = db::fts5ApiOf(connection);
  fts5_tokenizer methods{pairsOnlyCreate, pairsOnlyDelete, pairsOnlyTokenize};
  api->xCreateTokenizer(api, "bench_pairs_only", api, &methods, nullptr);
}

// The shipped migrations with the index's tokenizer swapped for the pairs-only one; with `upTo` 4, the
// index as it was before this layout.
std::unique_ptr<db::Database> openWithPairsOnly(const fs::path& file, std::size_t upTo) {
  std::vector<db::Migration> migrations = db::builtInMigrations();
  // Keeps only the first upTo migrations. The value must not exceed their number, since resize
  // would then add empty ones.
  migrations.resize(upTo);
  for (auto& migration : migrations) {
    // The opening quote is part of the search, so only a quoted name is matched. The replacement
    // starts one character later, which keeps the quote and whatever follows the name, such as
    // tokenizer arguments.
    const std::string name = std::string("'") + db::kCjkTokenizerName;
    for (auto at = migration.sql.find(name); at != std::string::npos; at = migration.sql.find(name, at)) {
      migration.sql.replace(at + 1, name.size() - 1, "bench_pairs_only");
    }
  }
  return db::Database::open(file, migrations, {registerPairsOnly});
}

// Writes the same generated Library into three indexes and compares speed and size. Each layout
// starts from an empty file, so figures from an earlier run cannot mix in.
void compareLayouts(const fs::path& work, const char* sampleName, int papers, int chineseEvery) {
  std::printf("layout, %s: %d pages of generated text written into each index\n", sampleName,
              papers * kPagesPerPaper);
  struct Layout {
    const char* name;
    std::function<std::unique_ptr<db::Database>(const fs::path&)> open;
    double pagesPerSecond = 0;
    double bytesPer1000 = 0;
  };
  // The ratios printed at the end address these entries by position: 0 is today's index, 1 the
  // shipped schema with pairs only, 2 the shipped index. Keep the order or change the ratios with
  // it.
  Layout layouts[] = {
      {"today's index", [](const fs::path& f) { return openWithPairsOnly(f, 4); }},
      {"shipped, pairs only",
       [](const fs::path& f) { return openWithPairsOnly(f, db::builtInMigrations().size()); }},
      {"shipped index", [](const fs::path& f) { return db::Database::open(f); }}};
  int index = 0;
  for (auto& layout : layouts) {
    const fs::path file = work / ("layout-" + std::to_string(index++) + ".db");
    removeDatabase(file);
    auto db = layout.open(file);
    // A new generator with the same seed for each layout, so all three store identical titles and
    // pages. One generator shared by them would give each layout different text.
    TextGenerator text(11);
    layout.pagesPerSecond = writeLibrary(*db, papers, text, chineseEvery);
    // Moves the write-ahead log into the main file and cuts the log to zero, so that pages present
    // in both are not counted twice in the size.
    db->select("PRAGMA wal_checkpoint(TRUNCATE)");
    layout.bytesPer1000 = static_cast<double>(databaseBytes(file)) / (papers * kPagesPerPaper / 1000.0);
  }
  for (const auto& layout : layouts) {
    std::printf("  %-20s %8.0f pages/s  %6.2f MB per 1,000 pages\n", layout.name, layout.pagesPerSecond,
                layout.bytesPer1000 / 1e6);
  }
  // The last ratio isolates the cost of single CJK characters: layouts 1 and 2 run the same
  // migrations and differ only in the tokenizer.
  std::printf("  shipped/today: write speed %.2f, size %.2f; single CJK characters: size %.2f\n",
              layouts[2].pagesPerSecond / layouts[0].pagesPerSecond,
              layouts[2].bytesPer1000 / layouts[0].bytesPer1000,
              layouts[2].bytesPer1000 / layouts[1].bytesPer1000);
}

// A whole import is extraction plus the page write: real PDFs are extracted once (timed), then their pages
// are written into today's index and into the shipped one, so the import ratio weighs the write by what
// extraction costs on real files.
struct ExtractedFolder {
  std::vector<pdf::PageExtraction> extractions;
  double milliseconds = 0;  // extraction alone
  int pages = 0;
};

// The first `most` PDFs under the folder (by path), extracted as an import does; files the Library would
// refuse are skipped.
ExtractedFolder extractFolder(const fs::path& pdfFolder, std::size_t most) {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(pdfFolder, fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > most) files.resize(most);
  ExtractedFolder extracted;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = Clock::now();
    try {
      extracted.extractions.push_back(pdf::extractPdfPagesFromMemory(bytes));
    } catch (const std::exception&) {
      continue;  // a file the Library would refuse; it costs the same in both layouts
    }
    extracted.milliseconds += msSince(start);
    extracted.pages += static_cast<int>(extracted.extractions.back().pages.size());
  }
  return extracted;
}

// Each extraction written as one paper's pages, in order.
void writeExtractions(db::Database& db, const std::vector<pdf::PageExtraction>& extractions,
                      const std::function<void(std::size_t)>& timed = {}) {
  TextGenerator names(3);
  addPapers(db, static_cast<int>(extractions.size()), "/real/", names);
  const db::Json ids = db.select("SELECT paper_id FROM paper_files ORDER BY rowid");
  for (std::size_t i = 0; i < ids.size() && i < extractions.size(); ++i) {
    if (timed) timed(i);
    library::storePaperPages(db, ids[i]["paper_id"].get<std::string>(), extractions[i]);
  }
}

void compareImports(const fs::path& work, const fs::path& pdfFolder) {
  const ExtractedFolder extracted = extractFolder(pdfFolder, 80);
  const auto& extractions = extracted.extractions;
  const double extracting = extracted.milliseconds;
  const int pages = extracted.pages;
  std::printf("import, %zu real PDFs from %s, %d pages: extraction %.0f pages/s\n", extractions.size(),
              pdfFolder.c_str(), pages, pages / (extracting / 1000.0));
  double writing[2] = {0, 0};
  for (int layout = 0; layout < 2; ++layout) {
    const fs::path file = work / ("import-" + std::to_string(layout) + ".db");
    removeDatabase(file);
    auto db = layout == 0 ? openWithPairsOnly(file, 4) : db::Database::open(file);
    const auto start = Clock::now();
    double addingPapers = 0;
    writeExtractions(*db, extractions, [&](std::size_t i) {
      if (i == 0) addingPapers = msSince(start);
    });
    writing[layout] += msSince(start) - addingPapers;
  }
  const double today = extracting + writing[0];
  const double shipped = extracting + writing[1];
  std::printf("  page write: today %.0f pages/s, shipped %.0f pages/s\n", pages / (writing[0] / 1000.0),
              pages / (writing[1] / 1000.0));
  std::printf(
      "  extraction + write: today %.0f pages/s, shipped %.0f pages/s; shipped/today import speed %.2f\n",
      pages / (today / 1000.0), pages / (shipped / 1000.0), today / shipped);
}

// ---- measuring at scale ---------------------------------------------------------------------------------

struct QueryClass {
  std::string name;
  std::vector<std::string> queries;
};

std::vector<QueryClass> queryClasses() {
  // Queries of one's own instead, separated by '|', measured as one class.
  if (const char* own = std::getenv("SCALE_BENCH_QUERIES"); own != nullptr) {
    QueryClass mine{"given queries", {}};
    std::string text(own);
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('|', at), text.size());
      if (end > at) mine.queries.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return {mine};
  }
  const auto& en = englishWords();
  const auto& zh = chineseWords();
  std::mt19937 random(3);
  auto pickWords = [&](const std::vector<std::string>& words, std::size_t from, std::size_t to, int count) {
    std::vector<std::string> picked;
    for (int i = 0; i < count; ++i) picked.push_back(words[from + random() % (to - from)]);
    return picked;
  };
  std::vector<QueryClass> classes;
  classes.push_back({"rare word", pickWords(en, 5000, 60000, 30)});
  classes.push_back({"common word", pickWords(en, 0, 60, 30)});
  classes.push_back({"mid-frequency word", pickWords(en, 100, 3000, 30)});
  classes.push_back({"one-letter word", {"a", "e", "s", "t", "m", "p", "c", "d", "r", "f"}});
  classes.push_back({"two-letter prefix", {"in", "th", "co", "re", "pr", "de", "an", "st", "ma", "ex"}});
  {
    QueryClass two{"two words", {}};
    for (int i = 0; i < 30; ++i) {
      two.queries.push_back(en[random() % 3000] + " " + en[random() % 60000]);
    }
    classes.push_back(two);
  }
  {
    QueryClass common{"two common words", {}};
    for (int i = 0; i < 20; ++i) common.queries.push_back(en[random() % 40] + " " + en[random() % 40]);
    common.queries.push_back("a fireplace");
    classes.push_back(common);
  }
  {
    QueryClass zh2{"Chinese two-character word", {}};
    QueryClass zh1{"Chinese one-character word", {}};
    for (const auto& w : zh) {
      if (w.size() == 6 && zh2.queries.size() < 30) zh2.queries.push_back(w);
      if (w.size() == 3 && zh1.queries.size() < 30) zh1.queries.push_back(w);
    }
    classes.push_back(zh2);
    classes.push_back(zh1);
  }
  classes.push_back(
      {"phrase, exclusion, OR",
       {"\"of the\"", "\"in a\"", "the -of", "model -the", "the OR of", "C++", "C#", "\"and the\""}});
  classes.push_back({"worst cases",
                     {"the of and to in a is that for we with as", "of-the", "a e i o u", "t h e",
                      "the the the the", "的 是 在", "的是", "in-a"}});
  return classes;
}

// FTS5's own ranked MATCH (built-in bm25 over every match, rowids only): what ranking all matches costs the
// index with its own function. Not the Library's statement.
constexpr const char* kBareRankedSql =
    "SELECT rowid, rank FROM paper_text_fts WHERE paper_text_fts MATCH ?1 AND rank MATCH 'bm25(0.0, 0.0, "
    "2.0, 1.0)' ORDER BY rank LIMIT 40";

// The full BM25 reference for agreement: every match scored by bm25(), best ten, ties newest first.
constexpr const char* kReferenceTopSql =
    "SELECT rowid FROM paper_text_fts WHERE paper_text_fts MATCH ?1 ORDER BY bm25(paper_text_fts, 0.0, 0.0, "
    "2.0, 1.0), rowid DESC LIMIT 10";
// Turns a rowid of the full-text index into "paper#page", the same form topTenAgreement builds
// from a search hit, so the two can be compared as strings.
constexpr const char* kPageOfRowSql =
    "SELECT paper_id || '#' || page_number FROM paper_pages WHERE rowid = ?1";

// The expression is bound before the clock starts, so only stepping through the results is timed,
// not preparing or binding the statement.
double bareRanked(bench::BareStatement& statement, const std::string& expression) {
  statement.bind("?1", expression);
  const auto start = Clock::now();
  statement.runToEnd();
  return msSince(start);
}

// How many of the reference's best ten pages are among the search's first ten.
int topTenAgreement(bench::BareStatement& reference, bench::BareStatement& pageOfRow,
                    const std::string& expression, const std::vector<library::SearchHit>& hits) {
  reference.bind("?1", expression);
  std::vector<std::int64_t> rows;
  while (sqlite3_step(reference.get()) == SQLITE_ROW)
    rows.push_back(sqlite3_column_int64(reference.get(), 0));
  // A statement has to be reset before it can be bound again, and measure() reuses this one for
  // each query.
  sqlite3_reset(reference.get());
  std::vector<std::string> expected;
  for (const std::int64_t row : rows) {
    pageOfRow.bind("?1", row);
    if (sqlite3_step(pageOfRow.get()) == SQLITE_ROW) {
      expected.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(pageOfRow.get(), 0)));
    }
    sqlite3_reset(pageOfRow.get());
  }
  int shared = 0;
  for (std::size_t i = 0; i < hits.size() && i < 10; ++i) {
    const std::string page = hits[i].paperId + "#" + std::to_string(hits[i].pageNumber);
    shared += std::find(expected.begin(), expected.end(), page) != expected.end() ? 1 : 0;
  }
  // A query with fewer than ten matches agrees fully when it returns them all.
  const int possible = static_cast<int>(std::min<std::size_t>(10, expected.size()));
  // Scales to ten when the reference has fewer pages: 5 shared out of 7 gives 50 / 7, rounded down
  // to 7. A query without reference matches counts as full agreement, which also avoids dividing
  // by zero.
  return possible == 0 ? 10 : shared * 10 / possible;
}

void measure(db::Database& db, const fs::path& file) {
  bench::BareConnection bare(file, SQLITE_OPEN_READONLY);
  bench::checkSqlite(bare.get(), db::registerCjkTokenizer(bare.get()), "registering the tokenizer");
  bench::BareStatement ranked(bare.get(), kBareRankedSql);
  bench::BareStatement reference(bare.get(), kReferenceTopSql);
  bench::BareStatement pageOfRow(bare.get(), kPageOfRowSql);
  db::SearchExecutor search(db, "library");
  std::printf(
      "\nbare: FTS5's ranked MATCH with its built-in bm25 over every match (not the Library's statement)"
      "\ntop-10: pages shared with full bm25()'s best ten, worst query and mean of the class (of 10); a "
      "search "
      "whose exact ranking runs past the search time falls back to the best of the newest matches");

  std::printf(
      "\npapers: searchLibraryPapers, the first %lld papers of the search by paper with their best pages and "
      "the counts; p50 x, p95 x: its p50 and p95 over searchFullText's; exact: searches whose paper count is "
      "exact (else "
      "\"more than n\")",
      static_cast<long long>(library::kPapersPerAnswer));
  {
    // The page-to-paper map the search by paper reads once per index state.
    const auto start = Clock::now();
    const auto map = library::pagePapers(search);
    std::printf(
        "\npage-to-paper map for the search by paper: %zu papers, read in %.1f ms (once per index state)",
        map->paperCount(), msSince(start));
  }
  std::printf("\n%-28s %9s %9s %9s %11s %11s %8s %9s %9s %11s %11s %8s %8s %7s\n", "query class", "p50 ms",
              "p95 ms", "max ms", "bare p50", "bare p95", "hits", "top10 min", "top10 avg", "papers p50",
              "papers p95", "p50 x", "p95 x", "exact");
  double slowest = 0;
  std::string slowestQuery;
  double slowestByPaper = 0;
  std::string slowestByPaperQuery;
  const char* only = std::getenv("SCALE_BENCH_CLASSES");  // measure only classes whose name holds this
  const char* repeat = std::getenv("SCALE_BENCH_REPEAT");
  const int repeatCount = repeat != nullptr ? std::max(1, std::atoi(repeat)) : 1;
  for (const auto& queryClass : queryClasses()) {
    if (only != nullptr && queryClass.name.find(only) == std::string::npos) continue;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> byPaper;
    int exactCounts = 0;
    std::size_t hits = 0;
    int worstAgreement = 10;
    int timedOut = 0;
    int newestOnly = 0;
    int listed = 0;
    int blocked = 0;
    double agreementSum = 0;
    for (const auto& query : queryClass.queries) {
      std::vector<library::SearchHit> found;
      try {
        library::searchFullText(search, query);  // warm the pages this query reads
      } catch (const AppError&) {
      }
      // SCALE_BENCH_REPEAT=n times each search n times and keeps the median: a steadier figure per query,
      // and a profile of the searches alone.
      std::vector<double> repeats;
      bool stopped = false;
      for (int run = 0; run < repeatCount; ++run) {
        const auto start = Clock::now();
        try {
          found = library::searchFullText(search, query);
        } catch (const AppError&) {
          stopped = true;  // the search's own time limit stopped it; its time is the time until it stopped
        }
        repeats.push_back(msSince(start));
      }
      if (stopped) ++timedOut;
      const double elapsed = percentile(repeats, 0.5);
      // The search by paper, timed the same way right after it (its own reads warmed by one run first).
      std::vector<double> paperRepeats;
      bool paperExact = false;
      try {
        library::searchLibraryPapers(search, query);
      } catch (const AppError&) {
      }
      for (int run = 0; run < repeatCount; ++run) {
        const auto start = Clock::now();
        try {
          paperExact = library::searchLibraryPapers(search, query).paperCount.exact;
        } catch (const AppError&) {
          paperExact = false;
        }
        paperRepeats.push_back(msSince(start));
      }
      byPaper.push_back(percentile(paperRepeats, 0.5));
      if (byPaper.back() > slowestByPaper) {
        slowestByPaper = byPaper.back();
        slowestByPaperQuery = query;
      }
      if (paperExact) ++exactCounts;
      if (!found.empty() && found.front().newestOnly) ++newestOnly;
      const std::string expression = library::buildFullTextMatchExpression(query);
      // Which way it was answered: the word lists answer a one-phrase query whenever they can prove it.
      if (!found.empty() && !found.front().newestOnly) {
        if (library::rankFromWordLists(search, expression, library::kDefaultSearchLimit)) {
          ++listed;
        } else if (library::rankFromWordBlocks(search, library::readMatchQuery(query),
                                               library::kDefaultSearchLimit)) {
          ++blocked;
        }
      }
      hits += found.size();
      ours.push_back(elapsed);
      if (elapsed > slowest) {
        slowest = elapsed;
        slowestQuery = query;
      }
      theirs.push_back(bareRanked(ranked, expression));
      const int agreement = topTenAgreement(reference, pageOfRow, expression, found);
      worstAgreement = std::min(worstAgreement, agreement);
      agreementSum += agreement;
      if (std::getenv("SCALE_BENCH_PROBE") != nullptr) {
        const auto counting = Clock::now();
        const db::Json counted = search.select(
            "SELECT count(*) AS n FROM paper_text_fts WHERE paper_text_fts MATCH $1", {expression});
        std::printf("    probe %-40s count %lld in %.1f ms  expr %s\n", query.c_str(),
                    counted[0]["n"].get<long long>(), msSince(counting), expression.c_str());
      }
      if (std::getenv("SCALE_BENCH_EACH") != nullptr) {
        std::printf("    %-44s %8.1f ms  bare %8.1f ms  top-10 %d/10  by paper %8.1f ms\n", query.c_str(),
                    elapsed, theirs.back(), agreement, byPaper.back());
      }
    }
    std::printf("%-28s %9.1f %9.1f %9.1f %11.1f %11.1f %8.1f %9d %9.1f %11.1f %11.1f %8.2f %8.2f %4d/%-2zu\n",
                queryClass.name.c_str(), percentile(ours, 0.5), percentile(ours, 0.95), percentile(ours, 1.0),
                percentile(theirs, 0.5), percentile(theirs, 0.95),
                static_cast<double>(hits) / static_cast<double>(queryClass.queries.size()), worstAgreement,
                agreementSum / static_cast<double>(queryClass.queries.size()), percentile(byPaper, 0.5),
                percentile(byPaper, 0.95), percentile(byPaper, 0.5) / percentile(ours, 0.5),
                percentile(byPaper, 0.95) / percentile(ours, 0.95), exactCounts, queryClass.queries.size());
    std::printf(
        "    answered by: one word's list %d, the lists' blocks %d, ranking every match %d, newest matches "
        "only "
        "%d (of %zu)\n",
        listed, blocked,
        static_cast<int>(queryClass.queries.size()) - listed - blocked - newestOnly - timedOut, newestOnly,
        queryClass.queries.size());
    if (timedOut > 0) std::printf("    %d of these searches ran past the search time limit\n", timedOut);
    if (newestOnly > 0) {
      std::printf(
          "    %d of these searches ranked the newest matches only (exact ranking ran past %lld ms)\n",
          newestOnly, static_cast<long long>(library::kExactRankBudget.count()));
    }
  }
  std::printf("slowest searchFullText of any class: %.1f ms (\"%s\")\n", slowest, slowestQuery.c_str());
  std::printf("slowest searchLibraryPapers of any class: %.1f ms (\"%s\")\n", slowestByPaper,
              slowestByPaperQuery.c_str());

  std::vector<double> list;
  std::vector<double> overview;
  for (int i = 0; i < 15; ++i) {
    auto start = Clock::now();
    db::Json answer = db::Json::array();  // what the command answers, written out as the bridge does
    for (const auto& paper : library::listLibraryPapers(db, 500)) answer.push_back(library::toJson(paper));
    const std::string wire = answer.dump();
    list.push_back(msSince(start));
    start = Clock::now();
    library::loadLibraryOverview(db);
    overview.push_back(msSince(start));
  }
  std::printf(
      "listLibraryPapers(500) with its JSON answer: p50 %.1f ms, p95 %.1f ms;  overview: p50 %.1f ms\n",
      percentile(list, 0.5), percentile(list, 0.95), percentile(overview, 0.5));
}

// Real papers: every PDF under the folder written into a Library of their own (kept in the work folder), its
// word lists built as shipped, and each class of query measured as at scale. The times are small at this
// size; what it shows is the agreement with full bm25() on real text.
void measureRealPapers(const fs::path& work, const fs::path& pdfFolder) {
  const fs::path file = work / "real-papers.db";
  const fs::path done = work / "real-papers.complete";
  if (!fs::exists(done)) {
    removeDatabase(file);
    const ExtractedFolder extracted = extractFolder(pdfFolder, std::numeric_limits<std::size_t>::max());
    auto db = db::Database::open(file);
    writeExtractions(*db, extracted.extractions);
    db->select("PRAGMA wal_checkpoint(TRUNCATE)");
    std::ofstream(done) << "complete\n";
  }
  auto db = db::Database::open(file);
  const auto start = Clock::now();
  const auto rebuilt = library::rebuildWordLists(*db);
  std::printf("real papers from %s: %.0f papers, %.0f pages; word lists built: %zu phrases in %.1f s\n",
              pdfFolder.c_str(), db->select("SELECT count(*) AS n FROM papers")[0]["n"].get<double>(),
              db->select("SELECT count(*) AS n FROM paper_pages")[0]["n"].get<double>(), rebuilt.phrases,
              msSince(start) / 1000);
  measure(*db, file);
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::limitHeapArenas(quorvel::kProgramHeapArenas);  // the heap the program searches with
  std::setvbuf(stdout, nullptr, _IOLBF, 0);               // each line as soon as it is measured
  if (argc < 2) {
    std::cerr << "usage: scale_bench <work-folder> [pages=1000000] [all|layout|import|scale|real]\n";
    return 2;
  }
  // SCALE_BENCH_LENGTHS_FROM=n keeps the page lengths in memory from n pages on, so that a small Library of
  // real papers is ranked as a large one is.
  if (const char* from = std::getenv("SCALE_BENCH_LENGTHS_FROM"); from != nullptr) {
    quorvel::db::snapshotPageLengthsFrom(std::max(1LL, std::atoll(from)));
  }
  const fs::path work = argv[1];
  const int pages = argc > 2 ? std::stoi(argv[2]) : 1'000'000;
  const int papers = pages / kPagesPerPaper;
  fs::create_directories(work);

  const std::string parts = argc > 3 ? argv[3] : "all";
  if (parts == "all" || parts == "layout") {
    compareLayouts(work, "one page in ten Chinese", 400, kChineseShare);
    compareLayouts(work, "Chinese only", 100, 1);
  }
  if (parts == "all" || parts == "layout" || parts == "import") {
    if (const char* pdfs = std::getenv("SCALE_BENCH_PDFS"); pdfs != nullptr) compareImports(work, pdfs);
  }
  if (parts == "real") {
    const char* pdfs = std::getenv("SCALE_BENCH_PDFS");
    if (pdfs == nullptr) {
      std::cerr << "the real part reads the PDFs under SCALE_BENCH_PDFS\n";
      return 2;
    }
    measureRealPapers(work, pdfs);
    return 0;
  }
  if (parts == "layout" || parts == "import") return 0;

  // The large Library is kept between runs: building it takes minutes, and measuring never changes it. Its
  // write speed is printed only by the run that wrote it.
  const fs::path file = work / ("library-" + std::to_string(pages) + ".db");
  const fs::path done = work / ("library-" + std::to_string(pages) + ".complete");
  std::string written = "reused from an earlier run (its write speed is not measured by this one)";
  if (!fs::exists(done)) {
    removeDatabase(file);
    auto db = db::Database::open(file);
    TextGenerator text(5);
    const auto start = Clock::now();
    const double pagesPerSecond = writeLibrary(*db, papers, text, kChineseShare, [&](int paper) {
      std::fprintf(stderr, "\rwriting the Library: %d of %d papers (%.0f s)", paper, papers,
                   msSince(start) / 1000);
    });
    std::fprintf(stderr, "\n");
    organise(*db);
    db->select("PRAGMA wal_checkpoint(TRUNCATE)");
    std::ofstream(done) << "complete\n";
    if (!fs::exists(done)) {
      std::fprintf(stderr, "benchmark stopped: cannot write %s\n", done.c_str());
      return 1;
    }
    char speed[64];
    std::snprintf(speed, sizeof speed, "written in this run at %.0f pages/s", pagesPerSecond);
    written = speed;
  }

  auto db = db::Database::open(file);
  {
    // The idle upkeep the program gives a Library: its index merged, then the lists of frequent words built.
    const auto merging = Clock::now();
    const auto merged = library::mergeIndexSegments(*db);
    if (merged.steps > 0) {
      std::printf("index merged: %lld segments into %lld in %d steps, %.1f s\n",
                  static_cast<long long>(merged.segmentsBefore), static_cast<long long>(merged.segmentsAfter),
                  merged.steps, msSince(merging) / 1000);
    }
    const bool empty = db->select("SELECT count(*) AS n FROM search_words")[0]["n"].get<double>() == 0;
    if (empty || library::wordListsBehind(*db)) {
      const auto start = Clock::now();
      const auto rebuilt = library::rebuildWordLists(*db);
      std::printf("word lists built from the index: %zu phrases in %.1f s\n", rebuilt.phrases,
                  msSince(start) / 1000);
    } else {
      std::printf("word lists: up to date (%.0f phrases)\n",
                  db->select("SELECT count(*) AS n FROM search_words")[0]["n"].get<double>());
    }
  }
  const auto counted = db->select("SELECT count(*) AS n FROM paper_pages")[0]["n"].get<double>();
  std::printf("\nscale: %.0f papers, %.0f pages, %s; %.2f MB per 1,000 pages\n",
              db->select("SELECT count(*) AS n FROM papers")[0]["n"].get<double>(), counted, written.c_str(),
              static_cast<double>(databaseBytes(file)) / (counted / 1000.0) / 1e6);
  measure(*db, file);
  return 0;
}
