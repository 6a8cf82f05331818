// Ranking the newest matching pages only, with page counts estimated beyond a limit.
#include "app/search/newest_pages.h"

#include "app/base/row_values.h"
#include "app/search/statements.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using namespace search_sql;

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
constexpr auto kRecentPagesSql = joinStatement(kRecentBest, kRankedPagesTail);

}  // namespace

const char* const kRecentFullTextSearchSql = kRecentSearchSql.data();

std::vector<SearchHit> hitsAmongNewestPages(db::Executor& db, const std::string& expression,
                                            std::int64_t limit) {
  std::vector<SearchHit> hits;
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

std::vector<ListedPage> pagesAmongNewest(db::Executor& db, const std::string& expression,
                                         std::int64_t limit) {
  std::vector<ListedPage> pages;
  for (const auto& row :
       db.select(kRecentPagesSql.data(), {expression, limit, db::kUnrankedScore, kRecentSearchCandidates})) {
    pages.push_back({rows::integer(row, "page_row"), rows::real(row, "score")});
  }
  return pages;
}

}  // namespace quorvel::library
