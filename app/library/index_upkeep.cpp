// Merging the full-text index's segments with FTS5's own incremental merge.
#include "app/library/index_upkeep.h"

#include "app/base/row_values.h"

namespace quorvel::library {
namespace {

// A negative amount of work begins merging every segment into one; a positive amount goes on with it.
constexpr const char* kMergeSql = "INSERT INTO paper_text_fts (paper_text_fts, rank) VALUES ('merge', $1)";

// Whether one step of merging did any work: FTS5 writes at least two rows of its own when it does.
bool mergeStep(db::Database& db, int pages) {
  bool worked = false;
  db.runInTransaction([&](db::Executor& tx) {
    const auto before = rows::integer(tx.select("SELECT total_changes() AS n")[0], "n");
    tx.execute(kMergeSql, {pages});
    worked = rows::integer(tx.select("SELECT total_changes() AS n")[0], "n") - before >= 2;
  });
  return worked;
}

}  // namespace

std::int64_t countIndexSegments(db::Executor& db) {
  return rows::integer(db.select("SELECT count(DISTINCT segid) AS n FROM paper_text_fts_idx")[0], "n");
}

IndexMerge mergeIndexSegments(db::Database& db, std::int64_t fromSegments, int pagesPerStep,
                              const CancelFlag* stop) {
  IndexMerge merge;
  merge.segmentsBefore = countIndexSegments(db);
  merge.segmentsAfter = merge.segmentsBefore;
  if (merge.segmentsBefore < 2) return merge;
  // A merge stopped earlier goes on with a positive step; otherwise one begins only past the threshold.
  const bool begin = merge.segmentsBefore >= fromSegments;
  if (!begin && !mergeStep(db, pagesPerStep)) return merge;
  if (begin) {
    if (!mergeStep(db, -pagesPerStep)) return merge;
  }
  ++merge.steps;
  while (!isCancelled(stop) && mergeStep(db, pagesPerStep)) ++merge.steps;
  merge.segmentsAfter = countIndexSegments(db);
  return merge;
}

}  // namespace quorvel::library
