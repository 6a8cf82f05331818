// Grouping a search's pages by paper. A query on few pages scores them all in one read and groups them; a
// broader one asks the plan for the best pages until they name enough papers, then reads the pages of the
// papers shown. The page-to-paper map (page_papers.h) names each page's paper without reading its row.
#include "app/search/papers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/search/cheap_opening.h"
#include "app/search/every_match.h"
#include "app/search/newest_pages.h"
#include "app/search/page_papers.h"
#include "app/search/search.h"
#include "app/search/statements.h"
#include "app/search/word_list_store.h"
#include "app/search/word_lists.h"
#include "common/errors.h"
#include "db/chinese_script.h"
#include "db/cjk_tokenizer.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kBudget = db::kSearchTimeBudget;
constexpr std::int64_t kMaxOffset = 10'000'000;
// The rank functions keep this many best pages: more than any query matches, so every page is scored.
constexpr std::int64_t kEveryPage = std::numeric_limits<std::int32_t>::max();

// Every matching page with bm25()'s score (title twice the text) and the weights of its text alone, which
// tell a page whose text holds the query from one matched by its paper's title or details only. $1 the
// expression, $2 kEveryPage, $3 at most this many rows.
constexpr const char* kEveryPageSql = R"sql(
SELECT rowid AS page_row,
       CAST(quorvel_bm25_top(paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS REAL) AS score,
       quorvel_page_weights(paper_text_fts, 0.0, 0.0, 0.0, 1.0) AS text_weights
FROM paper_text_fts
WHERE paper_text_fts MATCH $1
LIMIT $3
)sql";
// The same scores without the weights, for a query whose pages with the query in their text are known.
constexpr const char* kEveryScoreSql = R"sql(
SELECT rowid AS page_row,
       CAST(quorvel_bm25_top(paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS REAL) AS score
FROM paper_text_fts
WHERE paper_text_fts MATCH $1
LIMIT $3
)sql";

// The matching pages of some papers with their scores and their text's weights, in two ways. Given as runs
// of rowids ($2, [[first, last], ...]), the index is opened once per run, which the expression must make
// cheap; given as rowids ($2, a JSON array), the index is walked once over the rowids they span, for an
// expression whose opening merges a long prefix's tokens (opened once per run, it would merge them each
// time).
constexpr char kRunsOpening[] = R"sql(
WITH runs AS MATERIALIZED (
  SELECT CAST(json_extract(value, '$[0]') AS INTEGER) AS first_row,
         CAST(json_extract(value, '$[1]') AS INTEGER) AS last_row
  FROM json_each($2)
)
SELECT f.rowid AS page_row,)sql";
constexpr char kRunsClosing[] = R"sql(
       quorvel_page_weights(paper_text_fts, 0.0, 0.0, 0.0, 1.0) AS text_weights
FROM runs CROSS JOIN paper_text_fts f
WHERE paper_text_fts MATCH $1 AND f.rowid BETWEEN runs.first_row AND runs.last_row
)sql";
constexpr char kWalkOpening[] = R"sql(
WITH chosen AS MATERIALIZED (SELECT CAST(value AS INTEGER) AS page_row FROM json_each($2))
SELECT f.rowid AS page_row,)sql";
constexpr char kWalkClosing[] = R"sql(
       quorvel_page_weights(paper_text_fts, 0.0, 0.0, 0.0, 1.0) AS text_weights
FROM paper_text_fts f
WHERE paper_text_fts MATCH $1
  AND f.rowid BETWEEN (SELECT min(page_row) FROM chosen) AND (SELECT max(page_row) FROM chosen)
  AND +f.rowid IN (SELECT page_row FROM chosen)
)sql";
// bm25()'s score with the whole index's page counts ($4) for every page ($3 kEveryPage kept).
constexpr char kCountedScore[] = R"sql(
       CAST(quorvel_bm25_counted(paper_text_fts, $3, $4, 0.0, 0.0, 2.0, 1.0) AS REAL) AS score,)sql";
// A query of one phrase is ordered by the phrase's weight at the index's average page length ($3), which is
// bm25()'s order (its idf is one positive number): its pages need not be counted, which for a phrase of
// common words costs more than the rest of the search.
constexpr char kWeightScore[] = R"sql(
       -quorvel_phrase_weight(paper_text_fts, $3, 0.0, 0.0, 2.0, 1.0) AS score,)sql";
