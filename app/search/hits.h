// The last step of every search: ranked pages become hits, each with its paper's title and a snippet of the
// page with the matched terms marked.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/search/query.h"
#include "app/search/ranking.h"
#include "db/database.h"

namespace quorvel::library {

struct SearchHit {
  std::string paperId;
  std::string title;
  std::int64_t pageNumber = 0;
  std::string snippet;  // matched terms between "‹" and "›"
  double rank = 0;      // lower is better: bm25()'s score, or a lone phrase's negated weight (see below)
  // Ranked among the newest matching pages only (the whole ranking ran past its time): a better page may
  // exist among older ones.
  bool newestOnly = false;
};

// A hit's paper, page and snippet from a row of the hits' statements; its rank is the caller's.
SearchHit hitOf(const nlohmann::json& row);

// The expression as the index opens it cheaply for the given pages one at a time, or "" when it cannot: a
// long prefix stands as its listed tokens, which hold for the pages the lists know.
std::string cheapExpressionFor(db::Executor& db, const MatchQuery& query,
                               const std::vector<ListedPage>& pages);

// The hits of pages already ranked, in their order, each with the score it was ranked by. With
// `cheapExpression` each page is found by its rowid; otherwise the index is walked once over the rowids the
// pages span.
std::vector<SearchHit> hitsOfPages(db::Executor& db, const std::string& expression,
                                   const std::string& cheapExpression, const std::vector<ListedPage>& pages);

nlohmann::json toJson(const SearchHit& hit);

}  // namespace quorvel::library
