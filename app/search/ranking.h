// What every ranking strategy of the search hands on to the hits: the best pages, best first, with the
// scores bm25() gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::library {

struct ListedPage {
  std::int64_t pageRow = 0;
  double score = 0;  // bm25()'s score, lower is better
};

struct ListedRanking {
  std::vector<ListedPage> pages;  // best first, ties newest first; at most the limit
  std::string snippetPhrase;      // finds the same instances on these pages, cheaper to open
  // The scores are bm25()'s. A one-phrase query whose pages were not counted is ranked by its weight alone
  // (idf is one positive number for it, so bm25()'s order is the order of the weight): then false, and each
  // score is the negated weight.
  bool bm25Scores = true;
};

}  // namespace quorvel::library
