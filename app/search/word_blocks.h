// The strategy for a query of several words, phrases, alternatives and exclusions that the word lists can
// answer: blocks of pages scored best bound first, until no block left can reach the k-th score.
#pragma once

#include <cstdint>
#include <optional>

#include "app/search/query.h"
#include "app/search/ranking.h"
#include "db/database.h"

namespace quorvel::library {

// The best `limit` pages for a query of several words, phrases, alternatives and exclusions, in bm25()'s
// order, or nullopt when the lists cannot prove them. Each phrase scored needs a fresh list of its own, or,
// for a phrase of several tokens or a whole word, lists of its tokens or their prefixes, which bound it from
// above. The lists bound each block of 64 pages; blocks are scored best bound first until no block left can
// reach the k-th score, and pages written since the lists are always scored.
std::optional<ListedRanking> rankFromWordBlocks(db::Executor& db, const MatchQuery& query,
                                                std::int64_t limit);

}  // namespace quorvel::library
