// Statements and core calls of the file upkeep operations. The core calls are the functions behind the
// native commands inspect_file_states, inspect_pdf_files and delete_local_pdf.
#include "app/library/file_upkeep.h"

#include <vector>

#include "app/library/row_ids.h"
#include "app/library/row_values.h"
#include "common/errors.h"
#include "pdf/file_access.h"
#include "pdf/inspection.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kAllFilePathsSql = "SELECT path FROM paper_files";

// The state comparison sits in the statement, so an unchanged row is never written.
constexpr const char* kUpdateFileStateSql = R"sql(
UPDATE paper_files
SET state = $1, last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE path = $2 AND state <> $1
)sql";

constexpr const char* kFileDigestSql = "SELECT sha256 FROM paper_files WHERE paper_id = $1 LIMIT 1";

constexpr const char* kRelinkFileSql = R"sql(
UPDATE paper_files
SET path = $1, filename = $2, size_bytes = $3, sha256 = $4, modified_at = $5, state = 'available',
    last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE paper_id = $6
)sql";

constexpr const char* kProjectLinksSql = "SELECT COUNT(*) AS total FROM project_papers WHERE paper_id = $1";
constexpr const char* kPaperFilesSql = "SELECT path, sha256 FROM paper_files WHERE paper_id = $1";
constexpr const char* kDeletePaperSql = "DELETE FROM papers WHERE id = $1";

}  // namespace

void verifyFileStates(db::Executor& db) {
  std::vector<std::string> paths;
  for (const auto& row : db.select(kAllFilePathsSql)) paths.push_back(rows::text(row, "path"));
  if (paths.empty()) return;
  for (const pdf::FileState& state : pdf::inspectFileStates(paths)) {
    db.execute(kUpdateFileStateSql, {pdf::FileState::stateName(state.state), state.path});
  }
}

void relinkPaperFile(db::Executor& db, const std::string& paperId, const std::string& path) {
  const std::vector<pdf::PdfInspection> inspected = pdf::inspectPdfFiles({path});
  if (inspected.empty()) throw AppError("No replacement PDF was selected.");
  const pdf::PdfInspection& entry = inspected.front();
  if (!entry.isReady()) throw AppError(entry.error);

  const json digestRows = db.select(kFileDigestSql, {paperId});
  if (digestRows.empty()) throw AppError("The local file record no longer exists.");
  const std::string storedDigest = rows::text(digestRows.front(), "sha256");
  if (!storedDigest.empty() && storedDigest != entry.sha256) {
    throw AppError("The selected PDF does not match the original file fingerprint.");
  }
  db.execute(kRelinkFileSql, {entry.path, entry.filename, entry.sizeBytes, entry.sha256,
                              rows::orNull(isoTimestampFromMillis(entry.modifiedAtMs)), paperId});
}

void removePaper(db::Executor& db, const std::string& paperId, bool deleteFile) {
  const json links = db.select(kProjectLinksSql, {paperId});
  if (!links.empty() && rows::integer(links.front(), "total") > 0) {
    throw AppError("Remove this paper from its Projects before removing it from the Library.");
  }
  if (deleteFile) {
    const json files = db.select(kPaperFilesSql, {paperId});
    const std::string digest = files.size() == 1 ? rows::text(files.front(), "sha256") : std::string();
    if (digest.empty()) throw AppError("The original PDF cannot be safely verified for deletion.");
    // Deleted before the row: if the row delete then fails, the next verification marks the file missing.
    pdf::deleteLocalPdf(rows::text(files.front(), "path"), digest);
  }
  db.execute(kDeletePaperSql, {paperId});
}

}  // namespace quorvel::library
