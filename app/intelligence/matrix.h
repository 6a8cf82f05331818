// The literature matrix: one row per paper of a project, a collection or the whole Library, one column per
// chosen metadata field or Research Card field, each card cell with the counts and ids of the evidence
// behind it. Read-only: a cell is edited through the card's own field save (app/research/cards.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quorvel::intelligence {

struct MatrixColumn {
  std::string_view key;
  std::string_view kind;  // "metadata" or "card"
  std::string_view
      section;             // the card section ("scope", "concepts", "method", "outcomes"); empty for metadata
  std::string_view label;  // English, for exports without labels of their own
};

// title, authors, year, venue, then the sixteen card fields in card order.
const std::vector<MatrixColumn>& matrixColumns();
const MatrixColumn* findMatrixColumn(std::string_view key);
inline bool isMatrixColumn(std::string_view key) {
  return findMatrixColumn(key) != nullptr;
}

// The columns a matrix shows when neither the call nor the project names any.
const std::vector<std::string>& defaultMatrixColumns();

nlohmann::ordered_json matrixColumnsJson();

// Exactly one of the two, or neither for the whole Library.
struct MatrixScope {
  std::optional<std::string> projectId;
  std::optional<std::string> collectionId;
};

struct EvidenceCounts {
  std::int64_t total = 0;
  std::int64_t verified = 0;
  std::int64_t unverified = 0;
  std::int64_t ai = 0;
  std::int64_t own = 0;
};

struct MatrixCell {
  std::string text;
  bool card = false;  // a card field: the counts and ids apply
  EvidenceCounts evidence;
  std::vector<std::string> evidenceIds;  // not rejected, verified first
};

struct MatrixRow {
  std::string paperId;
  std::string title;
  std::vector<MatrixCell> cells;  // in the order of LiteratureMatrix::columns
};

struct LiteratureMatrix {
  std::vector<std::string> columns;
  std::vector<MatrixRow> rows;  // by title without regard to case
};

// The columns asked for (checked: known, each once, at most 40), else the project's saved ones, else the
// defaults. AppError for an unknown project or collection, both scopes at once, or a bad column.
std::vector<std::string> resolveMatrixColumns(db::Executor& db, const MatrixScope& scope,
                                              const std::optional<std::vector<std::string>>& columns);

LiteratureMatrix loadLiteratureMatrix(db::Executor& db, const MatrixScope& scope,
                                      const std::optional<std::vector<std::string>>& columns);

nlohmann::ordered_json toJson(const LiteratureMatrix& matrix);

// One evidence item behind a card cell, for the exports' evidence lists.
struct EvidenceDetail {
  std::string paperId;
  std::string fieldKey;
  std::optional<std::int64_t> pageNumber;
  std::string snippet;
  std::string claim;
  std::string status;
  std::string source;  // extraction_source
};

// The items that are not rejected behind the matrix's card columns, in row order, then column order, then
// verified first and by page.
std::vector<EvidenceDetail> loadMatrixEvidence(db::Executor& db, const LiteratureMatrix& matrix);

}  // namespace quorvel::intelligence