constexpr auto kCountedRunsSql = search_sql::joinStatement(kRunsOpening, kCountedScore, kRunsClosing);
constexpr auto kWeightedRunsSql = search_sql::joinStatement(kRunsOpening, kWeightScore, kRunsClosing);
constexpr auto kCountedWalkSql = search_sql::joinStatement(kWalkOpening, kCountedScore, kWalkClosing);
constexpr auto kWeightedWalkSql = search_sql::joinStatement(kWalkOpening, kWeightScore, kWalkClosing);

// How many pages an expression matches, up to $2, and when $3 their rowids, in one row: a walk of the
// index's page lists that reads no page, far cheaper than weighing each page's text.
constexpr const char* kMatchingRowsSql = R"sql(
SELECT count(*) AS pages, group_concat(page_row) FILTER (WHERE $3) AS page_rows
FROM (SELECT rowid AS page_row FROM paper_text_fts WHERE paper_text_fts MATCH $1 LIMIT $2)
)sql";

constexpr const char* kCountUpToSql =
    "SELECT count(*) AS pages FROM (SELECT 1 FROM paper_text_fts WHERE paper_text_fts MATCH $1 LIMIT $2)";

// Papers whose title, authors, venue or DOI may hold the typed text ($1, in ASCII lower case, as lower()
// folds), for those the index holds no page of (not extracted yet, scanned, failed) and so cannot find.
constexpr const char* kDetailsSql = R"sql(
SELECT id AS paper_id, title, metadata_search_text FROM papers
WHERE instr(lower(title), $1) > 0 OR instr(lower(metadata_search_text), $1) > 0
)sql";
constexpr const char* kTagsSql = "SELECT id, name FROM tags";
constexpr const char* kTaggedPapersSql = R"sql(
SELECT DISTINCT p.id AS paper_id, p.title AS title
FROM paper_tags pt JOIN papers p ON p.id = pt.paper_id
WHERE pt.tag_id IN (SELECT value FROM json_each($1))
)sql";

// When the index holds pages of every paper, none is left for the details search.
constexpr const char* kPaperCountSql = "SELECT count(*) AS papers FROM papers";

struct ScoredPage {
  std::int64_t pageRow = 0;
  double score = 0;
  bool textHit = false;
};

// Lower scores first, ties newest first: the order of the ranked pages everywhere in the search.
bool better(const ScoredPage& a, const ScoredPage& b) {
  return a.score != b.score ? a.score < b.score : a.pageRow > b.pageRow;
}

// Whether the text weights ("length f0 f1 ...") give any phrase an instance.
bool holdsPhrase(const std::string& weights) {
  const char* at = weights.c_str();
  char* end = nullptr;
  std::strtod(at, &end);  // the length
  for (at = end; *at != '\0'; at = end) {
    const double frequency = std::strtod(at, &end);
    if (end == at) return false;
    if (frequency > 0) return true;
  }
  return false;
}

std::vector<ScoredPage> scoredPagesOf(const json& rows) {
  std::vector<ScoredPage> pages;
  pages.reserve(rows.size());
  for (const json& row : rows) {
    pages.push_back({rows::integer(row, "page_row"), rows::real(row, "score"),
                     holdsPhrase(rows::text(row, "text_weights"))});
  }
  return pages;
}

bool hasLongPrefix(const MatchQuery& query) {
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) {
      if (isLongPrefix(piece)) return true;
    }
  }
  return std::any_of(query.excluded.begin(), query.excluded.end(), isLongPrefix);
}

std::optional<CheapOpening> cheapOpening(db::Executor& db, const MatchQuery& query) {
  try {
    return openCheaply(db, query);
  } catch (const BareError&) {
    return std::nullopt;  // a database without lists
  }
}

// The query as one statement writes it: its expression, the phrases of that expression that must be found
// (not excluded ones), and the pieces they count as.
struct Written {
  std::string expression;
  std::vector<std::string> found;
  std::vector<int> pieceOfPhrase;
  std::int64_t watermark = std::numeric_limits<std::int64_t>::max();  // the pages it stands for
  bool cheap = true;  // the index opens it without merging a long prefix's tokens
};

