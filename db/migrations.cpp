// The shipped migration list, read from the SQL files compiled into the program: "0003_track_x.sql" is
// version 3 with description "track_x". A shipped file never changes; the schema grows by a new file.
#include <charconv>
#include <stdexcept>

#include "db/embedded_migrations.h"
#include "db/migrator.h"

namespace quorvel::db {
namespace {

Migration fromFile(const EmbeddedSqlFile& file) {
  constexpr std::string_view kSuffix = ".sql";
  const std::string_view name = file.fileName;
  const std::size_t separator = name.find('_');
  Migration migration;
  const auto [end, error] = std::from_chars(name.data(), name.data() + separator, migration.version);
  if (separator == std::string_view::npos || error != std::errc() || end != name.data() + separator ||
      !name.ends_with(kSuffix) || migration.version <= 0) {
    throw std::logic_error("migration file name must read NNNN_description.sql: " + std::string(name));
  }
  migration.description =
      std::string(name.substr(separator + 1, name.size() - separator - 1 - kSuffix.size()));
  migration.sql = std::string(file.text);
  return migration;
}

}  // namespace

const std::vector<Migration>& builtInMigrations() {
  static const std::vector<Migration> migrations = [] {
    std::vector<Migration> list;
    for (const EmbeddedSqlFile& file : embeddedMigrationFiles()) {
      list.push_back(fromFile(file));
      if (list.size() > 1 && list[list.size() - 2].version >= list.back().version) {
        throw std::logic_error("migration versions must ascend: " + std::string(file.fileName));
      }
    }
    return list;
  }();
  return migrations;
}

}  // namespace quorvel::db
