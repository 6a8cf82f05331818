// Statements of the Library list, the search and the reader. Every statement sits next to the code that
// binds it; the only table name ever chosen at run time is picked from a fixed map of whole statements.
#include "app/library/library_queries.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "app/library/row_ids.h"
#include "app/library/row_values.h"
#include "app/library/unicode_text.h"
#include "app/library/word_lists.h"
#include "common/errors.h"
#include "db/cjk_tokenizer.h"
#include "db/search_rank.h"
#include "pdf/sha256.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// One complete statement per countable table, so no name is ever spliced into SQL text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCountStatements = {{
    {"papers", "SELECT COUNT(*) AS total FROM papers"},
    {"projects", "SELECT COUNT(*) AS total FROM projects"},
    {"theories", "SELECT COUNT(*) AS total FROM theories"},
    {"variables", "SELECT COUNT(*) AS total FROM variables"},
    {"gaps", "SELECT COUNT(*) AS total FROM gaps"},
    {"models", "SELECT COUNT(*) AS total FROM models"},
}};

// The newest papers are chosen first (read in order from the recency index), then only those rows get their
// file values (one file row, found once), tags, collections and note count: the per-row sub-queries run
// `limit` times, not once per paper in the Library.
constexpr const char* kListPapersSql = R"sql(
SELECT
  p.id AS id,
  p.title AS title,
  p.authors_json AS authors_json,
  p.year AS year,
  p.reading_status AS reading_status,
  p.last_opened_at AS last_opened_at,
  p.last_analyzed_at AS last_analyzed_at,
  p.favorite AS favorite,
  f.state AS file_state,
  f.filename AS filename,
  f.extraction_status AS extraction_status,
  f.extraction_error AS extraction_error,
  f.page_count AS page_count,
  f.ocr_status AS ocr_status,
  f.ocr_pages_json AS ocr_pages_json,
  f.path AS path,
  f.relinked_automatically_at AS relinked_automatically_at,
  (SELECT w.path FROM watched_folders w
   WHERE f.path >= rtrim(w.path, '/') || '/' AND f.path < rtrim(w.path, '/') || '0' LIMIT 1) AS watched_folder,
  COALESCE((SELECT json_group_array(json_object('id', t.id, 'name', t.name, 'color', t.color))
            FROM (SELECT tg.id AS id, tg.name AS name, tg.color AS color
                  FROM paper_tags pt JOIN tags tg ON tg.id = pt.tag_id
                  WHERE pt.paper_id = p.id
                  ORDER BY tg.name) t), '[]') AS tags_json,
  COALESCE((SELECT json_group_array(cp.collection_id) FROM collection_papers cp WHERE cp.paper_id = p.id),
           '[]') AS collection_ids_json,
  (SELECT COUNT(*) FROM paper_notes n WHERE n.paper_id = p.id) AS note_count
FROM (SELECT rowid, id, title, authors_json, year, reading_status, last_opened_at, last_analyzed_at, favorite,
             COALESCE(last_opened_at, last_analyzed_at, created_at) AS recency
      FROM papers
      ORDER BY recency DESC, rowid DESC
      LIMIT $1 OFFSET $2) p
LEFT JOIN paper_files f ON f.rowid = (SELECT rowid FROM paper_files WHERE paper_id = p.id LIMIT 1)
ORDER BY p.recency DESC, p.rowid DESC
)sql";

// Both search statements end the same way: the pages chosen in `best` get their paper's title and a
// snippet, best first. snippet() needs the index's own cursor on each page, so the index is walked once
// more over the rowids `best` spans; the unary + keeps the membership test a filter (a lookup in the
// small table `best`), never a seek of the index per chosen page, which for a long prefix would merge its
// terms' page lists each time. Titles are read for the chosen pages only.
constexpr char kHitsFromBest[] = R"sql(
SELECT
  p.id AS paper_id,
  p.title AS title,
  CAST(f.page_number AS INTEGER) AS page_number,
  snippet(paper_text_fts, 3, '‹', '›', ' … ', 18) AS snippet,
  (SELECT CAST(best.score AS REAL) FROM best WHERE best.page_row = f.rowid) AS rank
FROM paper_text_fts f
CROSS JOIN papers p ON p.id = f.paper_id
WHERE paper_text_fts MATCH $1
  AND f.rowid BETWEEN (SELECT min(page_row) FROM best) AND (SELECT max(page_row) FROM best)
  AND +f.rowid IN (SELECT page_row FROM best)
ORDER BY rank, f.rowid DESC
)sql";

// One statement made of string constants at compile time.
template <std::size_t... Sizes>
constexpr std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joinStatement(
    const char (&... parts)[Sizes]) {
  std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joined{};
  std::size_t at = 0;
  auto append = [&](const char* part, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) joined[at++] = part[i];
  };
  (append(parts, Sizes), ...);
  joined[at] = '\0';
  return joined;
}