// The statements' view of the query: as typed, or with each long prefix written as its listed tokens for
// the pages the lists know (cheap_opening.h), which the index opens far more cheaply. The pieces' page
// counts and the lists are read once per search, when first needed.
class PaperPageReader {
 public:
  PaperPageReader(db::Executor& db, const MatchQuery& query, const std::string& expression,
                  const PagePapers& map)
      : db_(db), query_(query), map_(map) {
    typed_.expression = expression;
    typed_.pieceOfPhrase = typedPieces(query);
    for (const auto& group : query.groups) {
      for (const MatchPiece& piece : group) typed_.found.push_back(piece.phrase);
    }
    typed_.cheap = !hasLongPrefix(query);
  }

  // The cheapest writing that stands for every page up to `newest`.
  const Written& writtenFor(std::int64_t newest) {
    if (typed_.cheap) return typed_;
    if (!opened_) {
      opened_ = Written{};
      if (const auto opening = cheapOpening(db_, query_)) {
        opened_->expression = opening->expression;
        opened_->pieceOfPhrase = opening->pieceOfPhrase;
        opened_->watermark = opening->watermark;
        for (std::size_t at = 0; at < opening->phrases.size(); ++at) {
          if (opening->pieceOfPhrase[at] >= 0) opened_->found.push_back(opening->phrases[at]);
        }
      } else {
        opened_->cheap = false;
      }
    }
    return opened_->cheap && newest <= opened_->watermark ? *opened_ : typed_;
  }

  // The cheapest writing for a statement over the whole index.
  const Written& forWholeIndex() {
    if (typed_.cheap) return typed_;
    if (!newest_) newest_ = newestPageRow(db_);
    return writtenFor(*newest_);
  }

  // The matching pages of the papers, each with bm25()'s score over the whole index.
  std::vector<ScoredPage> pagesOf(const std::vector<std::uint32_t>& papers) {
    std::vector<PagePapers::Run> runs;
    for (const std::uint32_t paper : papers) {
      for (const PagePapers::Run& run : map_.runsOf(paper)) runs.push_back(run);
    }
    if (runs.empty()) return {};
    std::int64_t newest = 0;
    for (const PagePapers::Run& run : runs) newest = std::max(newest, run.lastRow);
    const Written& written = writtenFor(newest);
    json list = json::array();
    if (written.cheap) {
      for (const PagePapers::Run& run : runs) list.push_back({run.firstRow, run.lastRow});
    } else {
      for (const PagePapers::Run& run : runs) {
        for (std::int64_t row = run.firstRow; row <= run.lastRow; ++row) list.push_back(row);
      }
    }
    if (onePiece() && &written == &typed_) {
      if (!averageLength_) averageLength_ = readTotals(db_).averageLength();
      return scoredPagesOf(db_.selectWithin(written.cheap ? kWeightedRunsSql.data() : kWeightedWalkSql.data(),
                                            {written.expression, list.dump(), *averageLength_}, kBudget));
    }
    if (!pieceCounts_) pieceCounts_ = pieceCountsOf(db_, query_, kBudget);
    const std::string counts = countsArgument(*pieceCounts_, written.pieceOfPhrase);
    return scoredPagesOf(db_.selectWithin(written.cheap ? kCountedRunsSql.data() : kCountedWalkSql.data(),
                                          {written.expression, list.dump(), kEveryPage, counts}, kBudget));
  }

 private:
  db::Executor& db_;
  const MatchQuery& query_;
  const PagePapers& map_;
  Written typed_;
  std::optional<Written> opened_;
  std::optional<std::int64_t> newest_;
  std::optional<std::vector<std::int64_t>> pieceCounts_;
  std::optional<double> averageLength_;

  bool onePiece() const {
    return query_.groups.size() == 1 && query_.groups[0].size() == 1 && query_.excluded.empty();
  }
};

std::int64_t countUpTo(db::Executor& db, const std::string& expression, std::int64_t most) {
  const json rows = db.selectWithin(kCountUpToSql, {expression, most}, kBudget);
  return rows.empty() ? 0 : rows::integer(rows[0], "pages");
}

