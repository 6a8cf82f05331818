// Schema migrations: the list the program ships, and the migrator that brings a database up to it. Each
// migration runs with its bookkeeping row in one transaction, so it is either applied and recorded or not at
// all; a recorded migration whose text has changed, or one the list no longer holds, stops start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "db/storage_errors.h"

namespace quorvel::db {

class Connection;

// Why start-up stopped, as far as the person can act on it.
enum class StartupProblem {
  Other,
  NewerDatabase,   // written by a newer version of the program; left untouched
  Damaged,         // not a database, or damaged pages
  NotWritable,     // the folder or the file cannot be written (permissions, read-only file system)
  DiskFull,        // no space left for the database or its journal
  AlreadyRunning,  // another instance holds the configuration folder
  Locked,          // another program holds the database's lock; the file is left as it is
};

// How much start-up needed on the disk and how much it found, in bytes.
struct SpaceShortage {
  std::uint64_t needed = 0;  // 0: more than a start usually takes, how much is not known
  std::uint64_t free = 0;
};

// Start-up cannot go on: the folder or the database cannot be opened, or the migrations are refused or
// fail. The message says which and why; nothing of the file has been lost.
class StartupError : public BareError {
 public:
  explicit StartupError(const std::string& message, StartupProblem problem = StartupProblem::Other,
                        std::optional<SpaceShortage> space = std::nullopt)
      : BareError(message), problem_(problem), space_(space) {}
  StartupProblem problem() const { return problem_; }
  // Set for DiskFull when the room was measured.
  const std::optional<SpaceShortage>& space() const { return space_; }

 private:
  StartupProblem problem_;
  std::optional<SpaceShortage> space_;
};

// The problem an SQLite extended result code or an errno value stands for.
StartupProblem problemOfSqliteCode(int code);
StartupProblem problemOfErrno(int error);
// The problem a storage failure (db/storage_errors.h) stands for at start-up; it knows the errno behind an
// I/O error, which the code alone does not tell.
StartupProblem problemOfStorageError(const StorageError& error);

enum class MigrationKind { Up, Down };

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;  // one text, possibly several statements; its SHA-384 is recorded when applied
  MigrationKind kind = MigrationKind::Up;
};

// The migrations compiled from db/migrations/NNNN_<description>.sql, in ascending version order.
const std::vector<Migration>& builtInMigrations();

// The 48-byte SHA-384 digest of `text`, byte for byte.
std::vector<unsigned char> sha384(std::string_view text);

// Called once, inside a read transaction, when a database that already holds tables lacks a migration of the
// list, before any migration runs (the place to copy the file). Throwing stops start-up.
using BeforeMigrating = std::function<void(Connection&)>;

// Creates _schema_migrations if absent, then checks and applies `migrations` (ascending version, "up" ones
// only). Each migration is chosen and applied inside one exclusive transaction, so programs starting at
// once on one file never apply a migration twice. Throws StartupError with the reason at the first refusal
// or failure; whatever committed before stays committed.
void applyMigrations(Connection& connection, const std::vector<Migration>& migrations,
                     const BeforeMigrating& beforeMigrating = {});

}  // namespace quorvel::db
