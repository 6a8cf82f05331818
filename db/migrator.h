// Schema migrations: the list the program ships, and the migrator that brings a database up to it. Each
// migration runs with its bookkeeping row in one transaction, so it is either applied and recorded or not at
// all; a recorded migration whose text has changed, or one the list no longer holds, stops start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"

namespace quorvel::db {

class Connection;

// Start-up cannot go on: the folder or the database cannot be opened, or the migrations are refused or
// fail. The message says which and why; nothing of the file has been lost.
class StartupError : public BareError {
 public:
  using BareError::BareError;
};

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

// Creates _schema_migrations if absent, then checks and applies `migrations` (ascending version, "up" ones
// only). Throws StartupError with the reason at the first refusal or failure; whatever committed before
// stays committed. Must run before any other connection uses the database.
void applyMigrations(Connection& connection, const std::vector<Migration>& migrations);

}  // namespace quorvel::db