// Some of the pages a query matches, by rowid: every one when `whole`.
struct MatchedRows {
  std::vector<std::int64_t> rows;  // ascending
  bool whole = false;
};

// The rowids kMatchingRowsSql answered, at most `most` of them.
MatchedRows matchedRowsOf(const json& answer, std::int64_t most) {
  MatchedRows matched;
  const std::string list = answer.empty() ? std::string() : rows::text(answer[0], "page_rows");
  for (const char* at = list.c_str(); *at != '\0';) {
    char* end = nullptr;
    const long long row = std::strtoll(at, &end, 10);
    if (end == at) break;
    matched.rows.push_back(row);
    at = *end == ',' ? end + 1 : end;
  }
  std::sort(matched.rows.begin(), matched.rows.end());
  matched.whole = static_cast<std::int64_t>(matched.rows.size()) <= most;
  if (!matched.whole) matched.rows.resize(static_cast<std::size_t>(most));
  return matched;
}

MatchedRows matchingRows(db::Executor& db, const std::string& expression, std::int64_t most) {
  return matchedRowsOf(db.selectWithin(kMatchingRowsSql, {expression, most + 1, true}, kBudget), most);
}

// The expression narrowed to pages whose text holds one of the phrases to be found.
std::string inTextExpression(const Written& written) {
  std::string phrases;
  for (const std::string& phrase : written.found) phrases += (phrases.empty() ? "" : " OR ") + phrase;
  return "(" + written.expression + ") AND {text_content} : (" + phrases + ")";
}

// The matching pages (title and details included) up to one more than `sizes.groupEveryPage`, from a
// one-phrase query's list when it has one; and the pages whose text holds the query up to one more than
// `sizes.countPages`, by rowid where the walk can give them on the way (kept when every page is to be
// scored, which then need not weigh each page's text).
struct Counted {
  std::int64_t pages = 0;
  std::int64_t inText = 0;
  MatchedRows inTextRows;  // when read
};

Counted countMatches(db::Executor& db, const MatchQuery& query, const Written& written,
                     const PaperSearchSizes& sizes) {
  Counted counted;
  std::optional<std::int64_t> listed;
  if (query.groups.size() == 1 && query.groups[0].size() == 1 && query.excluded.empty()) {
    try {
      listed = listedPageCount(db, query.groups[0][0].phrase);
    } catch (const BareError&) {
      // a database without lists: counted
    }
  }
  if (listed) {
    counted.pages = *listed;
    if (counted.pages > sizes.groupEveryPage) {
      counted.inText = countUpTo(db, inTextExpression(written), sizes.countPages + 1);
    } else {
      counted.inTextRows = matchingRows(db, inTextExpression(written), sizes.countPages);
      counted.inText =
          static_cast<std::int64_t>(counted.inTextRows.rows.size()) + (counted.inTextRows.whole ? 0 : 1);
    }
    return counted;
  }
  // Both walks at the same time where the executor can, each over the index's page lists only: the matching
  // pages counted up to one over groupEveryPage, and the rowids of those whose text holds the query, which
  // spare weighing each page's text when every page is scored.
  const std::vector<json> answers =
      db.selectEachWithin(kMatchingRowsSql,
                          {{written.expression, sizes.groupEveryPage + 1, false},
                           {inTextExpression(written), sizes.countPages + 1, true}},
                          kBudget);
  counted.pages = answers[0].empty() ? 0 : rows::integer(answers[0][0], "pages");
  MatchedRows inText = matchedRowsOf(answers[1], sizes.countPages);
  counted.inText = static_cast<std::int64_t>(inText.rows.size()) + (inText.whole ? 0 : 1);
  if (counted.pages <= sizes.groupEveryPage) counted.inTextRows = std::move(inText);
  return counted;
}

