// The full-text rank function "quorvel_bm25_top": FTS5's own bm25() (k1 1.2, b 0.75, one weight per column,
// the negated score so that lower is better, page frequencies counted exactly), for a statement that keeps
// only the best `k` pages. Reading a page's length is the costly part of scoring it, so the function first
// bounds the page's score from its term frequencies alone (the page can be no shorter than its most frequent
// phrase); a page whose bound cannot reach the k best scores seen so far is answered with kUnrankedScore
// instead of its score. Every page that can be among the best k gets the exact score bm25() gives it, so
// "ORDER BY score, rowid DESC LIMIT k" returns the same pages in the same order as ordering by bm25().
// The lengths of the pages it scores are read in one forward walk over the index's own length records
// (paper_text_fts_docsize), cheaper than FTS5's lookup per page; so the function ranks paper_text_fts only.
// Where every page's length is in memory (db/page_lengths.h), a page is first bounded from its length and
// from the bytes left in each phrase's position list after the first instance, before any position is
// walked: for the common words of a broad query, walking positions is most of the cost.
//   quorvel_bm25_top(paper_text_fts, k, weight of column 0, weight of column 1, ...)
#pragma once

#include <cstddef>

struct sqlite3;

namespace quorvel::db {

inline constexpr const char* kSearchRankFunction = "quorvel_bm25_top";
// The same for a statement that ranks only the newest matches of a very broad query, when ranking every
// match would take too long: it counts at most kEstimatedPhraseCount pages per phrase and estimates the rest
// from how much of the rowid range those pages spanned, so its scores are close to bm25()'s, not equal.
inline constexpr const char* kEstimatedRankFunction = "quorvel_bm25_recent";
inline constexpr long long kEstimatedPhraseCount = 20000;
// The same for a query that is one phrase: its pages are not counted, since idf is then one positive number
// for the whole query and the order of the weight alone (what it scores, negated) is bm25()'s order.
inline constexpr const char* kWeightRankFunction = "quorvel_weight_top";
// The same with each phrase's page count given, for a statement that ranks part of the rowids while the
// idf must be the whole index's: "quorvel_bm25_counted(paper_text_fts, k, counts, weights...)", where
// counts is text with one entry a phrase in the expression's order, separated by spaces: its page count;
// "=i" for a phrase whose instances count as those of the earlier phrase i, as when a prefix is written as
// its tokens' alternatives and phrase i, the first of them, stands for the prefix; "-" or nothing for a
// phrase the function counts itself.
inline constexpr const char* kCountedRankFunction = "quorvel_bm25_counted";
// What a page that cannot be among the best k scores: worse than any real score.
inline constexpr double kUnrankedScore = 1e300;

// "quorvel_page_weights(paper_text_fts, weight of column 0, ...)": what bm25() reads of the current page, as
// text: its length in tokens over every column, then each phrase's instance count weighted by column, all
// separated by single spaces ("286 3 0"). Lets a caller score pages itself with bm25Score.
inline constexpr const char* kPageWeightsFunction = "quorvel_page_weights";

// "quorvel_phrase_weight(paper_text_fts, average length, weight of column 0, ...)": the current page's BM25
// weight for the query's first phrase without idf, at the given average page length: bm25Score with idf 1 of
// what quorvel_page_weights reads, to the last bit. For statements that only need each page's weight.
inline constexpr const char* kPhraseWeightFunction = "quorvel_phrase_weight";

// bm25()'s inverse document frequency of a phrase on `pages` of `rows` pages (floored as bm25() floors it).
double bm25Idf(long long rows, double pages);
// bm25()'s score (positive, higher is better) of a page with these weighted phrase frequencies and this
// length, computed in bm25()'s order of operations so that the result is the same to the last bit.
double bm25Score(const double* idf, const double* frequency, std::size_t phrases, double length,
                 double averageLength);

// Whether this SQLite's phrase iterators hold the bytes of the position list still to read, as the bound
// from bytes needs: checked once per process on a table of its own; without it pages are bounded after
// their walk only.
bool phraseBytesBoundInstances();

// Registers the function on one connection; returns an SQLite result code.
int registerSearchRank(sqlite3* connection);

}  // namespace quorvel::db
