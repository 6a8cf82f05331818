// Upkeep of the full-text index in idle time. FTS5 writes each batch of pages as a new segment and merges
// segments level by level, so a Library written over many imports is spread over a dozen or more. Every
// search opens and seeks each segment for each of its words, so a search made of many small reads (the word
// lists' blocks) pays that once per segment. Merging them into one keeps those reads cheap.
#pragma once

#include <cstdint>

#include "common/cancellation.h"
#include "db/database.h"

namespace quorvel::library {

struct IndexMerge {
  std::int64_t segmentsBefore = 0;
  std::int64_t segmentsAfter = 0;
  int steps = 0;  // transactions of merging that did work
};

// The index's segments now.
std::int64_t countIndexSegments(db::Executor& db);

// When the index holds at least `fromSegments` segments (or a merge begun earlier is unfinished), merges
// them into one, `pagesPerStep` leaf pages of work per transaction on the writing connection, so other
// writes wait for one step at a time. Stops between two steps once `stop` is set; the next call goes on
// where it stopped. Meant for idle time: a merge rewrites the whole index.
IndexMerge mergeIndexSegments(db::Database& db, std::int64_t fromSegments = 8, int pagesPerStep = 4000,
                              const CancelFlag* stop = nullptr);

}  // namespace quorvel::library
