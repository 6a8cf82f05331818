// Statements and core calls of the file upkeep operations. The core calls are the functions behind the
// native commands inspect_file_states, inspect_pdf_files and delete_local_pdf.
#include "app/library/file_upkeep.h"

#include <vector>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/library/library_changes.h"
#include "app/library/library_queries.h"
#include "common/errors.h"
#include "pdf/file_access.h"
#include "pdf/inspection.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Three operations work on the paper_files rows. One pass refreshes each recorded path's state
// from the disk. A relink inspects the chosen PDF first, then compares digests, moves the row and
// requeues a failed extraction inside one transaction, so a throw at any step undoes them all.
// Removal only checks that the paper exists, then leaves the records and the file to removePapers
// and reshapes its answer for a single paper.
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

// Only a 'failed' row matches, so a paper that is 'ready', 'partial' or already queued keeps its
// status and pages. Password-protected files are left out, since another unattended attempt would
// fail the same way.
constexpr const char* kRetryFailedExtractionSql = R"sql(
UPDATE paper_files SET extraction_status = 'pending', extraction_error = NULL
WHERE paper_id = $1 AND extraction_status = 'failed' AND password_protected = 0
)sql";

constexpr const char* kPaperExistsSql = "SELECT 1 AS found FROM papers WHERE id = $1";

}  // namespace

void verifyFileStates(db::Executor& db) {
  std::vector<std::string> paths;
  for (const auto& row : db.select(kAllFilePathsSql)) paths.push_back(rows::text(row, "path"));
  if (paths.empty()) return;
  for (const pdf::FileState& state : pdf::inspectFileStates(paths)) {
    db.execute(kUpdateFileStateSql, {pdf::FileState::stateName(state.state), state.path});
  }
}

bool relinkPaperFile(db::Database& db, const std::string& paperId, const std::string& path) {
  // Inspected before the transaction opens, so reading and hashing a large PDF does not hold up
  // other writers.
  const std::vector<pdf::PdfInspection> inspected = pdf::inspectPdfFiles({path});
  if (inspected.empty()) throw AppError("No replacement PDF was selected.");
  const pdf::PdfInspection& entry = inspected.front();
  if (!entry.isReady()) throw AppError(entry.error);

  bool retry = false;
  db.runInTransaction([&](db::Executor& tx) {
    const json digestRows = tx.select(kFileDigestSql, {paperId});
    if (digestRows.empty()) throw AppError("The local file record no longer exists.");
    const std::string storedDigest = rows::text(digestRows.front(), "sha256");
    // A row with an empty digest has nothing to compare against and accepts any readable PDF; the
    // update below then stores that file's digest, which binds later relinks.
    if (!storedDigest.empty() && storedDigest != entry.sha256) {
      throw AppError("The selected PDF does not match the original file fingerprint.");
    }
    tx.execute(kRelinkFileSql, {entry.path, entry.filename, entry.sizeBytes, entry.sha256,
                                rows::orNull(isoTimestampFromMillis(entry.modifiedAtMs)), paperId});
    retry = queueFailedExtractionAgain(tx, paperId);
  });
  return retry;
}

bool queueFailedExtractionAgain(db::Executor& tx, const std::string& paperId) {
  // The affected row count is the answer: 0 means that the status was not 'failed' or the file
  // needs a password, so the caller has nothing to queue.
  return tx.execute(kRetryFailedExtractionSql, {paperId}).rowsAffected > 0;
}

PaperRemoval removePaper(db::Database& db, const std::string& paperId, bool deleteFile,
                         bool permanentWhereNoTrash) {
  // Checked before any file is looked at, with this paper's own message.
  if (db.select(kPaperExistsSql, {paperId}).empty()) throw AppError(kPaperGoneMessage);
  // `permanentWhereNoTrash` counts only together with `deleteFile`; without it the file is kept
  // whatever the other flag says.
  const FileDisposal files = !deleteFile             ? FileDisposal::Keep
                             : permanentWhereNoTrash ? FileDisposal::TrashOrDelete
                                                     : FileDisposal::Trash;
  const PapersRemoval removed = removePapers(db, {paperId}, files);
  PaperRemoval removal;
  removal.undoToken = removed.undoToken;
  if (!removed.files.empty()) {
    const RemovedFile& file = removed.files.front();
    removal.fileTrashed = file.trashed;
    // A trashed file counts as deleted too: trashed gives fileDeleted and fileTrashed both true,
    // while a permanent deletion gives true and false.
    removal.fileDeleted = file.trashed || file.deleted;
    removal.fileError = file.error;
  }
  return removal;
}

json toJson(const PaperRemoval& removal) {
  return {{"fileDeleted", removal.fileDeleted},
          {"fileTrashed", removal.fileTrashed},
          {"fileError", rows::orNull(removal.fileError)},
          {"undoToken", removal.undoToken}};
}

}  // namespace quorvel::library
