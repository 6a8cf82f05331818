// A query written so that the index opens it cheaply: a long prefix, which the index would merge from all
// its tokens' page lists at every opening, written as its listed tokens for the pages the lists know.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/search/query.h"
#include "app/search/word_list_store.h"
#include "db/database.h"

namespace quorvel::library {

// The query as the index opens it cheaply for pages a list knows: each long prefix with a list of its
// tokens written as those tokens' alternatives (the same pages; their instances sum to the prefix's).
struct OpenedQuery {
  std::string expression;
  std::vector<int> pieceOfPhrase;    // for each of the expression's phrases, the scored piece, or -1
  std::vector<std::string> phrases;  // the expression's phrases in its order
  std::int64_t watermark = std::numeric_limits<std::int64_t>::max();  // pages it stands for
  bool cheap = true;  // no long prefix is left for the index to merge
};

// The query with each long prefix whose own list (in `ownLists`, one per piece in the expression's order)
// keeps its tokens written as those tokens' alternatives.
OpenedQuery openQuery(const MatchQuery& query, const std::vector<std::optional<BlockList>>& ownLists);

// The query written so that the index opens it cheaply: each prefix of more than three characters (which the
// index would otherwise merge from all its tokens' page lists at every opening) as the alternatives of its
// tokens, from a fresh list that keeps them. Those tokens are the ones of pages up to `watermark`; a newer
// page may hold others.
struct CheapOpening {
  std::string expression;
  std::int64_t watermark = 0;
  // For each of the expression's phrases, the query's piece it belongs to (the groups' pieces numbered in
  // order), or -1 for an excluded one.
  std::vector<int> pieceOfPhrase;
  std::vector<std::string> phrases;  // the expression's phrases in its order
  bool everyPrefixListed = true;     // no long prefix is left as typed
};
// The opening, or nullopt when a long prefix has no such list.
std::optional<CheapOpening> openCheaply(db::Executor& db, const MatchQuery& query);
// The opening with each long prefix that has such a list written as its tokens, the others as typed.
CheapOpening openListedPrefixes(db::Executor& db, const MatchQuery& query);

}  // namespace quorvel::library
