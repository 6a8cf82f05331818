// The full-text search over page text, and the one place that plans it. A query walks one way: read once
// into a MatchQuery (query.h), a strategy chosen from it and the word lists (word_lists.h for one word,
// word_blocks.h for several, every_match.h when no list can prove the answer, newest_pages.h when that runs
// past its time), and the ranked pages made hits (hits.h). No strategy calls back into the plan.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/every_match.h"
#include "app/search/hits.h"
#include "app/search/newest_pages.h"
#include "app/search/query.h"
#include "db/database.h"

namespace quorvel::library {

inline constexpr std::int64_t kDefaultSearchLimit = 40;
// Far beyond the screens' 40 hits: a caller past it is mistaken.
inline constexpr std::int64_t kMaxSearchLimit = 10'000;
// How long ranking every match may take before the newest matches are ranked instead.
inline constexpr std::chrono::milliseconds kExactRankBudget = db::kSearchTimeBudget;
inline constexpr const char* kSearchTimeoutName = "SearchTimeoutError";

// Best hits first (BM25 with the title weighted twice the text, exactly the order bm25() gives, over every
// matching page), at most `limit`; one hit per matching page. When that runs past `exactBudget` on an
// executor that times its reads (SearchTimeoutError), the best of the newest kRecentSearchCandidates
// matches are returned instead, each marked newestOnly, and only a timeout of that read fails. A query
// without pieces returns an empty list without touching the database. A limit outside 1 to kMaxSearchLimit
// throws AppError "The search limit must be between 1 and 10,000.".
std::vector<SearchHit> searchFullText(db::Executor& db, std::string_view query,
                                      std::int64_t limit = kDefaultSearchLimit,
                                      std::chrono::milliseconds exactBudget = kExactRankBudget,
                                      std::int64_t pagesPerPart = kPagesPerPart);

// The plan of searchFullText without its hits: the best `limit` pages of a read query (written as
// `expression`), from the word lists when they can prove them, else from ranking every match; nullopt when
// that ran past `exactBudget` (the caller then ranks the newest matches, newest_pages.h).
std::optional<ListedRanking> rankMatchingPages(db::Executor& db, const MatchQuery& query,
                                               const std::string& expression, std::int64_t limit,
                                               std::chrono::milliseconds exactBudget = kExactRankBudget,
                                               std::int64_t pagesPerPart = kPagesPerPart);

}  // namespace quorvel::library
