// The strategy that needs no word list: every matching page takes part in the ranking, in one read, or in
// parts of the page rowids at the same time on a large Library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/search/query.h"
#include "app/search/ranking.h"
#include "db/database.h"

namespace quorvel::library {

// Ranking every match of a large Library is split into parts of this many pages' rowids, ranked at the same
// time on the executor's parallel reads; a smaller Library is ranked in one read.
inline constexpr std::int64_t kPagesPerPart = 100'000;

// How long ranking every match may take, and how many pages' rowids make one part of it.
struct RankLimits {
  std::chrono::milliseconds budget;
  std::int64_t pagesPerPart;
};

// The best `limit` pages of every match of `query` (written as `expression`), exactly in bm25()'s order. A
// lone phrase of several tokens is ranked by its weight, which is bm25()'s order without counting its
// pages. Throws AppError named "SearchTimeoutError" when the reads run past `limits.budget`.
std::vector<ListedPage> rankEveryMatch(db::Executor& db, const MatchQuery& query,
                                       const std::string& expression, std::int64_t limit,
                                       const RankLimits& limits);

// The page count of each of the query's pieces (the groups' pieces in order): a listed phrase's from its
// list, the others counted, at the same time where the executor can, within `budget`.
std::vector<std::int64_t> pieceCountsOf(db::Executor& db, const MatchQuery& query,
                                        std::chrono::milliseconds budget);
// The counts argument of quorvel_bm25_counted (db/search_rank.h) for an expression whose phrases belong to
// the pieces in `pieceOfPhrase` (-1 for an excluded one): each piece's first phrase carries its count, its
// other phrases count as that one.
std::string countsArgument(const std::vector<std::int64_t>& pieceCounts,
                           const std::vector<int>& pieceOfPhrase);
// The pieces of the query as typed, one phrase each: the groups' then the exclusions' (-1).
std::vector<int> typedPieces(const MatchQuery& query);

// searchFullText's ranking of every match in one read, best pages and their hits in one statement: $1 the
// match expression, $2 the limit, $3 db::kUnrankedScore. Exposed for benchmarks that time it on bare SQLite;
// a connection needs quorvel_bm25_top (db/search_rank.h).
extern const char* const kFullTextSearchSql;

}  // namespace quorvel::library
