// The full-text rank function "quorvel_bm25": BM25 as FTS5's own bm25() computes it (k1 1.2, b 0.75, one
// weight per column, the negated score so that lower is better), except for how it learns the number of
// pages a phrase is on. bm25() counts every matching page of every phrase before ranking the first row, a
// scan of most of the index for a word like "the". Here the count stops at kPhraseCountLimit pages; beyond
// it the number is estimated from how much of the rowid range those pages spanned, so a very common
// phrase costs the same whatever the size of the Library. Counts below the limit are exact, and so are
// their scores.
#pragma once

struct sqlite3;

namespace quorvel::db {

inline constexpr const char* kSearchRankFunction = "quorvel_bm25";
inline constexpr int kPhraseCountLimit = 20000;

// Registers the function on one connection; returns an SQLite result code.
int registerSearchRank(sqlite3* connection);

}  // namespace quorvel::db
