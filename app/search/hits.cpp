// Ranked pages made hits: titles and snippets read for the chosen pages only.
#include "app/search/hits.h"

#include "app/base/row_values.h"
#include "app/search/cheap_opening.h"
#include "app/search/statements.h"
#include "common/errors.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using namespace search_sql;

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

// The rows of the hits in the pages' order; each row's "rank" is its position.
db::Json rowsOfPages(db::Executor& db, const std::string& expression, const std::string& cheapExpression,
                     const std::vector<ListedPage>& pages) {
  if (pages.empty()) return json::array();
  json rowids = json::array();
  for (const ListedPage& page : pages) rowids.push_back(page.pageRow);
  if (!cheapExpression.empty())
    return db.select(kListedHitsByRowSql.data(), {cheapExpression, rowids.dump()});
  return db.select(kListedHitsInRangeSql.data(), {expression, rowids.dump()});
}

}  // namespace

SearchHit hitOf(const json& row) {
  SearchHit hit;
  hit.paperId = rows::text(row, "paper_id");
  hit.title = rows::text(row, "title");
  hit.pageNumber = rows::integer(row, "page_number");
  hit.snippet = rows::text(row, "snippet");
  return hit;
}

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

std::vector<SearchHit> hitsOfPages(db::Executor& db, const std::string& expression,
                                   const std::string& cheapExpression, const std::vector<ListedPage>& pages) {
  std::vector<SearchHit> hits;
  for (const auto& row : rowsOfPages(db, expression, cheapExpression, pages)) {
    SearchHit hit = hitOf(row);
    const std::int64_t position = rows::integer(row, "rank");
    hit.rank = position >= 0 && position < static_cast<std::int64_t>(pages.size())
                   ? pages[static_cast<std::size_t>(position)].score
                   : 0.0;
    hits.push_back(std::move(hit));
  }
  return hits;
}

json toJson(const SearchHit& hit) {
  return {{"paperId", hit.paperId}, {"title", hit.title}, {"pageNumber", hit.pageNumber},
          {"snippet", hit.snippet}, {"rank", hit.rank},   {"newestOnly", hit.newestOnly}};
}

}  // namespace quorvel::library
