// Each page's length in tokens as the full-text index records it (FTS5's docsize table), for the rank
// functions, which need the length of most pages a broad query matches.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"

namespace quorvel::db {

// Every page's length at one state of the index, kept in memory and shared by all the statements that see
// that state, on any connection.
struct PageLengthSnapshot {
  std::string state;  // the index's structure and totals records, which every write to it changes
  sqlite3_int64 firstRow = 0;
  std::vector<std::int32_t> lengths;  // by rowid from firstRow; -1 where no page is
};

// From this many pages on, a statement that reads lengths uses the snapshot, built when the index has
// changed since the last one; below it, reading the lengths it needs costs less than building one.
inline constexpr sqlite3_int64 kSnapshotFromPages = 100'000;
// Moves that size (tests, which check the snapshot on small indexes).
void snapshotPageLengthsFrom(sqlite3_int64 pages);

// The lengths one statement reads: from the snapshot of the index it sees, or else one forward walk over
// the index's length records, cheaper than FTS5's lookup per page. Rows asked for out of order, or far
// ahead, are sought.
class PageLengths {
 public:
  // False when the table cannot be read this way (another index): the caller asks FTS5 instead. Call from
  // inside the statement's read, so that the lengths are those of the index it sees, with the number of
  // pages the index holds.
  bool open(sqlite3* connection, sqlite3_int64 pages);

  // The page's length in tokens over every column, as xColumnSize(-1) gives it; false when not found.
  bool lengthOf(sqlite3_int64 rowid, int& length);
  // The same from the snapshot in memory only, without reading the database; false without one.
  bool lengthInMemory(sqlite3_int64 rowid, int& length) const;

 private:
  bool seek(sqlite3_int64 rowid);
  bool step();

  std::shared_ptr<const PageLengthSnapshot> snapshot_;
  StatementHandle statement_;
  sqlite3_int64 current_ = 0;
  bool onRow_ = false;
};

// Drops the snapshot kept in memory (an idle program gives back what it no longer needs).
void releasePageLengths();

}  // namespace quorvel::db