// Every matching page takes part in the ranking (BM25, title twice the weight of the text), whatever the
// size of the Library: quorvel_bm25_top gives the exact bm25() score to every page that can still be among
// the best `limit`, and a score worse than any real one to a page it proves cannot, without reading that
// page's length. The filter keeps those pages out of the sort; only the best `limit` get a snippet and
// their paper's title. The index's columns carry no declared type, so the casts tell the access layer how
// to convert them. A query that is one phrase of several tokens, whose pages are costly to count and need
// not be, is ranked the same way by quorvel_weight_top, by the phrase's weight, which is bm25()'s order.
constexpr char kRankedBestOpening[] = R"sql(
WITH best AS MATERIALIZED (
  SELECT rowid AS page_row, )sql";
constexpr char kRankedBestClosing[] = R"sql((paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
constexpr char kExactRank[] = "quorvel_bm25_top";
constexpr char kWeightRank[] = "quorvel_weight_top";
constexpr auto kSearchSql = joinStatement(kRankedBestOpening, kExactRank, kRankedBestClosing, kHitsFromBest);
// When ranking every match runs past the search's time (a word on most pages of a very large Library), the
// search falls back to ranking the newest $4 matching pages, with page counts estimated beyond a limit: the
// best pages among those come first, close to but not always what the whole Library holds.
constexpr char kRecentBest[] = R"sql(
WITH candidates AS (
  SELECT rowid AS page_row, quorvel_bm25_recent(paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1
  ORDER BY rowid DESC
  LIMIT $4
), best AS MATERIALIZED (
  SELECT page_row, score FROM candidates WHERE score < $3 ORDER BY score, page_row DESC LIMIT $2
))sql";
constexpr auto kRecentSearchSql = joinStatement(kRecentBest, kHitsFromBest);

// Hits for pages already ranked (from the word lists), in the order given by $2, a JSON array of page rowids.
// With a phrase the index opens cheaply, each page is found by its rowid; otherwise the index is walked once
// over the rowids the pages span, as above.
constexpr char kListedBest[] = R"sql(
WITH best AS MATERIALIZED (
  SELECT CAST(value AS INTEGER) AS page_row, CAST(key AS REAL) AS score FROM json_each($2)
))sql";
constexpr char kHitsByRowFromBest[] = R"sql(
SELECT
  p.id AS paper_id,
  p.title AS title,
  CAST(f.page_number AS INTEGER) AS page_number,
  snippet(paper_text_fts, 3, '‹', '›', ' … ', 18) AS snippet,
  best.score AS rank
FROM best
CROSS JOIN paper_text_fts f
CROSS JOIN papers p
WHERE paper_text_fts MATCH $1 AND f.rowid = best.page_row AND p.id = f.paper_id
ORDER BY rank
)sql";
constexpr auto kListedHitsByRowSql = joinStatement(kListedBest, kHitsByRowFromBest);
constexpr auto kListedHitsInRangeSql = joinStatement(kListedBest, kHitsFromBest);

constexpr const char* kReaderPaperSql = R"sql(
SELECT p.id AS paper_id, p.title AS title, f.path AS path, f.filename AS filename, f.sha256 AS sha256,
       f.page_count AS page_count
FROM papers p
JOIN paper_files f ON f.paper_id = p.id
WHERE p.id = $1
LIMIT 1
)sql";

constexpr const char* kPageTextSql =
    "SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2 LIMIT 1";

// One row for a paper in the Library, with its page count when the file row has one.
constexpr const char* kPaperPageCountSql = R"sql(
SELECT f.page_count AS page_count
FROM papers p LEFT JOIN paper_files f ON f.paper_id = p.id
WHERE p.id = $1
LIMIT 1
)sql";

constexpr const char* kPageEvidenceSql =
    "SELECT id, snippet FROM evidence_items WHERE paper_id = $1 AND page_number = $2";

constexpr const char* kUpsertCapturedPageSql = R"sql(
INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash)
VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (paper_id, page_number) DO UPDATE SET
  text_content = excluded.text_content,
  text_hash = excluded.text_hash,
  extracted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
)sql";

constexpr const char* kReanchorEvidenceSql = R"sql(
UPDATE evidence_items
SET start_offset = $1, end_offset = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $3 AND paper_id = $4
)sql";

constexpr const char* kMarkOpenedSql =
    "UPDATE papers SET last_opened_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

std::vector<std::string> stringElements(std::string_view jsonText) {
  std::vector<std::string> result;
  const json value = db::parseJsonOr(jsonText, json::array());
  if (!value.is_array()) return result;
  for (const auto& element : value) {
    if (element.is_string()) result.push_back(element.get<std::string>());
  }
  return result;
}

std::vector<PaperTag> tagRecords(std::string_view jsonText) {
  std::vector<PaperTag> result;
  const json value = db::parseJsonOr(jsonText, json::array());
  if (!value.is_array()) return result;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    result.push_back(
        {rows::text(element, "id"), rows::text(element, "name"), rows::optText(element, "color")});
  }
  return result;
}

