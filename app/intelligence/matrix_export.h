// The literature matrix written out for spreadsheet programs and documents: CSV (UTF-8 with a byte-order
// mark, so spreadsheet programs read Chinese right), XLSX (a sheet of the matrix and a sheet of the evidence
// behind it, through libxlsxwriter) and Markdown. The file replaces the one at the chosen path through a
// recorded temporary file and a rename, as citation exports do, so a failed export leaves the old file.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/intelligence/matrix.h"
#include "db/database.h"

namespace quorvel::intelligence {

enum class MatrixFormat { Csv, Xlsx, Markdown };

// "csv", "xlsx" or "markdown"; AppError for anything else.
MatrixFormat matrixFormatNamed(const std::string& name);

// ".csv", ".xlsx" or ".md".
const char* matrixFileExtension(MatrixFormat format);

// The texts an export shows: column labels by column key, and the evidence list's own ("evidence.paper",
// "evidence.field", "evidence.page", "evidence.snippet", "evidence.claim", "evidence.status",
// "evidence.source", "sheet.matrix", "sheet.evidence"). Missing ones are English.
class MatrixLabels {
 public:
  // `labels` is the caller's object of key -> text; anything that is not a non-empty text is ignored.
  explicit MatrixLabels(const nlohmann::json& labels = nlohmann::json::object());
  std::string operator()(std::string_view key) const;

 private:
  nlohmann::json labels_;
};

std::string matrixCsv(const LiteratureMatrix& matrix, const MatrixLabels& labels);
std::string matrixMarkdown(const LiteratureMatrix& matrix, const std::vector<EvidenceDetail>& evidence,
                           const MatrixLabels& labels);
// The bytes of an XLSX workbook. `widths` gives column widths in pixels by column key (from the saved
// layout); others get a width by kind. Throws BareError when libxlsxwriter fails.
std::string matrixXlsx(const LiteratureMatrix& matrix, const std::vector<EvidenceDetail>& evidence,
                       const MatrixLabels& labels, const nlohmann::json& widths = nlohmann::json::object());

struct MatrixExport {
  MatrixScope scope;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> paperIds;  // rows to write, in this order
  MatrixFormat format = MatrixFormat::Csv;
  std::string path;
  nlohmann::json labels = nlohmann::json::object();
};

struct MatrixExportResult {
  std::string path;
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t bytes = 0;
};
nlohmann::ordered_json toJson(const MatrixExportResult& result);

// Checks the path (absolute, ending in the format's extension) and the paper ids (each a row of the
// matrix) before anything is written. BareError when the folder cannot be written.
MatrixExportResult exportLiteratureMatrix(db::Database& db, const MatrixExport& request);

}  // namespace quorvel::intelligence
