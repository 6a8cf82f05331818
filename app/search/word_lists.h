// Best pages of frequent words, kept beside the full-text index so that a search for broad words gets
// bm25()'s exact best pages without scoring every page that holds them. Each list holds a phrase's pages with
// the highest BM25 weight (its term without idf), a bound on the weight of every page left out, and the best
// weight in each block of 64 pages. A one-word search scores the listed pages and the pages written since,
// and answers only when no page left out can reach its k-th score; a search of several words scores blocks
// best bound first until no block left can. Anything the lists cannot prove is left to the full ranking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/search/ranking.h"
#include "common/cancellation.h"
#include "db/database.h"

namespace quorvel::library {

struct WordListOptions {
  // A word or prefix gets a list when at least this many pages hold it, and at least this share of all pages
  // (below that the full ranking is fast).
  std::int64_t minPages = 10'000;
  double minShare = 0.01;
  // Pages kept per phrase, before pages tied with the last one are added.
  std::int64_t listLength = 256;
};

struct WordListRebuild {
  std::size_t phrases = 0;  // lists written
  std::size_t dropped = 0;  // lists of phrases no longer frequent, removed
};

// Builds every list again from the index, each phrase in a transaction of its own on the writing connection
// (reads of the index stay consistent with what is written; other writes wait for one phrase at a time).
// Meant for idle time: it reads the whole vocabulary once and every page of each frequent phrase. Stops
// between two phrases once `stop` is set (the lists built so far are fresh, the others as they were).
WordListRebuild rebuildWordLists(db::Database& db, const WordListOptions& options = {},
                                 const CancelFlag* stop = nullptr);

// Whether the lists are missing pages or changes that a rebuild would take in: pages newer than a list's
// watermark, or pages rewritten or deleted since. Cheap: two small reads.
bool wordListsBehind(db::Executor& db);

// Whether a rebuild is worth its cost now: pages were rewritten or deleted under a list (it no longer
// answers), more pages were written since than 2% of those listed (each search scores them afresh), or a
// Library large enough for lists has none yet (a Library from before they existed).
bool wordListsDue(db::Executor& db, const WordListOptions& options = {});

// The best `limit` pages for a query that is the single FTS5 phrase `phrase` (as the search writes it), with
// the scores bm25() gives them over the whole index; nullopt when there is no fresh list for the phrase or
// its bound cannot rule out the pages left out of it (the caller then ranks every match).
std::optional<ListedRanking> rankFromWordLists(db::Executor& db, const std::string& phrase,
                                               std::int64_t limit);

// The number of pages holding the FTS5 phrase `phrase` (as the search writes it), from its fresh list and the
// pages written since; nullopt without a fresh list.
std::optional<std::int64_t> listedPageCount(db::Executor& db, const std::string& phrase);

}  // namespace quorvel::library