// Whether `text` holds `needle` (both in ASCII lower case) as the index finds a typed word: where a word
// starts (at the start, or after a character that is not an ASCII letter or digit), and, for a needle the
// index reads as a whole word (one character, or ending in '+' or '#'), where it ends too. A needle that
// starts outside ASCII (a CJK word, which the index finds anywhere in a run) may start anywhere.
bool holdsWord(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  const auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const bool anywhere = static_cast<unsigned char>(needle.front()) >= 0x80;
  const bool whole = needle.size() == 1 || needle.back() == '+' || needle.back() == '#';
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (whole && end < text.size() && (letter(text[end]) || text[end] == '+' || text[end] == '#')) continue;
    if (anywhere || at == 0 || (!letter(text[at - 1]) && static_cast<unsigned char>(text[at - 1]) < 0x80))
      return true;
  }
  return false;
}

// Papers found by a tag holding the typed text as a word, or by their title, authors, venue or DOI
// when the index holds none of their pages: ids by title.
std::vector<std::string> detailsMatches(db::Executor& db, std::string_view query, const PagePapers& map) {
  const std::string text = lowerAscii(trimWhiteSpace(query));
  if (text.empty()) return {};
  std::vector<std::pair<std::string, std::string>> found;  // title, id
  json tags = json::array();
  // Tags are read in one Chinese script, as the index reads page text.
  const std::string folded = db::foldedChineseText(text);
  for (const json& row : db.selectWithin(kTagsSql, {}, kBudget)) {
    if (holdsWord(db::foldedChineseText(lowerAscii(rows::text(row, "name"))), folded))
      tags.push_back(rows::text(row, "id"));
  }
  if (!tags.empty()) {
    for (const json& row : db.selectWithin(kTaggedPapersSql, {tags.dump()}, kBudget))
      found.emplace_back(rows::text(row, "title"), rows::text(row, "paper_id"));
  }
  const json counted = db.selectWithin(kPaperCountSql, {}, kBudget);
  if (!counted.empty() && rows::integer(counted[0], "papers") > static_cast<std::int64_t>(map.paperCount())) {
    for (const json& row : db.selectWithin(kDetailsSql, {text}, kBudget)) {
      const std::string id = rows::text(row, "paper_id");
      if (map.paperNamed(id)) continue;
      if (holdsWord(lowerAscii(rows::text(row, "title")), text) ||
          holdsWord(lowerAscii(rows::text(row, "metadata_search_text")), text)) {
        found.emplace_back(rows::text(row, "title"), id);
      }
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (auto& [title, id] : found) {
    if (seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

// The greatest number with two significant digits below `bound`: what "more than" says of a lower bound.
std::int64_t roundedBelow(std::int64_t bound) {
  const std::int64_t below = std::max<std::int64_t>(bound - 1, 0);
  std::int64_t scale = 1;
  while (below / scale >= 100) scale *= 10;
  return below / scale * scale;
}

// One paper of the list: its best rank and its pages whose text holds the query, best first.
struct Listed {
  std::string paperId;
  std::optional<std::uint32_t> paper;  // in the map: the index holds pages of it
  std::optional<double> bestRank;
  std::int64_t bestRow = 0;
  std::vector<ScoredPage> textPages;
  bool pagesRead = false;
};

// The list as far as it is known: the papers found by their details or a tag (by title), then the others by
// their best page.
struct Listing {
  std::vector<Listed> details;
  std::vector<Listed> ranked;
  bool rankedWhole = true;  // every ranked paper is known
  bool newestOnly = false;
  MatchCount pageCount;
  // The ranking's cheaper phrase for snippets, good for pages up to `snippetUpTo` (its own pages).
  std::string snippetPhrase;
  std::int64_t snippetUpTo = 0;
};

// A query on at most `most` pages: every page scored, grouped by paper. False when more pages
// match by now (written meanwhile).
bool groupEveryPage(db::Executor& db, const std::string& expression, const PagePapers& map, std::int64_t most,
                    const MatchedRows& inText, Listing& listing) {
  std::vector<ScoredPage> pages;
  if (inText.whole) {
    for (const json& row : db.selectWithin(kEveryScoreSql, {expression, kEveryPage, most + 1}, kBudget)) {
      const std::int64_t pageRow = rows::integer(row, "page_row");
      pages.push_back({pageRow, rows::real(row, "score"),
                       std::binary_search(inText.rows.begin(), inText.rows.end(), pageRow)});
    }
  } else {
    pages = scoredPagesOf(db.selectWithin(kEveryPageSql, {expression, kEveryPage, most + 1}, kBudget));
  }
  if (static_cast<std::int64_t>(pages.size()) > most) return false;
  std::unordered_map<std::uint32_t, std::size_t> slot;
  for (std::size_t at = 0; at < listing.details.size(); ++at) {
    if (listing.details[at].paper) slot.emplace(*listing.details[at].paper, at);
  }
  const std::size_t firstRanked = listing.details.size();
  std::vector<Listed> ranked;
  std::int64_t textPages = 0;
  for (const ScoredPage& page : pages) {
    const auto paper = map.paperOf(page.pageRow);
    if (!paper) continue;  // a page newer than the map: the state check runs the search again
    auto [at, fresh] = slot.emplace(*paper, firstRanked + ranked.size());
    if (fresh) ranked.push_back({map.paperId(*paper), *paper, std::nullopt, 0, {}, true});
    Listed& listed =
        at->second < firstRanked ? listing.details[at->second] : ranked[at->second - firstRanked];
    listed.pagesRead = true;
    if (at->second >= firstRanked &&
        (!listed.bestRank || better(page, {listed.bestRow, *listed.bestRank, false}))) {
      listed.bestRank = page.score;
      listed.bestRow = page.pageRow;
    }
    if (page.textHit) {
      listed.textPages.push_back(page);
      ++textPages;
    }
  }
  for (Listed& listed : listing.details) std::sort(listed.textPages.begin(), listed.textPages.end(), better);
  for (Listed& listed : ranked) std::sort(listed.textPages.begin(), listed.textPages.end(), better);
  std::sort(ranked.begin(), ranked.end(), [](const Listed& a, const Listed& b) {
    return better({a.bestRow, *a.bestRank, false}, {b.bestRow, *b.bestRank, false});
  });
  listing.ranked = std::move(ranked);
  listing.pageCount = {textPages, true};
  return true;
}

// A broader query's ranked papers as far as `needed` of them: the plan's best pages, asked for more until
// they name that many papers or every match. Papers listed by their details are left out.
void rankBestPages(db::Executor& db, const MatchQuery& query, const std::string& expression,
                   const PagePapers& map, std::int64_t needed, Listing& listing) {
  std::unordered_set<std::uint32_t> details;
  for (const Listed& listed : listing.details) {
    if (listed.paper) details.insert(*listed.paper);
  }
  std::int64_t asked = std::clamp<std::int64_t>(2 * needed, kDefaultSearchLimit, kMaxSearchLimit);
  for (;;) {
    listing.ranked.clear();
    std::optional<ListedRanking> ranking = rankMatchingPages(db, query, expression, asked);
    listing.newestOnly = !ranking;
    const std::vector<ListedPage> pages =
        ranking ? std::move(ranking->pages) : pagesAmongNewest(db, expression, asked);
    listing.snippetPhrase = ranking ? ranking->snippetPhrase : std::string();
    listing.snippetUpTo = 0;
    for (const ListedPage& page : pages) listing.snippetUpTo = std::max(listing.snippetUpTo, page.pageRow);
    std::unordered_set<std::uint32_t> seen = details;
    for (const ListedPage& page : pages) {
      const auto paper = map.paperOf(page.pageRow);
      if (!paper || !seen.insert(*paper).second) continue;
      listing.ranked.push_back({map.paperId(*paper), *paper, page.score, page.pageRow, {}, false});
    }
    listing.rankedWhole = !listing.newestOnly && static_cast<std::int64_t>(pages.size()) < asked;
    if (static_cast<std::int64_t>(listing.ranked.size()) >= needed || listing.rankedWhole ||
        listing.newestOnly || asked >= kMaxSearchLimit) {
      return;
    }
    asked = std::min(asked * 4, kMaxSearchLimit);
  }
}

// Reads the pages whose text holds the query of the listed papers not read yet, best first.
void readTextPages(PaperPageReader& reader, const PagePapers& map, const std::vector<Listed*>& shown) {
  std::vector<std::uint32_t> papers;
  std::unordered_map<std::uint32_t, Listed*> slot;
  for (Listed* listed : shown) {
    if (listed->pagesRead || !listed->paper) continue;
    papers.push_back(*listed->paper);
    slot.emplace(*listed->paper, listed);
    listed->pagesRead = true;
  }
  if (papers.empty()) return;
  for (const ScoredPage& page : reader.pagesOf(papers)) {
    if (!page.textHit) continue;
    const auto paper = map.paperOf(page.pageRow);
    if (!paper) continue;
    if (const auto found = slot.find(*paper); found != slot.end()) found->second->textPages.push_back(page);
  }
  for (auto& [paper, listed] : slot) std::sort(listed->textPages.begin(), listed->textPages.end(), better);
}

// The hits of the chosen pages, in their order, each paper's together. A cheaper phrase the ranking found
// serves the pages it is good for.
std::map<std::string, std::vector<SearchHit>> hitsByPaper(db::Executor& db, const MatchQuery& query,
                                                          const std::string& expression,
                                                          const std::vector<ListedPage>& pages,
                                                          const std::string& rankedPhrase = {},
                                                          std::int64_t rankedUpTo = 0) {
  std::map<std::string, std::vector<SearchHit>> hits;
  if (pages.empty()) return hits;
  const bool ranked = !rankedPhrase.empty() &&
                      std::all_of(pages.begin(), pages.end(),
                                  [&](const ListedPage& page) { return page.pageRow <= rankedUpTo; });
  const std::string cheap = ranked ? rankedPhrase : cheapExpressionFor(db, query, pages);
  for (SearchHit& hit : hitsOfPages(db, expression, cheap, pages))
    hits[hit.paperId].push_back(std::move(hit));
  return hits;
}

PaperSearch searchWith(db::Executor& db, std::string_view typed, const MatchQuery& query,
                       const std::string& expression, const PagePapers& map, std::int64_t limit,
                       std::int64_t offset, const PaperSearchSizes& sizes) {
  Listing listing;
  PaperPageReader reader(db, query, expression, map);
  for (std::string& id : detailsMatches(db, typed, map)) {
    const auto paper = map.paperNamed(id);
    listing.details.push_back({std::move(id), paper, std::nullopt, 0, {}, !paper});
  }
  const Counted counted = countMatches(db, query, reader.forWholeIndex(), sizes);
  const bool whole = counted.pages <= sizes.groupEveryPage &&
                     groupEveryPage(db, expression, map, sizes.groupEveryPage, counted.inTextRows, listing);
  if (!whole) {
    const auto details = static_cast<std::int64_t>(listing.details.size());
    rankBestPages(db, query, expression, map, std::max<std::int64_t>(offset + limit - details, 1), listing);
    listing.pageCount = counted.inText > sizes.countPages ? MatchCount{sizes.countPages, false}
                                                          : MatchCount{counted.inText, true};
  }

  const auto details = static_cast<std::int64_t>(listing.details.size());
  const auto known = static_cast<std::int64_t>(listing.ranked.size());
  PaperSearch result;
  result.pageCount = listing.pageCount;
  result.newestOnly = listing.newestOnly;
  if (listing.rankedWhole) {
    result.paperCount = {details + known, true};
  } else {
    // At least the papers named so far, and at least as many as the pages need, each paper holding at most
    // mostPages() of them.
    const std::int64_t pages = listing.pageCount.count + (listing.pageCount.exact ? 0 : 1);
    const std::int64_t most = std::max<std::int64_t>(map.mostPages(), 1);
    result.paperCount = {roundedBelow(std::max(details + known, (pages + most - 1) / most)), false};
  }
  result.morePapers = offset + limit < details + known || !listing.rankedWhole;

  std::vector<Listed*> shown;
  for (std::int64_t at = offset; at < std::min(offset + limit, details + known); ++at) {
    shown.push_back(at < details ? &listing.details[static_cast<std::size_t>(at)]
                                 : &listing.ranked[static_cast<std::size_t>(at - details)]);
  }
  readTextPages(reader, map, shown);
  std::vector<ListedPage> shownPages;
  for (const Listed* listed : shown) {
    for (std::size_t i = 0; i < listed->textPages.size() && i < kBestPagesShown; ++i)
      shownPages.push_back({listed->textPages[i].pageRow, listed->textPages[i].score});
  }
  std::map<std::string, std::vector<SearchHit>> hits =
      hitsByPaper(db, query, expression, shownPages, listing.snippetPhrase, listing.snippetUpTo);
  for (const Listed* listed : shown) {
    PaperHits paper;
    paper.paperId = listed->paperId;
    paper.bestRank = listed->bestRank;
    paper.pageHits = std::move(hits[listed->paperId]);
    paper.morePages = static_cast<std::int64_t>(listed->textPages.size()) -
                      static_cast<std::int64_t>(paper.pageHits.size());
    result.papers.push_back(std::move(paper));
  }
  return result;
}

}  // namespace

PaperSearch searchLibraryPapers(db::Executor& db, std::string_view query, std::int64_t limit,
                                std::int64_t offset, const PaperSearchSizes& sizes) {
  if (limit < 1 || limit > kMaxPapersPerAnswer) throw AppError("The paper limit must be between 1 and 500.");
  if (offset < 0 || offset > kMaxOffset) throw AppError("The paper offset must be between 0 and 10,000,000.");
  const MatchQuery read = readMatchQuery(query);
  const std::string expression = matchExpression(read);
  if (expression.empty()) return {};
  // A write to the index while the search ran may have moved pages between papers: then it runs once more
  // with the map of the new state.
  std::shared_ptr<const PagePapers> map = pagePapers(db);
  PaperSearch result = searchWith(db, query, read, expression, *map, limit, offset, sizes);
  if (map->current(db)) return result;
  map = pagePapers(db);
  return searchWith(db, query, read, expression, *map, limit, offset, sizes);
}

PaperPages searchPaperPages(db::Executor& db, std::string_view query, const std::string& paperId,
                            std::int64_t offset, std::int64_t limit) {
  if (limit < 1 || limit > kMaxPapersPerAnswer) throw AppError("The page limit must be between 1 and 500.");
  if (offset < 0 || offset > kMaxOffset) throw AppError("The page offset must be between 0 and 10,000,000.");
  const MatchQuery read = readMatchQuery(query);
  const std::string expression = matchExpression(read);
  if (expression.empty()) return {};
  auto run = [&](const PagePapers& map) {
    PaperPages answer;
    const auto paper = map.paperNamed(paperId);
    if (!paper) return answer;
    PaperPageReader reader(db, read, expression, map);
    std::vector<ScoredPage> pages = reader.pagesOf({*paper});
    std::erase_if(pages, [](const ScoredPage& page) { return !page.textHit; });
    std::sort(pages.begin(), pages.end(), better);
    answer.total = static_cast<std::int64_t>(pages.size());
    std::vector<ListedPage> chosen;
    for (auto at = static_cast<std::size_t>(std::min(offset, answer.total));
         at < pages.size() && static_cast<std::int64_t>(chosen.size()) < limit; ++at) {
      chosen.push_back({pages[at].pageRow, pages[at].score});
    }
    answer.hits = std::move(hitsByPaper(db, read, expression, chosen)[paperId]);
    return answer;
  };
  std::shared_ptr<const PagePapers> map = pagePapers(db);
  PaperPages answer = run(*map);
  if (map->current(db)) return answer;
  return run(*pagePapers(db));
}

json toJson(const MatchCount& count) {
  return {{"count", count.count}, {"exact", count.exact}};
}

json toJson(const PaperHits& paper) {
  json hits = json::array();
  for (const SearchHit& hit : paper.pageHits) hits.push_back(toJson(hit));
  return {{"paperId", paper.paperId},
          {"bestRank", paper.bestRank ? json(*paper.bestRank) : json(nullptr)},
          {"pageHits", std::move(hits)},
          {"morePages", paper.morePages}};
}

json toJson(const PaperSearch& search) {
  json papers = json::array();
  for (const PaperHits& paper : search.papers) papers.push_back(toJson(paper));
  return {{"papers", std::move(papers)},
          {"paperCount", toJson(search.paperCount)},
          {"pageCount", toJson(search.pageCount)},
          {"morePapers", search.morePapers},
          {"newestOnly", search.newestOnly}};
}

json toJson(const PaperPages& pages) {
  json hits = json::array();
  for (const SearchHit& hit : pages.hits) hits.push_back(toJson(hit));
  return {{"hits", std::move(hits)}, {"total", pages.total}};
}

}  // namespace quorvel::library
