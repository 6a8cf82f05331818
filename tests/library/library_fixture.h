// A fresh Library database in a temporary folder for each test, with small helpers to write real PDFs and
// to read single values back with SQL.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "common/errors.h"
#include "db/database.h"
#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::library::testing {

// What an operation ends with: "ok", an application error's sentence, or "bare: " and a bare failure.
inline std::string outcome(const std::function<void()>& body) {
  try {
    body();
  } catch (const AppError& error) {
    return error.what();
  } catch (const BareError& error) {
    return std::string("bare: ") + error.what();
  }
  return "ok";
}

class LibraryTest : public ::testing::Test {
 public:
  void SetUp() override { db_ = db::Database::open(folder_ / "quorvel.db"); }

  db::Database& db() { return *db_; }
  const quorvel::testing::pdf::TempFolder& folder() const { return folder_; }

  // Writes a PDF with one page per text (each text one line of Helvetica) and returns its path.
  std::filesystem::path writePdf(const std::string& name, const std::vector<std::string>& pageTexts) {
    std::vector<std::string> contents;
    for (const auto& text : pageTexts) {
      contents.push_back(text.empty() ? std::string() : quorvel::testing::pdf::textOps({text}));
    }
    const std::filesystem::path path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    quorvel::testing::pdf::writeFile(path, quorvel::testing::pdf::simplePdf(contents));
    return path;
  }

  // Every page a full-text search finds, as "title#page", sorted.
  std::vector<std::string> pagesFound(std::string_view query) {
    std::vector<std::string> found;
    for (const auto& hit : searchFullText(*db_, query)) {
      found.push_back(hit.title + "#" + std::to_string(hit.pageNumber));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The single value of a one-row, one-column query.
  db::Json scalar(const std::string& sql, const std::vector<db::Json>& values = {}) {
    const db::Json rows = db_->select(sql, values);
    if (rows.empty()) return nullptr;
    return rows.front().begin().value();
  }

  std::int64_t count(const std::string& sql, const std::vector<db::Json>& values = {}) {
    return scalar(sql, values).get<std::int64_t>();
  }

  // A paper and its file row written directly, for tests about what happens after an import.
  std::string insertPaper(const std::string& title, const std::string& path, const std::string& sha256) {
    const std::string id = "paper-" + std::to_string(++papers_);
    db_->execute("INSERT INTO papers (id, title) VALUES ($1, $2)", {id, title});
    db_->execute("INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ($1, $2, $3, $4, $5)",
                 {"file-" + id, id, path, std::filesystem::path(path).filename().string(), sha256});
    return id;
  }

  void insertPage(const std::string& paperId, int pageNumber, const std::string& text) {
    db_->execute("INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, $2, $3, $4)",
                 {paperId + "-page-" + std::to_string(pageNumber), paperId, pageNumber, text});
  }

 private:
  quorvel::testing::pdf::TempFolder folder_;
  std::unique_ptr<db::Database> db_;
  int papers_ = 0;
};

}  // namespace quorvel::library::testing