// The stored page-by-page readings summed up for the drawer; nullopt for none or unreadable JSON.
std::optional<OcrReadingSummary> ocrReadingSummary(const std::string& text) {
  const json pages = json::parse(text, nullptr, false);
  if (!pages.is_array() || pages.empty()) return std::nullopt;
  OcrReadingSummary summary;
  std::vector<std::pair<std::string, int>> scripts;  // in order of first appearance, with page counts
  for (const json& page : pages) {
    if (!page.is_object()) continue;
    ++summary.pages;
    const json& turnedBy = page.value("turnedBy", json());
    if (turnedBy.is_number_integer() && turnedBy.get<int>() != 0) ++summary.turned;
    const json& script = page.value("script", json());
    const std::string name = script.is_string() ? script.get<std::string>() : std::string();
    const auto found =
        std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == name; });
    if (found == scripts.end()) {
      scripts.emplace_back(name, 1);
    } else {
      ++found->second;
    }
  }
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& script : scripts) summary.scripts.push_back(std::move(script.first));
  return summary;
}

// Refuses a paper that is not in the Library, and a page outside it: past its page count, or past
// kMaxUncountedPage while the count is not known.
void checkPageOfPaper(db::Executor& db, const std::string& paperId, std::optional<std::int64_t> pageNumber) {
  const json found = db.select(kPaperPageCountSql, {paperId});
  if (found.empty()) throw AppError(kPaperGoneMessage);
  const std::int64_t last = rows::optInteger(found.front(), "page_count").value_or(kMaxUncountedPage);
  if (!pageNumber || *pageNumber < 1 || *pageNumber > last) throw AppError(kNoSuchPageMessage);
}

LibraryPaper paperFromRow(const json& row) {
  LibraryPaper paper;
  paper.id = rows::text(row, "id");
  paper.title = rows::text(row, "title");
  paper.authors = stringElements(rows::text(row, "authors_json"));
  paper.year = rows::optInteger(row, "year");
  paper.readingStatus = rows::text(row, "reading_status");
  paper.lastOpenedAt = rows::optText(row, "last_opened_at");
  paper.lastAnalyzedAt = rows::optText(row, "last_analyzed_at");
  paper.fileState = rows::text(row, "file_state", "missing");
  paper.favorite = rows::integer(row, "favorite") == 1;
  paper.filename = rows::optText(row, "filename");
  paper.tags = tagRecords(rows::text(row, "tags_json", "[]"));
  paper.collectionIds = stringElements(rows::text(row, "collection_ids_json", "[]"));
  paper.noteCount = rows::integer(row, "note_count");
  paper.extractionStatus = rows::text(row, "extraction_status", "pending");
  paper.extractionError = rows::optText(row, "extraction_error");
  paper.pageCount = rows::optInteger(row, "page_count");
  paper.ocrStatus = rows::text(row, "ocr_status", "not_required");
  paper.ocrReading = ocrReadingSummary(rows::text(row, "ocr_pages_json", "[]"));
  if (const auto path = rows::optText(row, "path")) {
    const std::size_t slash = path->rfind('/');
    if (slash != std::string::npos) paper.folder = path->substr(0, slash == 0 ? 1 : slash);
  }
  paper.watchedFolder = rows::optText(row, "watched_folder");
  paper.relinkedAutomaticallyAt = rows::optText(row, "relinked_automatically_at");
  return paper;
}

}  // namespace

const char* const kFullTextSearchSql = kSearchSql.data();
const char* const kRecentFullTextSearchSql = kRecentSearchSql.data();

std::int64_t countLibraryRows(db::Executor& db, const std::string& table) {
  for (const auto& [name, sql] : kCountStatements) {
    if (name != table) continue;
    const json result = db.select(sql);
    if (result.empty()) return 0;
    return rows::integer(result.front(), "total");
  }
  throw AppError("Unsupported count table: " + table);
}

LibraryOverview loadLibraryOverview(db::Executor& db) {
  LibraryOverview overview;
  overview.papers = countLibraryRows(db, "papers");
  overview.projects = countLibraryRows(db, "projects");
  overview.theories = countLibraryRows(db, "theories");
  overview.variables = countLibraryRows(db, "variables");
  overview.gaps = countLibraryRows(db, "gaps");
  overview.models = countLibraryRows(db, "models");
  return overview;
}

std::vector<LibraryPaper> listLibraryPapers(db::Executor& db, std::int64_t limit, std::int64_t offset) {
  if (limit < 1 || limit > kMaxListLimit) throw AppError("The list limit must be between 1 and 100,000.");
  if (offset < 0 || offset > kMaxListOffset) {
    throw AppError("The list offset must be between 0 and 10,000,000.");
  }
  std::vector<LibraryPaper> papers;
  for (const auto& row : db.select(kListPapersSql, {limit, offset})) {
    papers.push_back(paperFromRow(row));
  }
  return papers;
}

