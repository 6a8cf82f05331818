// One SQLite connection as the database layer uses it: opened with foreign keys on, a 5-second busy
// time-out and every registered set-up step, statements prepared once and cached by their SQL text, and
// failures reported as "error returned from database: (code: N) <message>". Not thread-safe: one thread at
// a time, which the pool in database.cpp guarantees.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors.h"
#include "db/database.h"
#include "db/storage_errors.h"

namespace quorvel::db {

struct SqliteCloser {
  void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A failure SQLite reported, with its extended result code so callers can tell a full disk or a damaged
// file from other failures.
class DatabaseError : public BareError {
 public:
  DatabaseError(const std::string& message, int code) : BareError(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// "error returned from database: (code: <extended result code>) <SQLite's message>" for the last failure
// on `handle`.
std::string databaseErrorText(sqlite3* handle);
// Throws the last failure on `handle`: a StorageError (db/storage_errors.h) for a full disk, a folder that
// cannot be written, a database held elsewhere or a damaged file, else a DatabaseError with that text.
[[noreturn]] void throwDatabaseError(sqlite3* handle);

class Connection final : public Executor {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens or creates the file, switches foreign keys on, sets the busy time-out, runs each set-up step in
  // order, then reads the schema once so a file that is not a database fails here. Throws BareError.
  static std::unique_ptr<Connection> open(const std::filesystem::path& file,
                                          const std::vector<ConnectionSetup>& setup);

  sqlite3* handle() const { return handle_.get(); }

  // Runs SQL text without parameters and without caching (transaction control, migration scripts).
  void runScript(const std::string& sql);

  // Statements with $1, $2, ... parameters; the text may hold several statements, run in order.
  ExecuteResult execute(std::string_view sql, const std::vector<Json>& values = {}) override;
  Json select(std::string_view sql, const std::vector<Json>& values = {}) override;

  // Rolls back a transaction left open on this connection; true when there was one.
  bool rollBackOpenTransaction();

 private:
  explicit Connection(SqliteHandle handle) : handle_(std::move(handle)) {}

  // The statements of one SQL text, prepared one after the other as they are first reached, so a later
  // statement may depend on what an earlier one created.
  struct CachedQuery {
    std::vector<StatementHandle> statements;
    std::size_t preparedUpTo = 0;  // byte offset of the first statement not yet prepared
    bool complete = false;
  };

  // What run() calls for each statement of a text: before its first step, on each row, after its last step.
  struct StatementHooks {
    std::function<void(sqlite3_stmt*)> beforeSteps;
    std::function<void(sqlite3_stmt*)> onRow;
    std::function<void(sqlite3_stmt*)> afterSteps;
  };

  CachedQuery& cachedQuery(std::string_view sql);
  void run(std::string_view sql, const std::vector<Json>& values, const StatementHooks& hooks);

  SqliteHandle handle_;
  std::unordered_map<std::string, CachedQuery> cache_;
};

}  // namespace quorvel::db
