// The strategy of last resort: when ranking every match runs past the search's time, the best of the newest
// matching pages, each hit marked as ranked among those only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/search/hits.h"
#include "app/search/ranking.h"
#include "db/database.h"

namespace quorvel::library {

// How many of the newest matches are ranked when ranking every match ran past the search's time.
inline constexpr std::int64_t kRecentSearchCandidates = 2'000;

// The best `limit` of the newest kRecentSearchCandidates pages matching `expression`, as hits marked
// newestOnly. Throws AppError named "SearchTimeoutError" when even that runs past the search's time.
std::vector<SearchHit> hitsAmongNewestPages(db::Executor& db, const std::string& expression,
                                            std::int64_t limit);

// The same ranking as pages only, best first, each with its estimated score.
std::vector<ListedPage> pagesAmongNewest(db::Executor& db, const std::string& expression, std::int64_t limit);

// The fallback statement: the same parameters and $4 kRecentSearchCandidates; needs quorvel_bm25_recent.
extern const char* const kRecentFullTextSearchSql;

}  // namespace quorvel::library
