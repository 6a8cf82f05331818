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

// searchFullText's ranking of every match in one read, best pages and their hits in one statement: $1 the
// match expression, $2 the limit, $3 db::kUnrankedScore. Exposed for benchmarks that time it on bare SQLite;
// a connection needs quorvel_bm25_top (db/search_rank.h).
extern const char* const kFullTextSearchSql;

}  // namespace quorvel::library