namespace {

// One thing the researcher typed: a word, or the words of a quoted phrase, possibly excluded; or "OR".
struct QueryItem {
  std::string text;
  bool phrase = false;
  bool excluded = false;
  bool orOperator = false;
};

// Splits the query into words and quoted phrases. A phrase runs from a double quote at the start of a word
// (after an optional '-') to the next double quote, or to the end of the query when none follows; anything
// glued to the closing quote is a word of its own. A double quote anywhere else is a literal character.
std::vector<QueryItem> readQueryItems(std::string_view query) {
  std::vector<QueryItem> items;
  const std::vector<std::string_view> pieces = splitOnWhiteSpace(trimWhiteSpace(query));
  std::string_view rest;
  for (std::size_t i = 0; i < pieces.size() || !rest.empty();) {
    std::string_view piece = rest.empty() ? pieces[i++] : rest;
    rest = {};
    QueryItem item;
    if (piece.size() > 1 && piece.front() == '-') {
      item.excluded = true;
      piece.remove_prefix(1);
    }
    if (piece.front() != '"') {
      item.orOperator = !item.excluded && piece == "OR";
      item.text = piece;
      items.push_back(std::move(item));
      continue;
    }
    item.phrase = true;
    piece.remove_prefix(1);
    std::size_t close = piece.find('"');
    while (close == std::string_view::npos && i < pieces.size()) {
      item.text.append(piece).push_back(' ');
      piece = pieces[i++];
      close = piece.find('"');
    }
    if (close == std::string_view::npos) {
      item.text.append(piece);
    } else {
      item.text.append(piece.substr(0, close));
      rest = piece.substr(close + 1);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The item as one FTS5 phrase: its text quoted (inner quotes doubled), so the index's tokenizer reads it
// and no character of it is FTS5 syntax; a word's last token is a prefix where readQueryWord allows it.
// Empty when the tokenizer finds no token in it.
MatchPiece pieceOf(const QueryItem& item) {
  const db::QueryWordTokens tokens = db::readQueryWord(item.text);
  if (tokens.count == 0) return {};
  MatchPiece piece{quotedPhrase(item.text), item.text, !item.phrase && tokens.lastCanBePrefix};
  if (piece.prefix) piece.phrase += '*';
  return piece;
}

}  // namespace

std::string quotedPhrase(std::string_view text) {
  std::string phrase = "\"";
  for (const char c : text) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + '"';
}

MatchQuery readMatchQuery(std::string_view query) {
  // Control characters (a NUL among them) separate words, as they do in indexed text.
  std::string cleaned(query);
  for (char& c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  // Words and phrases in which the index finds no token (a lone dash) are left out instead of emptying
  // the result; at most kMaxSearchPieces of the others count.
  struct Term {
    MatchPiece piece;
    bool excluded = false;
    bool orOperator = false;
  };
  std::vector<Term> terms;
  std::size_t kept = 0;
  for (const QueryItem& item : readQueryItems(cleaned)) {
    if (kept == kMaxSearchPieces) break;
    MatchPiece piece = pieceOf(item);
    if (piece.phrase.empty()) continue;
    if (!item.orOperator) ++kept;
    terms.push_back({std::move(piece), item.excluded, item.orOperator});
  }

  // OR joins the included terms on either side of it; anywhere else it is the word "or". Groups of
  // alternatives are joined with AND; excluded terms are taken away from the whole.
  auto included = [&](std::size_t k) {
    return k < terms.size() && !terms[k].excluded && !terms[k].orOperator;
  };
  MatchQuery read;
  bool joinNext = false;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    Term& term = terms[k];
    if (term.orOperator && k > 0 && included(k - 1) && included(k + 1)) {
      joinNext = true;
      continue;
    }
    if (term.excluded) {
      read.excluded.push_back(std::move(term.piece));
    } else if (joinNext) {
      read.groups.back().push_back(std::move(term.piece));
    } else {
      read.groups.push_back({std::move(term.piece)});
    }
    joinNext = false;
  }
  if (read.groups.empty()) read.excluded.clear();  // exclusions alone select nothing
  return read;
}

std::string matchExpression(const MatchQuery& query) {
  std::string expression;
  for (const auto& group : query.groups) {
    if (!expression.empty()) expression += " AND ";
    if (group.size() == 1) {
      expression += group.front().phrase;
      continue;
    }
    expression += '(';
    for (std::size_t k = 0; k < group.size(); ++k) expression += (k > 0 ? " OR " : "") + group[k].phrase;
    expression += ')';
  }
  if (expression.empty()) return {};
  for (const auto& piece : query.excluded) expression = "(" + expression + ") NOT " + piece.phrase;
  return expression;
}

std::string buildFullTextMatchExpression(std::string_view query) {
  return matchExpression(readMatchQuery(query));
}

bool ranksByPhraseWeight(const MatchQuery& query) {
  return query.groups.size() == 1 && query.groups.front().size() == 1 && query.excluded.empty() &&
         db::queryTokens(query.groups.front().front().text).size() > 1;
}

namespace {

// The expression when it is one quoted phrase (with or without a prefix star) and nothing else.
std::optional<std::string> singlePhraseOf(const std::string& expression) {
  if (expression.size() < 2 || expression.front() != '"') return std::nullopt;
  std::size_t at = 1;
  while (at < expression.size()) {
    if (expression[at] == '"') {
      if (at + 1 < expression.size() && expression[at + 1] == '"') {
        at += 2;
        continue;
      }
      break;
    }
    ++at;
  }
  if (at >= expression.size()) return std::nullopt;
  const std::string_view rest = std::string_view(expression).substr(at + 1);
  if (!rest.empty() && rest != "*") return std::nullopt;
  return expression;
}

// The hits of pages already ranked, in their order; each row's "rank" is its position. An expression the
// index opens cheaply finds each page by its rowid; otherwise the index is walked once over the rowids the
// pages span.
db::Json hitsOfPages(db::Executor& db, const std::string& expression, const std::string& cheapExpression,
                     const std::vector<ListedPage>& pages) {
  if (pages.empty()) return json::array();
  json rowids = json::array();
  for (const ListedPage& page : pages) rowids.push_back(page.pageRow);
  if (!cheapExpression.empty())
    return db.select(kListedHitsByRowSql.data(), {cheapExpression, rowids.dump()});
  return db.select(kListedHitsInRangeSql.data(), {expression, rowids.dump()});
}

// The best pages of a query from the word lists, or nullopt when the lists cannot prove them: a one-word
// query from its own list, any other from the lists' bounds on blocks of pages. A list that cannot be read
// (a database without them) is no list.
std::optional<ListedRanking> rankFromLists(db::Executor& db, const MatchQuery& query,
                                           const std::string& expression, std::int64_t limit) {
  try {
    if (const auto phrase = singlePhraseOf(expression)) {
      if (auto ranking = rankFromWordLists(db, *phrase, limit)) return ranking;
    }
    return rankFromWordBlocks(db, query, limit);
  } catch (const BareError&) {
    return std::nullopt;
  }
}

constexpr char kRankedPagesTail[] = R"sql(
SELECT page_row, CAST(score AS REAL) AS score FROM best ORDER BY score, page_row DESC
)sql";
constexpr auto kRankedPagesSql =
    joinStatement(kRankedBestOpening, kExactRank, kRankedBestClosing, kRankedPagesTail);
constexpr auto kWeightRankedPagesSql =
    joinStatement(kRankedBestOpening, kWeightRank, kRankedBestClosing, kRankedPagesTail);

std::vector<ListedPage> pagesOf(const db::Json& rows) {
  std::vector<ListedPage> pages;
  for (const auto& row : rows) pages.push_back({rows::integer(row, "page_row"), rows::real(row, "score")});
  return pages;
}

// The same ranking over one range of rowids ($4 to $5), for a Library ranked in parts at the same time:
// the page counts ($6) are the whole index's, so every part scores as the whole would.
constexpr char kCountedRank[] = "quorvel_bm25_counted";
constexpr char kPartClosing[] = R"sql((paper_text_fts, $2, $6, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3 AND rowid BETWEEN $4 AND $5
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
constexpr char kWeightPartClosing[] = R"sql((paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3 AND rowid BETWEEN $4 AND $5
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
constexpr auto kRankedPartSql =
    joinStatement(kRankedBestOpening, kCountedRank, kPartClosing, kRankedPagesTail);
constexpr auto kWeightRankedPartSql =
    joinStatement(kRankedBestOpening, kWeightRank, kWeightPartClosing, kRankedPagesTail);

constexpr const char* kPhrasePagesSql =
    "SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1";

// The page count of each of the query's pieces (the groups' pieces in order). A listed phrase's count comes
// from its list; the others are counted, at the same time where the executor can.
std::vector<std::int64_t> pieceCountsOf(db::Executor& db, const MatchQuery& query,
                                        std::chrono::milliseconds budget) {
  std::vector<std::string> phrases;
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) phrases.push_back(piece.phrase);
  }
  std::map<std::string, std::int64_t> counts;
  std::vector<std::vector<json>> uncounted;
  for (const std::string& phrase : phrases) {
    if (counts.count(phrase) != 0) continue;
    std::optional<std::int64_t> listed;
    try {
      listed = listedPageCount(db, phrase);
    } catch (const BareError&) {
      // a database without lists: counted below
    }
    if (listed) {
      counts[phrase] = *listed;
    } else {
      counts[phrase] = -1;
      uncounted.push_back({phrase});
    }
  }
  const std::vector<json> answers = db.selectEachWithin(kPhrasePagesSql, uncounted, budget);
  for (std::size_t i = 0; i < uncounted.size(); ++i)
    counts[uncounted[i][0].get<std::string>()] = rows::integer(answers[i][0], "pages");
  std::vector<std::int64_t> pieces;
  for (const std::string& phrase : phrases) pieces.push_back(counts[phrase]);
  return pieces;
}

// The rank function's counts argument for an expression whose phrases belong to `pieceOfPhrase`'s pieces:
// the first phrase of a piece stands for it, with its count, and the piece's other phrases (the tokens of a
// prefix written as its tokens) count as that one. An excluded phrase (-1) is on no matching page, so its
// count weighs nothing.
std::string countsArgument(const std::vector<std::int64_t>& pieceCounts,
                           const std::vector<int>& pieceOfPhrase) {
  std::map<int, std::size_t> leadOf;
  std::string text;
  for (std::size_t phrase = 0; phrase < pieceOfPhrase.size(); ++phrase) {
    const int piece = pieceOfPhrase[phrase];
    if (piece < 0 || static_cast<std::size_t>(piece) >= pieceCounts.size()) {
      text += "0 ";
    } else if (const auto lead = leadOf.find(piece); lead != leadOf.end()) {
      text += '=' + std::to_string(lead->second) + ' ';
    } else {
      leadOf.emplace(piece, phrase);
      text += std::to_string(pieceCounts[static_cast<std::size_t>(piece)]) + ' ';
    }
  }
  return text;
}

// The pieces of the query as typed: one phrase each, the groups' then the exclusions'.
std::vector<int> typedPieces(const MatchQuery& query) {
  std::vector<int> pieces;
  for (const auto& group : query.groups) {
    for (std::size_t i = 0; i < group.size(); ++i) pieces.push_back(static_cast<int>(pieces.size()));
  }
  pieces.resize(pieces.size() + query.excluded.size(), -1);
  return pieces;
}

// How long ranking every match may take, and how many pages' rowids make one part of it.
struct RankLimits {
  std::chrono::milliseconds budget;
  std::int64_t pagesPerPart;
};

// The best `limit` pages of every match, ranked in parts of the rowids at the same time when the Library is
// large and the executor reads on several connections; nullopt when it is ranked in one read.

std::optional<std::vector<ListedPage>> rankInParts(db::Executor& db, const MatchQuery& query,
                                                   const std::string& expression, std::int64_t limit,
                                                   bool byWeight, const RankLimits& limits) {
  const std::chrono::milliseconds budget = limits.budget;
  const std::int64_t pages = newestPageRow(db);
  const auto parts = std::min<std::int64_t>(static_cast<std::int64_t>(db.parallelReads()),
                                            pages / std::max<std::int64_t>(limits.pagesPerPart, 1));
  if (parts < 2) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  // Every part opening a long prefix would merge all its tokens' page lists, over the whole index, for a
  // share of its rowids: for the pages the lists know, the parts rank the prefix as its listed tokens.
  std::optional<CheapOpening> opening;
  std::string counts;
  std::string openedCounts;
  if (!byWeight) {
    const std::vector<std::int64_t> pieceCounts = pieceCountsOf(db, query, budget);
    counts = countsArgument(pieceCounts, typedPieces(query));
    try {
      opening = openListedPrefixes(db, query);
    } catch (const BareError&) {
      // a database without lists: every part opens the query as typed
    }
    if (opening) openedCounts = countsArgument(pieceCounts, opening->pieceOfPhrase);
  }
  const auto left = budget - std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started);
  const std::int64_t span = pages / parts + 1;
  std::vector<std::vector<json>> valueSets;
  auto add = [&](std::int64_t first, std::int64_t last) {
    const bool opened = opening && last <= opening->watermark;
    std::vector<json> values{opened ? opening->expression : expression, limit, db::kUnrankedScore, first,
                             last};
    if (!byWeight) values.emplace_back(opened ? openedCounts : counts);
    valueSets.push_back(std::move(values));
  };
  for (std::int64_t part = 0; part < parts; ++part) {
    const std::int64_t first = part == 0 ? std::numeric_limits<std::int64_t>::min() : part * span + 1;
    const std::int64_t last =
        part + 1 == parts ? std::numeric_limits<std::int64_t>::max() : (part + 1) * span;
    if (opening && first <= opening->watermark && opening->watermark < last) {
      add(first, opening->watermark);  // the part the lists' watermark cuts: ranked in two
      add(opening->watermark + 1, last);
    } else {
      add(first, last);
    }
  }
  std::vector<ListedPage> best;
  const auto answers = db.selectEachWithin(byWeight ? kWeightRankedPartSql.data() : kRankedPartSql.data(),
                                           valueSets, std::max(left, std::chrono::milliseconds(1)));
  for (const json& answer : answers) {
    for (const ListedPage& page : pagesOf(answer)) best.push_back(page);
  }
  // Lower scores first, ties newest first: the order each part's statement gives.
  std::sort(best.begin(), best.end(), [](const ListedPage& a, const ListedPage& b) {
    return a.score != b.score ? a.score < b.score : a.pageRow > b.pageRow;
  });
  if (best.size() > static_cast<std::size_t>(limit)) best.resize(static_cast<std::size_t>(limit));
  return best;
}

