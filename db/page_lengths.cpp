// One snapshot is kept for the whole program: the Library's index is the only large one. A statement checks
// it against the records FTS5 rewrites with every change of the index (its structure, which names a new
// segment for every write, and its totals of pages and tokens), read in the statement's own snapshot of the
// database, so a snapshot is only ever used for the index state it was read from.
#include "db/page_lengths.h"

#include <atomic>
#include <mutex>

namespace quorvel::db {
namespace {

constexpr const char* kPageLengthsSql =
    "SELECT id, sz FROM paper_text_fts_docsize WHERE id >= ?1 ORDER BY id";
constexpr const char* kAllLengthsSql = "SELECT id, sz FROM paper_text_fts_docsize ORDER BY id";
constexpr const char* kIndexStateSql =
    "SELECT (SELECT block FROM paper_text_fts_data WHERE id = 10) AS structure, "
    "(SELECT block FROM paper_text_fts_data WHERE id = 1) AS totals";
// How far the walk over page lengths steps forward before it seeks instead.
constexpr int kStepsBeforeSeek = 16;
// A snapshot spans the rowids from the first page to the last; one far sparser than this is not kept.
constexpr sqlite3_int64 kMostRowsPerPage = 4;

StatementHandle prepare(sqlite3* connection, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return StatementHandle(raw);
}

// The varints of one docsize record summed: the page's tokens over every column.
int lengthOfRecord(const unsigned char* bytes, int size) {
  long long total = 0;
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    value = (value << 7) | (bytes[i] & 0x7F);
    if ((bytes[i] & 0x80) == 0) {
      total += value;
      value = 0;
    }
  }
  return static_cast<int>(total);
}

int lengthOfRow(sqlite3_stmt* statement) {
  return lengthOfRecord(static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1)),
                        sqlite3_column_bytes(statement, 1));
}

std::atomic<sqlite3_int64> snapshotFrom{kSnapshotFromPages};

struct SharedSnapshot {
  std::mutex mutex;  // guards `current`
  std::shared_ptr<const PageLengthSnapshot> current;
  std::mutex building;  // one statement builds a snapshot while the others of its search wait for it
};

SharedSnapshot& shared() {
  static SharedSnapshot snapshot;
  return snapshot;
}

std::shared_ptr<const PageLengthSnapshot> currentSnapshot(const std::string& state) {
  SharedSnapshot& kept = shared();
  std::lock_guard lock(kept.mutex);
  if (kept.current && kept.current->state == state) return kept.current;
  return nullptr;
}

// nullptr when the read was stopped (an interrupted search); a snapshot without lengths when the rowids are
// too sparse to keep, so that the statements of this state walk instead of building again.
std::shared_ptr<const PageLengthSnapshot> buildSnapshot(sqlite3* connection, std::string state,
                                                        sqlite3_int64 pages) {
  StatementHandle all = prepare(connection, kAllLengthsSql);
  if (!all) return nullptr;
  auto snapshot = std::make_shared<PageLengthSnapshot>();
  snapshot->state = std::move(state);
  snapshot->lengths.reserve(static_cast<std::size_t>(pages));
  int rc = SQLITE_ROW;
  for (bool first = true; (rc = sqlite3_step(all.get())) == SQLITE_ROW; first = false) {
    const sqlite3_int64 rowid = sqlite3_column_int64(all.get(), 0);
    if (first) snapshot->firstRow = rowid;
    const sqlite3_int64 at = rowid - snapshot->firstRow;
    if (at >= kMostRowsPerPage * pages) {
      snapshot->lengths = {};
      return snapshot;
    }
    snapshot->lengths.resize(static_cast<std::size_t>(at), -1);
    snapshot->lengths.push_back(lengthOfRow(all.get()));
  }
  if (rc != SQLITE_DONE) return nullptr;
  return snapshot;
}

// The snapshot for the index as `connection` sees it now, built when the one kept is of another state;
// nullptr for a small index, or when the records cannot be read.
std::shared_ptr<const PageLengthSnapshot> snapshotFor(sqlite3* connection, sqlite3_int64 pages) {
  if (pages < snapshotFrom.load()) return nullptr;
  const char* file = sqlite3_db_filename(connection, "main");
  if (file == nullptr || *file == '\0') return nullptr;  // a private database: nothing worth sharing
  StatementHandle read = prepare(connection, kIndexStateSql);
  if (!read || sqlite3_step(read.get()) != SQLITE_ROW) return nullptr;
  std::string state(file);
  for (int column = 0; column < 2; ++column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read.get(), column));
    const int size = sqlite3_column_bytes(read.get(), column);
    state += '\n' + std::to_string(size) + ':';
    if (bytes != nullptr) state.append(bytes, static_cast<std::size_t>(size));
  }
  read.reset();
  if (auto kept = currentSnapshot(state)) return kept;
  SharedSnapshot& kept = shared();
  std::lock_guard building(kept.building);
  if (auto built = currentSnapshot(state)) return built;  // built meanwhile by another statement
  std::shared_ptr<const PageLengthSnapshot> fresh = buildSnapshot(connection, std::move(state), pages);
  if (fresh) {
    std::lock_guard lock(kept.mutex);
    kept.current = fresh;
  }
  return fresh;
}

}  // namespace

bool PageLengths::open(sqlite3* connection, sqlite3_int64 pages) {
  if (connection == nullptr) return false;
  statement_ = prepare(connection, kPageLengthsSql);
  if (!statement_) return false;
  snapshot_ = snapshotFor(connection, pages);
  return true;
}

bool PageLengths::lengthInMemory(sqlite3_int64 rowid, int& length) const {
  if (!snapshot_) return false;
  const sqlite3_int64 at = rowid - snapshot_->firstRow;
  if (at < 0 || at >= static_cast<sqlite3_int64>(snapshot_->lengths.size())) return false;
  const std::int32_t known = snapshot_->lengths[static_cast<std::size_t>(at)];
  if (known < 0) return false;
  length = known;
  return true;
}

bool PageLengths::lengthOf(sqlite3_int64 rowid, int& length) {
  if (lengthInMemory(rowid, length)) return true;
  for (int steps = 0; onRow_ && current_ < rowid && steps < kStepsBeforeSeek; ++steps) step();
  if (!onRow_ || current_ != rowid) seek(rowid);
  if (!onRow_ || current_ != rowid) return false;
  length = lengthOfRow(statement_.get());
  return true;
}

bool PageLengths::seek(sqlite3_int64 rowid) {
  sqlite3_reset(statement_.get());
  sqlite3_bind_int64(statement_.get(), 1, rowid);
  return step();
}

bool PageLengths::step() {
  onRow_ = sqlite3_step(statement_.get()) == SQLITE_ROW;
  if (onRow_) current_ = sqlite3_column_int64(statement_.get(), 0);
  return onRow_;
}

void snapshotPageLengthsFrom(sqlite3_int64 pages) {
  snapshotFrom = pages;
}

void releasePageLengths() {
  SharedSnapshot& kept = shared();
  std::lock_guard lock(kept.mutex);
  kept.current.reset();
}

}  // namespace quorvel::db
