// The pieces the search's statements are made of, shared by the strategies that rank pages and the step that
// turns ranked pages into hits. Every statement is whole at compile time: no value is ever spliced in.
#pragma once

#include <array>
#include <cstddef>

namespace quorvel::library::search_sql {

// Both search statements end the same way: the pages chosen in `best` get their paper's title and a
// snippet, best first. snippet() needs the index's own cursor on each page, so the index is walked once
// more over the rowids `best` spans; the unary + keeps the membership test a filter (a lookup in the
// small table `best`), never a seek of the index per chosen page, which for a long prefix would merge its
// terms' page lists each time. Titles are read for the chosen pages only.
inline constexpr char kHitsFromBest[] = R"sql(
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
inline constexpr char kRankedBestOpening[] = R"sql(
WITH best AS MATERIALIZED (
  SELECT rowid AS page_row, )sql";
inline constexpr char kRankedBestClosing[] = R"sql((paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
inline constexpr char kExactRank[] = "quorvel_bm25_top";
inline constexpr char kWeightRank[] = "quorvel_weight_top";

inline constexpr char kRankedPagesTail[] = R"sql(
SELECT page_row, CAST(score AS REAL) AS score FROM best ORDER BY score, page_row DESC
)sql";

}  // namespace quorvel::library::search_sql