// The best `limit` pages of every match, in one read or in parts.
std::vector<ListedPage> rankedPages(db::Executor& db, const MatchQuery& query, const std::string& expression,
                                    std::int64_t limit, bool byWeight, const RankLimits& limits) {
  if (auto parts = rankInParts(db, query, expression, limit, byWeight, limits)) return std::move(*parts);
  return pagesOf(db.selectWithin(byWeight ? kWeightRankedPagesSql.data() : kRankedPagesSql.data(),
                                 {expression, limit, db::kUnrankedScore}, limits.budget));
}

// The best pages from ranking every match. A lone phrase is ranked by its weight, one more page than asked
// for: two weights that differ only in their last bits might tie once multiplied by the idf, and bm25()
// would then put the newer page first, so then the phrase's pages are counted after all.
std::vector<ListedPage> rankEveryMatch(db::Executor& db, const MatchQuery& query,
                                       const std::string& expression, std::int64_t limit,
                                       const RankLimits& limits) {
  if (ranksByPhraseWeight(query)) {
    std::vector<ListedPage> pages = rankedPages(db, query, expression, limit + 1, true, limits);
    bool nearTie = false;
    for (std::size_t i = 1; i < pages.size(); ++i) {
      const double better = -pages[i - 1].score;
      const double worse = -pages[i].score;
      nearTie = nearTie || (better != worse && better - worse <= 1e-12 * better);
    }
    if (!nearTie) {
      if (pages.size() > static_cast<std::size_t>(limit)) pages.pop_back();
      return pages;
    }
  }
  return rankedPages(db, query, expression, limit, false, limits);
}

