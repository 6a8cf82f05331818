// Applies the migration list to one connection and keeps the bookkeeping table _schema_migrations. A
// migration and its row commit together; only the measured duration is written afterwards, on its own.
#include "db/migrator.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "db/connection.h"

namespace quorvel::db {
namespace {

constexpr char kCreateBookkeeping[] = R"sql(CREATE TABLE IF NOT EXISTS _schema_migrations (
  version BIGINT PRIMARY KEY,
  description TEXT NOT NULL,
  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  success BOOLEAN NOT NULL,
  checksum BLOB NOT NULL,
  execution_time BIGINT NOT NULL
))sql";
constexpr char kFirstPartial[] =
    "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1";
constexpr char kRecorded[] = "SELECT version, checksum FROM _schema_migrations ORDER BY version";
constexpr char kRecord[] =
    "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
    "VALUES ($1, $2, TRUE, $3, -1)";
constexpr char kAnyTable[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1";
constexpr char kHasBookkeeping[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '_schema_migrations'";
constexpr char kBeginRead[] = "BEGIN DEFERRED";
constexpr char kBeginExclusive[] = "BEGIN EXCLUSIVE";
constexpr char kSetExecutionTime[] = "UPDATE _schema_migrations SET execution_time = $1 WHERE version = $2";

struct Recorded {
  std::int64_t version;
  std::vector<unsigned char> checksum;
};

StatementHandle prepare(sqlite3* handle, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr) != SQLITE_OK) throwDatabaseError(handle);
  return StatementHandle(raw);
}

// Steps to the end, handing each row to `onRow`.
template <typename OnRow>
void stepAll(sqlite3* handle, sqlite3_stmt* statement, OnRow onRow) {
  for (;;) {
    const int status = sqlite3_step(statement);
    if (status == SQLITE_DONE) return;
    if (status != SQLITE_ROW) throwDatabaseError(handle);
    onRow(statement);
  }
}

void bindOrThrow(sqlite3* handle, int status) {
  if (status != SQLITE_OK) throwDatabaseError(handle);
}

std::vector<Recorded> recordedMigrations(sqlite3* handle) {
  std::vector<Recorded> recorded;
  const StatementHandle statement = prepare(handle, kRecorded);
  stepAll(handle, statement.get(), [&](sqlite3_stmt* row) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, 1));
    const int size = sqlite3_column_bytes(row, 1);
    recorded.push_back({sqlite3_column_int64(row, 0), std::vector<unsigned char>(bytes, bytes + size)});
  });
  return recorded;
}

void stopIfPartiallyApplied(sqlite3* handle) {
  const StatementHandle statement = prepare(handle, kFirstPartial);
  stepAll(handle, statement.get(), [](sqlite3_stmt* row) {
    throw StartupError("migration " + std::to_string(sqlite3_column_int64(row, 0)) +
                       " is partially applied; fix and remove row from `_schema_migrations` table");
  });
}

std::string migrationLabel(const Migration& migration) {
  return "migration " + std::to_string(migration.version);
}

