// The last step of the Library's search: the ranked pages grouped by paper. Every paper with a hit is listed
// (by its text, its title, authors, venue and DOI as the index holds them, or a tag), ranked by its best
// page, each with its best pages whose text holds the query, so that no paper crowds out the others. Data
// walks one way: the query read once (query.h), ranked by the plan (search.h), the pages made hits (hits.h),
// then grouped here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/hits.h"
#include "db/database.h"

namespace quorvel::library {

inline constexpr std::int64_t kPapersPerAnswer = 12;
inline constexpr std::int64_t kMaxPapersPerAnswer = 500;
inline constexpr std::size_t kBestPagesShown = 3;

// Where the search stops being whole. Up to `groupEveryPage` matching pages, every one is scored and
// grouped: the list is whole and both counts are exact. Beyond, the plan's best pages are ranked until they
// name enough papers, pages whose text holds the query are counted up to `countPages`, and the counts may be
// bounds.
struct PaperSearchSizes {
  std::int64_t groupEveryPage = 5'000;
  std::int64_t countPages = 5'000;
};

// A count, or when not exact a number the true count is greater than.
struct MatchCount {
  std::int64_t count = 0;
  bool exact = true;
};

struct PaperHits {
  std::string paperId;
  // Its best matching page's rank (lower is better); none for a paper found by its details or a tag alone,
  // whose text the index does not hold or does not match.
  std::optional<double> bestRank;
  std::vector<SearchHit> pageHits;  // its best pages whose text holds the query, at most kBestPagesShown
  std::int64_t morePages = 0;       // its further pages whose text holds it (searchPaperPages)
};

struct PaperSearch {
  std::vector<PaperHits> papers;  // the asked part of the list: first the papers found by their details or
                                  // a tag alone (by title), then the rest by their best page
  MatchCount paperCount;
  MatchCount pageCount;  // pages whose text holds the query
  bool morePapers = false;
  // The pages were ranked among the newest matches only (ranking them all ran past the search's time).
  bool newestOnly = false;
};

// `limit` papers of the list from `offset` on. Throws AppError "The paper limit must be between 1 and 500."
// or "The paper offset must be between 0 and 10,000,000.", and "SearchTimeoutError" when a read runs past
// the search's time. A query without pieces finds nothing and reads nothing.
PaperSearch searchLibraryPapers(db::Executor& db, std::string_view query,
                                std::int64_t limit = kPapersPerAnswer, std::int64_t offset = 0,
                                const PaperSearchSizes& sizes = {});

struct PaperPages {
  std::vector<SearchHit> hits;  // best first
  std::int64_t total = 0;       // of the paper's pages whose text holds the query
};

// One paper's pages whose text holds the query, best first, `limit` of them from `offset` on (the first
// kBestPagesShown are those searchLibraryPapers shows). An unknown paper, or one without such pages, has
// none. Throws AppError "The page limit must be between 1 and 500." or "The page offset must be between 0 and
// 10,000,000.".
PaperPages searchPaperPages(db::Executor& db, std::string_view query, const std::string& paperId,
                            std::int64_t offset, std::int64_t limit);

nlohmann::json toJson(const MatchCount& count);
nlohmann::json toJson(const PaperHits& paper);
nlohmann::json toJson(const PaperSearch& search);
nlohmann::json toJson(const PaperPages& pages);

}  // namespace quorvel::library
