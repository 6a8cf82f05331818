// Shared by the intelligence suites: a migrated database in a temporary folder, papers with cards and
// evidence put in place the way the card view and the AI merge leave them, and counts of what was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "tests/research/research_fixture.h"

namespace quorvel::intelligence::testing {

using Json = db::Json;

// The research suites' temporary folder, removed with everything in it.
using research::testing::TempFolder;

class IntelligenceTest : public ::testing::Test {
 protected:
  void SetUp() override { database = db::Database::open(folder.path() / "quorvel.db"); }

  void addPaper(const std::string& id, const std::string& title, const std::string& authorsJson = "[]",
                std::optional<int> year = std::nullopt, const std::string& venue = "") {
    database->execute(
        "INSERT INTO papers (id, title, authors_json, year, venue) VALUES ($1, $2, $3, $4, $5)",
        {id, title, authorsJson, year ? Json(*year) : Json(), venue.empty() ? Json() : Json(venue)});
  }
  // The card of the paper with `content` (a JSON object of field texts), made current.
  void putCard(const std::string& paperId, const Json& content) {
    database->execute(
        "INSERT INTO research_cards (id, paper_id, extraction_status, content_json) VALUES ($1, $2, 'ready', "
        "$3)",
        {"card-" + paperId, paperId, content.dump()});
  }
  // An evidence item of the paper's card under `field`.
  std::string putEvidence(const std::string& id, const std::string& paperId, const std::string& field,
                          const std::string& claim, const std::string& source = "ai",
                          const std::string& status = "unverified", std::optional<int> page = 3,
                          const std::string& snippet = "") {
    database->execute(
        "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, snippet, "
        "extraction_source, verification_status) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {id, paperId, "card-" + paperId, field, claim, page ? Json(*page) : Json(),
         snippet.empty() ? Json() : Json(snippet), source, status});
    return id;
  }
  std::int64_t count(const std::string& sql, const std::vector<Json>& values = {}) {
    return database->select(sql, values).at(0).at("n").get<std::int64_t>();
  }
  Json rows(const std::string& sql, const std::vector<Json>& values = {}) {
    return database->select(sql, values);
  }

  TempFolder folder;
  std::unique_ptr<db::Database> database;
};

}  // namespace quorvel::intelligence::testing