// Runs the migration's text and writes its row inside the caller's transaction, so the decision that it
// was missing and its application hold one lock.
void applyOne(Connection& connection, const Migration& migration,
              const std::vector<unsigned char>& checksum) {
  sqlite3* handle = connection.handle();
  try {
    connection.runScript(migration.sql);
    const StatementHandle record = prepare(handle, kRecord);
    bindOrThrow(handle, sqlite3_bind_int64(record.get(), 1, migration.version));
    bindOrThrow(handle, sqlite3_bind_text64(record.get(), 2, migration.description.data(),
                                            migration.description.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    bindOrThrow(handle,
                sqlite3_bind_blob64(record.get(), 3, checksum.data(), checksum.size(), SQLITE_TRANSIENT));
    stepAll(handle, record.get(), [](sqlite3_stmt*) {});
  } catch (const DatabaseError& error) {
    throw StartupError("error occurred while executing " + migrationLabel(migration) + ": " + error.what(),
                       problemOfSqliteCode(error.code()));
  } catch (const StorageError& error) {
    throw StartupError("error occurred while executing " + migrationLabel(migration) + ": " + error.detail(),
                       problemOfStorageError(error));
  } catch (const std::exception& error) {
    throw StartupError("error occurred while executing " + migrationLabel(migration) + ": " + error.what());
  }
}

// Checks the recorded rows against the list and returns the first migration still to apply, or null.
const Migration* firstPending(sqlite3* handle, const std::vector<Migration>& migrations,
                              std::vector<unsigned char>& checksum) {
  stopIfPartiallyApplied(handle);
  const std::vector<Recorded> recorded = recordedMigrations(handle);
  for (const Recorded& row : recorded) {
    const bool known = std::any_of(migrations.begin(), migrations.end(), [&](const Migration& migration) {
      return migration.version == row.version;
    });
    if (!known) {
      // A version above every one this program knows means a newer program wrote the file.
      const bool newer = std::all_of(migrations.begin(), migrations.end(), [&](const Migration& migration) {
        return migration.version < row.version;
      });
      throw StartupError("migration " + std::to_string(row.version) +
                             " was previously applied but is missing in the resolved migrations",
                         newer ? StartupProblem::NewerDatabase : StartupProblem::Other);
    }
  }
  for (const Migration& migration : migrations) {
    if (migration.kind != MigrationKind::Up) continue;
    checksum = sha384(migration.sql);
    const auto applied = std::find_if(recorded.begin(), recorded.end(),
                                      [&](const Recorded& row) { return row.version == migration.version; });
    if (applied == recorded.end()) return &migration;
    if (applied->checksum != checksum) {
      throw StartupError(migrationLabel(migration) + " was previously applied but has been modified");
    }
  }
  return nullptr;
}

bool anyRow(sqlite3* handle, const char* sql) {
  const StatementHandle statement = prepare(handle, sql);
  bool any = false;
  stepAll(handle, statement.get(), [&](sqlite3_stmt*) { any = true; });
  return any;
}

// A database that holds tables and lacks a migration of the list; refusals throw as they would below.
bool needsMigrating(sqlite3* handle, const std::vector<Migration>& migrations) {
  if (!anyRow(handle, kAnyTable)) return false;
  if (!anyRow(handle, kHasBookkeeping)) return true;
  std::vector<unsigned char> checksum;
  return firstPending(handle, migrations, checksum) != nullptr;
}

void recordExecutionTime(sqlite3* handle, std::int64_t version, std::int64_t nanoseconds) {
  const StatementHandle statement = prepare(handle, kSetExecutionTime);
  bindOrThrow(handle, sqlite3_bind_int64(statement.get(), 1, nanoseconds));
  bindOrThrow(handle, sqlite3_bind_int64(statement.get(), 2, version));
  stepAll(handle, statement.get(), [](sqlite3_stmt*) {});
}

}  // namespace

StartupProblem problemOfSqliteCode(int code) {
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return StartupProblem::DiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StartupProblem::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return StartupProblem::NotWritable;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StartupProblem::Locked;
    default:
      break;
  }
  return StartupProblem::Other;
}

StartupProblem problemOfStorageError(const StorageError& error) {
  switch (error.problem()) {
    case StorageProblem::DiskFull:
      return StartupProblem::DiskFull;
    case StorageProblem::ReadOnly:
      return StartupProblem::NotWritable;
    case StorageProblem::Busy:
      return StartupProblem::Locked;
    case StorageProblem::Damaged:
      return StartupProblem::Damaged;
    case StorageProblem::None:
      break;
  }
  return problemOfSqliteCode(error.code());
}

StartupProblem problemOfErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return StartupProblem::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return StartupProblem::NotWritable;
    default:
      return StartupProblem::Other;
  }
}

std::vector<unsigned char> sha384(std::string_view text) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1) {
    throw BareError("unable to compute SHA-384");
  }
  digest.resize(size);
  return digest;
}

void applyMigrations(Connection& connection, const std::vector<Migration>& migrations,
                     const BeforeMigrating& beforeMigrating) {
  sqlite3* handle = connection.handle();
  // The copy is taken in a read transaction: SQLite cannot copy a database its own connection is writing.
  // Should another program migrate between the copy and the lock below, the copy still shows the file as
  // it was before any migration of this version ran.
  if (beforeMigrating) {
    connection.runScript(kBeginRead);
    try {
      if (needsMigrating(handle, migrations)) beforeMigrating(connection);
      connection.runScript("COMMIT");
    } catch (...) {
      connection.rollBackOpenTransaction();
      throw;
    }
  }
  // One migration per exclusive transaction, decided inside it: a second program starting on the same
  // empty folder waits for the lock and then finds the migration recorded instead of running it again.
  for (;;) {
    connection.runScript(kBeginExclusive);
    const auto started = std::chrono::steady_clock::now();
    const Migration* pending = nullptr;
    try {
      connection.runScript(kCreateBookkeeping);
      std::vector<unsigned char> checksum;
      pending = firstPending(handle, migrations, checksum);
      if (pending != nullptr) applyOne(connection, *pending, checksum);
      connection.runScript("COMMIT");
    } catch (...) {
      connection.rollBackOpenTransaction();
      throw;
    }
    if (pending == nullptr) return;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    recordExecutionTime(handle, pending->version, nanoseconds.count());
  }
}

}  // namespace quorvel::db
