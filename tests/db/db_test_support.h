// Shared by the database tests: a temporary folder that cleans up after itself, and a database in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/database.h"
#include "db/migrator.h"

namespace quorvel::db::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path databaseFile() const { return path_ / "com.quorvel.desktop" / "quorvel.db"; }

 private:
  std::filesystem::path path_;
};

// The bookkeeping rows in a form the access layer can return (the table's BIGINT and TIMESTAMP columns are
// read through casts).
inline constexpr char kBookkeeping[] =
    "SELECT CAST(version AS INTEGER) AS version, description, CAST(success AS INTEGER) AS success, "
    "length(checksum) AS checksum_bytes, hex(checksum) AS checksum, CAST(execution_time AS INTEGER) AS "
    "execution_time, CAST(installed_on AS TEXT) AS installed_on FROM _schema_migrations ORDER BY version";

// The first `count` shipped migrations.
inline std::vector<Migration> firstMigrations(std::size_t count) {
  const std::vector<Migration>& all = builtInMigrations();
  return std::vector<Migration>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Every term, the pages it is on and how often, as the full-text index holds them now and as it holds them
// after being rebuilt from the page text: equal only when every change of a page or title reached the
// index with the values it had indexed. (FTS5's own integrity check does not read text kept outside the
// index.) Leaves the index rebuilt.
inline void expectIndexMatchesPageText(Database& database) {
  // A table of the main schema, not of temp: the statements below may run on different pooled connections.
  constexpr const char* kTerms = "SELECT term, doc, cnt FROM paper_text_terms ORDER BY term";
  database.execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS paper_text_terms USING fts5vocab('paper_text_fts', 'row')");
  const Json held = database.select(kTerms);
  database.execute("INSERT INTO paper_text_fts (paper_text_fts) VALUES ('rebuild')");
  EXPECT_EQ(held, database.select(kTerms)) << "the full-text index drifted from the page text";
  database.execute("DROP TABLE paper_text_terms");
}

}  // namespace quorvel::db::testing
