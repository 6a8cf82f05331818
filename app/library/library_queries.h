// The read side of the Library and the reader's two small writes: overview counts, the Library list, the
// full-text search over page text, the data that opens one paper, page text and its captured replacement.
// None of these calls the core; each is one or a few parameterised statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

struct LibraryOverview {
  std::int64_t papers = 0;
  std::int64_t projects = 0;
  std::int64_t theories = 0;
  std::int64_t variables = 0;
  std::int64_t gaps = 0;
  std::int64_t models = 0;
};

struct PaperTag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
};

// How text recognition read a scanned paper's pages.
struct OcrReadingSummary {
  std::int64_t pages = 0;            // pages recognised
  std::int64_t turned = 0;           // of them, pages found turned and read upright
  std::vector<std::string> scripts;  // the scripts detected, most pages first; "" for pages it could not tell
};

struct LibraryPaper {
  std::string id;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int64_t> year;
  std::string readingStatus;
  std::optional<std::string> lastOpenedAt;
  std::optional<std::string> lastAnalyzedAt;
  std::string fileState;  // 'missing' when the paper has no file row
  bool favorite = false;
  std::optional<std::string> filename;
  std::vector<PaperTag> tags;  // by name, ignoring case
  std::vector<std::string> collectionIds;
  std::int64_t noteCount = 0;
  std::string extractionStatus;                // 'pending' without a file row
  std::optional<std::string> extractionError;  // why the last extraction failed or was partial
  std::optional<std::int64_t> pageCount;
  std::string ocrStatus;                               // 'not_required' without a file row
  std::optional<OcrReadingSummary> ocrReading;         // once pages were recognised
  std::optional<std::string> folder;                   // the folder holding the file (as text)
  std::optional<std::string> watchedFolder;            // the watched folder it lies in, if any
  std::optional<std::string> relinkedAutomaticallyAt;  // when its file was last followed to a new place
};

struct SearchHit {
  std::string paperId;
  std::string title;
  std::int64_t pageNumber = 0;
  std::string snippet;  // matched terms between "‹" and "›"
  double rank = 0;      // lower is better: bm25()'s score, or a lone phrase's negated weight (see below)
  // Ranked among the newest matching pages only (the whole ranking ran past its time): a better page may
  // exist among older ones.
  bool newestOnly = false;
};

struct ReaderPaper {
  std::string paperId;
  std::string title;
  std::string path;
  std::string filename;
  std::string sha256;
  std::optional<std::int64_t> pageCount;
};

inline constexpr std::int64_t kDefaultListLimit = 8;
inline constexpr std::int64_t kDefaultSearchLimit = 40;
// Bounds of the list and the search, far beyond what the screens ask for (pages of 500 papers, 40 hits): a
// caller past them is mistaken, and SQLite would read a negative limit as none at all.
inline constexpr std::int64_t kMaxListLimit = 100'000;
inline constexpr std::int64_t kMaxListOffset = 10'000'000;
inline constexpr std::int64_t kMaxSearchLimit = 10'000;
// The highest page number of a paper whose page count is not known yet (its extraction has not finished
// or failed): the reader may still show and capture its pages.
inline constexpr std::int64_t kMaxUncountedPage = 100'000;
// UTF-16 code units of captured page text; a page of any paper holds far less.
inline constexpr std::size_t kMaxCapturedTextUnits = 1'000'000;

inline constexpr const char* kPaperGoneMessage = "The paper is no longer in the local Library.";
inline constexpr const char* kNoSuchPageMessage = "This page is not in the paper.";
inline constexpr std::size_t kMaxSearchPieces = 12;
// How many of the newest matches are ranked when ranking every match ran past the search's time.
inline constexpr std::int64_t kRecentSearchCandidates = 2'000;
// How long ranking every match may take before the newest matches are ranked instead.
inline constexpr std::chrono::milliseconds kExactRankBudget = db::kSearchTimeBudget;
inline constexpr const char* kSearchTimeoutName = "SearchTimeoutError";

// Row count of one of papers, projects, theories, variables, gaps, models. Any other name throws AppError
// "Unsupported count table: <name>" before a statement runs.
std::int64_t countLibraryRows(db::Executor& db, const std::string& table);
LibraryOverview loadLibraryOverview(db::Executor& db);

// At most `limit` papers, newest first by the first non-null of last opened, last analysed and created,
// skipping the first `offset` of that order (ties broken by insertion, newest first, so pages never overlap).
// Malformed JSON in authors, tags or collections gives empty lists, never a failure. Throws AppError "The
// list limit must be between 1 and 100,000." or "The list offset must be between 0 and 10,000,000.".
std::vector<LibraryPaper> listLibraryPapers(db::Executor& db, std::int64_t limit = kDefaultListLimit,
                                            std::int64_t offset = 0);

// One word or quoted phrase of a query as the index reads it.
struct MatchPiece {
  std::string phrase;   // as the expression writes it: quoted, with '*' when its last token is a prefix
  std::string text;     // as typed, without the quotes
  bool prefix = false;  // the phrase ends in '*'
};

// A query as the search box reads it: every group must match (AND), a group by any of its alternatives
// (OR), and pages holding an excluded piece are left out. The expression names the pieces' phrases in this
// order (the groups', then the exclusions'), which is the order FTS5 numbers them in.
struct MatchQuery {
  std::vector<std::vector<MatchPiece>> groups;
  std::vector<MatchPiece> excluded;
};