// The expression as the index opens it cheaply for the given pages one at a time, or "" when it cannot:
// a long prefix is merged from all its tokens' page lists each time it is opened, so it stands as its
// listed tokens, which hold for the pages the lists know.
std::string cheapExpressionFor(db::Executor& db, const MatchQuery& query,
                               const std::vector<ListedPage>& pages) {
  std::optional<CheapOpening> opening;
  try {
    opening = openCheaply(db, query);
  } catch (const BareError&) {
    return {};
  }
  if (!opening) return {};
  for (const ListedPage& page : pages) {
    if (page.pageRow > opening->watermark) return {};
  }
  return opening->expression;
}

// A hit's paper, page and snippet; its rank is the caller's, since the two paths carry it differently.
SearchHit hitOf(const json& row) {
  SearchHit hit;
  hit.paperId = rows::text(row, "paper_id");
  hit.title = rows::text(row, "title");
  hit.pageNumber = rows::integer(row, "page_number");
  hit.snippet = rows::text(row, "snippet");
  return hit;
}

}  // namespace

std::vector<SearchHit> searchFullText(db::Executor& db, std::string_view query, std::int64_t limit,
                                      std::chrono::milliseconds exactBudget, std::int64_t pagesPerPart) {
  if (limit < 1 || limit > kMaxSearchLimit) throw AppError("The search limit must be between 1 and 10,000.");
  const MatchQuery read = readMatchQuery(query);
  const std::string expression = matchExpression(read);
  std::vector<SearchHit> hits;
  if (expression.empty()) return hits;
  std::optional<ListedRanking> ranking = rankFromLists(db, read, expression, limit);
  if (!ranking) {
    try {
      ranking = ListedRanking{
          rankEveryMatch(db, read, expression, limit, RankLimits{exactBudget, pagesPerPart}), {}, true};
    } catch (const AppError& error) {
      if (error.name() != kSearchTimeoutName) throw;
    }
  }
  if (ranking && ranking->snippetPhrase.empty())
    ranking->snippetPhrase = cheapExpressionFor(db, read, ranking->pages);
  if (ranking) {
    const std::vector<ListedPage>& pages = ranking->pages;
    for (const auto& row : hitsOfPages(db, expression, ranking->snippetPhrase, pages)) {
      SearchHit hit = hitOf(row);
      const std::int64_t position = rows::integer(row, "rank");
      hit.rank = position >= 0 && position < static_cast<std::int64_t>(pages.size())
                     ? pages[static_cast<std::size_t>(position)].score
                     : 0.0;
      hits.push_back(std::move(hit));
    }
    return hits;
  }
  const db::Json rows =
      db.select(kRecentSearchSql.data(), {expression, limit, db::kUnrankedScore, kRecentSearchCandidates});
  for (const auto& row : rows) {
    SearchHit hit = hitOf(row);
    const auto rank = row.find("rank");
    hit.rank = rank != row.end() && rank->is_number() ? rank->get<double>() : 0.0;
    hit.newestOnly = true;
    hits.push_back(std::move(hit));
  }
  return hits;
}

