// Shared by the research tests: a migrated database in a temporary folder with helpers that put papers and
// page text in place the way the import would, and read back what the operations wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/database.h"

namespace quorvel::research::testing {

using Json = db::Json;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-research-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ResearchDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { database = db::Database::open(folder.path() / "quorvel.db"); }

  void addPaper(const std::string& id, const std::string& title = "Trust in AI") {
    database->execute("INSERT INTO papers (id, title) VALUES ($1, $2)", {id, title});
  }
  // Stores page text with its digest column set to `hash` (the tests only compare digests for change).
  void putPage(const std::string& paperId, int page, const std::string& text, const std::string& hash = "h") {
    database->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash) VALUES ($1, $2, $3, "
        "$4, $5) "
        "ON CONFLICT (paper_id, page_number) DO UPDATE SET text_content = excluded.text_content, "
        "text_hash = excluded.text_hash",
        {paperId + "-p" + std::to_string(page), paperId, page, text, hash});
  }
  std::int64_t count(const std::string& sql, const std::vector<Json>& values = {}) {
    return database->select(sql, values).at(0).at("n").get<std::int64_t>();
  }
  Json cardRow(const std::string& paperId) {
    const Json rows = database->select("SELECT * FROM research_cards WHERE paper_id = $1", {paperId});
    return rows.empty() ? Json() : rows.at(0);
  }
  Json evidenceRows(const std::string& paperId) {
    return database->select("SELECT * FROM evidence_items WHERE paper_id = $1 ORDER BY rowid", {paperId});
  }
  // Everything a merge may touch, for before/after comparisons.
  Json snapshot(const std::string& paperId) {
    return Json{{"card", cardRow(paperId)},
                {"evidence", evidenceRows(paperId)},
                {"paper", database->select("SELECT last_analyzed_at FROM papers WHERE id = $1", {paperId})}};
  }

  TempFolder folder;
  std::unique_ptr<db::Database> database;
};

}  // namespace quorvel::research::testing