// The query read as buildFullTextMatchExpression reads it; no groups when nothing searchable is left.
MatchQuery readMatchQuery(std::string_view query);
// The FTS5 expression of a read query ("" without groups).
std::string matchExpression(const MatchQuery& query);
// Whether ranking every match orders the query by its one phrase's weight: a phrase of several tokens and
// nothing else, whose pages are costly to count. The order is bm25()'s; the hits' ranks are the negated
// weight.
bool ranksByPhraseWeight(const MatchQuery& query);

// The FTS5 expression for a researcher's query. What the search box understands:
//   words            every word must be on the page; a word's last token is a prefix when it has at least two
//                    characters outside the CJK scripts and does not end in '+' or '#' (db::readQueryWord);
//   "exact phrase"   the words in this order, none of them a prefix (an unclosed quote runs to the end);
//   -word, -"phrase" pages holding it are left out (alone, exclusions select nothing);
//   a OR b           either of the words or phrases on both sides of OR (upper case; elsewhere a word).
// Everything else is literal text: each word or phrase is written as one quoted FTS5 phrase (inner double
// quotes doubled), so nothing typed is ever FTS5 syntax. Control characters count as white space; a word
// or phrase in which the index finds no token is skipped; at most the first 12 words and phrases count.
// Empty when nothing searchable is left. All knowledge of the index's query syntax lives here.
std::string buildFullTextMatchExpression(std::string_view query);

// The text as one quoted FTS5 phrase, inner double quotes doubled: never FTS5 syntax.
std::string quotedPhrase(std::string_view text);

// Best hits first (BM25 with the title weighted twice the text, exactly the order bm25() gives, over every
// matching page), at most `limit`; one hit per matching page. When that runs past `exactBudget` on an
// executor that times its reads (SearchTimeoutError), the best of the newest kRecentSearchCandidates
// matches are returned instead, each marked newestOnly, and only a timeout of that read fails. A query
// without pieces returns an empty list without touching the database. A limit outside 1 to kMaxSearchLimit
// throws AppError "The search limit must be between 1 and 10,000.".
// Ranking every match of a large Library is split into parts of this many pages' rowids, ranked at the same
// time on the executor's parallel reads; a smaller Library is ranked in one read.
inline constexpr std::int64_t kPagesPerPart = 100'000;
std::vector<SearchHit> searchFullText(db::Executor& db, std::string_view query,
                                      std::int64_t limit = kDefaultSearchLimit,
                                      std::chrono::milliseconds exactBudget = kExactRankBudget,
                                      std::int64_t pagesPerPart = kPagesPerPart);
// searchFullText's ranking of every match in one read, best pages and their hits in one statement: $1 the
// match expression, $2 the limit, $3 db::kUnrankedScore. Exposed for benchmarks that time it on bare SQLite;
// a connection needs quorvel_bm25_top (db/search_rank.h).
extern const char* const kFullTextSearchSql;
// The fallback statement: the same parameters and $4 kRecentSearchCandidates; needs quorvel_bm25_recent.
extern const char* const kRecentFullTextSearchSql;

// Throws AppError "The PDF is no longer in the local Library." without a paper or file row, and
// "The PDF must be fingerprinted before it can be opened." when the file row has no digest.
ReaderPaper loadReaderPaper(db::Executor& db, const std::string& paperId);

// The stored text of the page, or "" when the page has no row. Throws AppError kPaperGoneMessage for an
// unknown paper and kNoSuchPageMessage for a page outside 1 to its page count (kMaxUncountedPage while the
// count is not known).
std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber);

// The indexed text of a page counts as usable when it has at least this many UTF-16 code units and at least
// one content character (unicode_text.h); only unusable text is ever replaced by the reader's.
inline constexpr std::size_t kUsablePageTextUnits = 10;
bool isUsablePageText(std::string_view text);

// Stores the reader's own text of a page (trimmed) and re-anchors the page's evidence snippets in it by
// their first occurrence, in UTF-16 code units; a snippet no longer found gets null offsets. The reader's
// text replaces the stored text only when the stored text is missing or unusable, and never when it lacks
// a content character the stored text has: a renderer that cannot map some glyphs must not erase what the
// index found. Checks, read, write and re-anchoring run in one transaction. Returns whether the text was
// stored; does nothing for text that is empty after trimming. Throws AppError, writing nothing, as
// readPageText does for an unknown paper or a page outside the paper (a missing page number included), and
// "Page text must be 1,000,000 characters or fewer." past kMaxCapturedTextUnits.
bool storeCapturedPageText(db::Database& db, const std::string& paperId,
                           std::optional<std::int64_t> pageNumber, std::string_view text);

// Replaces the stored text of a page with `text` (already trimmed, with its digest) and re-anchors the
// page's evidence in it. Runs on whatever executor it is given; the caller supplies the transaction.
void replacePageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                     const std::string& text, const std::string& textHash);

// Sets last_opened_at to now; updated_at is left alone. Throws AppError kPaperGoneMessage for an unknown
// paper.
void markPaperOpened(db::Executor& db, const std::string& paperId);

nlohmann::json toJson(const LibraryOverview& overview);
nlohmann::json toJson(const LibraryPaper& paper);
nlohmann::json toJson(const SearchHit& hit);
nlohmann::json toJson(const ReaderPaper& paper);

}  // namespace quorvel::library