ReaderPaper loadReaderPaper(db::Executor& db, const std::string& paperId) {
  const json result = db.select(kReaderPaperSql, {paperId});
  if (result.empty()) throw AppError("The PDF is no longer in the local Library.");
  const json& row = result.front();
  const std::string sha256 = rows::text(row, "sha256");
  if (sha256.empty()) throw AppError("The PDF must be fingerprinted before it can be opened.");
  return {rows::text(row, "paper_id"),
          rows::text(row, "title"),
          rows::text(row, "path"),
          rows::text(row, "filename"),
          sha256,
          rows::optInteger(row, "page_count")};
}

std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber) {
  checkPageOfPaper(db, paperId, pageNumber);
  const json result = db.select(kPageTextSql, {paperId, pageNumber});
  if (result.empty()) return {};
  return rows::text(result.front(), "text_content");
}

bool isUsablePageText(std::string_view text) {
  const std::string_view trimmed = trimWhiteSpace(text);
  return utf16Length(trimmed) >= kUsablePageTextUnits && countContentCharacters(trimmed) > 0;
}

void replacePageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                     const std::string& text, const std::string& textHash) {
  const json evidence = db.select(kPageEvidenceSql, {paperId, pageNumber});
  db.execute(kUpsertCapturedPageSql, {newRowId(), paperId, pageNumber, text, textHash});
  for (const auto& item : evidence) {
    const std::string snippet = rows::text(item, "snippet");
    json start = nullptr;
    json end = nullptr;
    if (!snippet.empty()) {
      if (const auto position = utf16IndexOf(text, snippet)) {
        start = *position;
        end = *position + utf16Length(snippet);
      }
    }
    db.execute(kReanchorEvidenceSql, {start, end, rows::text(item, "id"), paperId});
  }
}

bool storeCapturedPageText(db::Database& db, const std::string& paperId,
                           std::optional<std::int64_t> pageNumber, std::string_view text) {
  const std::string trimmed(trimWhiteSpace(text));
  if (utf16Length(trimmed) > kMaxCapturedTextUnits) {
    throw AppError("Page text must be 1,000,000 characters or fewer.");
  }
  bool stored = false;
  db.runInTransaction([&](db::Executor& tx) {
    checkPageOfPaper(tx, paperId, pageNumber);
    if (trimmed.empty()) return;
    const std::string textHash = pdf::sha256Hex(trimmed);
    const json current = tx.select(kPageTextSql, {paperId, *pageNumber});
    if (!current.empty()) {
      const std::string indexed = rows::text(current.front(), "text_content");
      if (isUsablePageText(indexed) || losesContentCharacters(indexed, trimmed)) return;
    }
    replacePageText(tx, paperId, *pageNumber, trimmed, textHash);
    stored = true;
  });
  return stored;
}

void markPaperOpened(db::Executor& db, const std::string& paperId) {
  if (db.execute(kMarkOpenedSql, {paperId}).rowsAffected == 0) throw AppError(kPaperGoneMessage);
}

json toJson(const LibraryOverview& overview) {
  return {{"papers", overview.papers},       {"projects", overview.projects}, {"theories", overview.theories},
          {"variables", overview.variables}, {"gaps", overview.gaps},         {"models", overview.models}};
}

json toJson(const LibraryPaper& paper) {
  json tags = json::array();
  for (const auto& tag : paper.tags) {
    tags.push_back({{"id", tag.id}, {"name", tag.name}, {"color", rows::orNull(tag.color)}});
  }
  return {
      {"id", paper.id},
      {"title", paper.title},
      {"authors", paper.authors},
      {"year", rows::orNull(paper.year)},
      {"readingStatus", paper.readingStatus},
      {"lastOpenedAt", rows::orNull(paper.lastOpenedAt)},
      {"lastAnalyzedAt", rows::orNull(paper.lastAnalyzedAt)},
      {"fileState", paper.fileState},
      {"favorite", paper.favorite},
      {"filename", rows::orNull(paper.filename)},
      {"folder", rows::orNull(paper.folder)},
      {"watchedFolder", rows::orNull(paper.watchedFolder)},
      {"relinkedAutomaticallyAt", rows::orNull(paper.relinkedAutomaticallyAt)},
      {"tags", tags},
      {"collectionIds", paper.collectionIds},
      {"noteCount", paper.noteCount},
      {"extractionStatus", paper.extractionStatus},
      {"extractionError", rows::orNull(paper.extractionError)},
      {"pageCount", rows::orNull(paper.pageCount)},
      {"ocrStatus", paper.ocrStatus},
      {"ocrReading", paper.ocrReading ? json{{"pages", paper.ocrReading->pages},
                                             {"turned", paper.ocrReading->turned},
                                             {"scripts", paper.ocrReading->scripts}}
                                      : json(nullptr)},
  };
}

json toJson(const SearchHit& hit) {
  return {{"paperId", hit.paperId}, {"title", hit.title}, {"pageNumber", hit.pageNumber},
          {"snippet", hit.snippet}, {"rank", hit.rank},   {"newestOnly", hit.newestOnly}};
}

json toJson(const ReaderPaper& paper) {
  return {{"paperId", paper.paperId}, {"title", paper.title},
          {"path", paper.path},       {"filename", paper.filename},
          {"sha256", paper.sha256},   {"pageCount", rows::orNull(paper.pageCount)}};
}

}  // namespace quorvel::library
