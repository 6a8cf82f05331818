// The import pipeline's statements and its order of work. Two groups of writes are atomic: a paper with its
// file row, and a paper's page set with its extraction columns, so a crash at any moment leaves either
// nothing or a whole unit behind. Everything else runs statement by statement.
#include "app/library/import_pipeline.h"

#include <algorithm>
#include <future>
#include <optional>
#include <utility>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/metadata/filename_title.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "db/storage_errors.h"
#include "pdf/file_access.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kSaveFailedMessage = "Unable to save PDF to the local Library.";
constexpr const char* kExtractionFailedMessage = "PDF text extraction failed.";

// Digest or path already recorded. The digest branch repeats the partial index's condition so SQLite can
// answer it from paper_files_sha256_unique instead of scanning the table.
constexpr const char* kFindExistingFileSql = R"sql(
SELECT paper_id, path, extraction_status FROM paper_files
WHERE sha256 = $1 AND sha256 IS NOT NULL AND trim(sha256) <> ''
UNION ALL
SELECT paper_id, path, extraction_status FROM paper_files WHERE path = $2
LIMIT 1
)sql";

constexpr const char* kInsertPaperSql = "INSERT INTO papers (id, title) VALUES ($1, $2)";

constexpr const char* kInsertFileSql = R"sql(
INSERT INTO paper_files (id, paper_id, path, filename, size_bytes, sha256, modified_at, last_verified_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
)sql";

constexpr const char* kDeletePaperSql = "DELETE FROM papers WHERE id = $1";

constexpr const char* kMarkExtractingSql =
    "UPDATE paper_files SET extraction_status = 'extracting', extraction_error = NULL WHERE paper_id = $1";

constexpr const char* kSelectFilenameSql = "SELECT filename FROM paper_files WHERE paper_id = $1 LIMIT 1";

constexpr const char* kDeletePagesSql = "DELETE FROM paper_pages WHERE paper_id = $1";

constexpr const char* kInsertPageSql = R"sql(
INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash) VALUES ($1, $2, $3, $4, $5)
)sql";

constexpr const char* kFinishExtractionSql = R"sql(
UPDATE paper_files
SET extraction_status = $1, page_count = $2, extraction_error = $3,
    extracted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ocr_status = $4
WHERE paper_id = $5
)sql";

constexpr const char* kRecordExtractionFailureSql =
    "UPDATE paper_files SET extraction_status = 'failed', extraction_error = $1 WHERE paper_id = $2";

// A PDF that opens only with its password: nothing of it could be read, and nothing will be stored of its
// text until the researcher asks for it (text_index_consented_at).
constexpr const char* kRecordPasswordNeededSql = R"sql(
UPDATE paper_files SET extraction_status = 'failed', extraction_error = $1, password_protected = 1
WHERE paper_id = $2
)sql";

constexpr const char* kRequeueExtractionSql = R"sql(
UPDATE paper_files SET extraction_status = 'pending', extraction_error = NULL
WHERE paper_id = $1 AND extraction_status IN ('failed', 'partial') AND password_protected = 0
)sql";

// A failed paper's file found again at a new path with the same digest, while its recorded path no longer
// holds a file: the row follows the file, as a relink would.
constexpr const char* kMoveFailedFileSql = R"sql(
UPDATE paper_files
SET path = $1, filename = $2, size_bytes = $3, modified_at = $4, state = 'available',
    last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE paper_id = $5 AND sha256 = $6 AND extraction_status = 'failed'
)sql";

// The paper already holding this digest or path, and whether its extraction never finished or failed.
struct KnownFile {
  std::string paperId;
  std::string path;
  bool unfinished = false;
  bool failed = false;
};

std::optional<KnownFile> findKnownFile(db::Executor& db, const pdf::PdfInspection& entry) {
  const json rows = db.select(kFindExistingFileSql, {entry.sha256, entry.path});
  if (rows.empty()) return std::nullopt;
  const json& row = rows.at(0);
  const std::string status = rows::text(row, "extraction_status");
  return KnownFile{rows::text(row, "paper_id"), rows::text(row, "path"),
                   status == "pending" || status == "extracting", status == "failed"};
}

// A failed paper imported again gets another extraction, at the new path when the old one holds no file.
bool retryFailedDuplicate(db::Executor& db, const KnownFile& known, const pdf::PdfInspection& entry) {
  if (known.path != entry.path) {
    const std::vector<pdf::FileState> states = pdf::inspectFileStates({known.path});
    if (states.empty() || states.front().state != pdf::FileState::State::Available) {
      db.execute(kMoveFailedFileSql,
                 {entry.path, entry.filename, static_cast<std::int64_t>(entry.sizeBytes),
                  rows::orNull(isoTimestampFromMillis(entry.modifiedAtMs)), known.paperId, entry.sha256});
    }
  }
  return requeueExtraction(db, known.paperId);
}

bool isKnownFile(db::Executor& db, const pdf::PdfInspection& entry) {
  return findKnownFile(db, entry).has_value();
}

enum class WriteOutcome { Imported, Duplicate, Failed };

// The duplicate check and both inserts run under one IMMEDIATE transaction: SQLite's write lock makes the
// check and the write atomic against another import, and a crash can never leave a paper without its file.
// A failing check ends the import (rethrown); a failing write is cleaned up and reported.
// `known` receives the paper a duplicate matched, `failure` the sentence a failed write is reported with.
WriteOutcome writePaperRows(db::Database& db, const pdf::PdfInspection& entry, const std::string& paperId,
                            std::optional<KnownFile>* known, std::string* failure) {
  bool checkFailed = false;
  bool duplicate = false;
  try {
    db.runInTransaction([&](db::Executor& tx) {
      try {
        *known = findKnownFile(tx, entry);
        duplicate = known->has_value();
      } catch (...) {
        checkFailed = true;
        throw;
      }
      if (duplicate) return;
      tx.execute(kInsertPaperSql, {paperId, titleFromFilename(entry.filename)});
      tx.execute(kInsertFileSql,
                 {newRowId(), paperId, entry.path, entry.filename, static_cast<std::int64_t>(entry.sizeBytes),
                  entry.sha256, rows::orNull(isoTimestampFromMillis(entry.modifiedAtMs))});
    });
  } catch (const std::exception& error) {
    if (checkFailed) throw;
    // A failed BEGIN (the lock held past the busy time-out), insert or COMMIT is a failed write; a full
    // disk, a read-only folder, a lock or damage is named, anything else is the general sentence.
    const db::StorageError* storage = db::asStorageError(error);
    *failure = storage != nullptr ? storage->what() : kSaveFailedMessage;
    try {
      db.execute(kDeletePaperSql, {paperId});
    } catch (const std::exception&) {
      // Best effort: the rolled-back transaction has normally left nothing to delete.
    }
    // A row for the same file that appeared meanwhile makes this entry the duplicate it is.
    try {
      *known = findKnownFile(db, entry);
      if (known->has_value()) return WriteOutcome::Duplicate;
    } catch (const std::exception&) {
    }
    return WriteOutcome::Failed;
  }
  return duplicate ? WriteOutcome::Duplicate : WriteOutcome::Imported;
}

}  // namespace

std::optional<std::string> failedPagesText(const std::vector<pdf::FailedPage>& failedPages) {
  if (failedPages.empty()) return std::nullopt;
  std::string text;
  const std::size_t count = std::min(failedPages.size(), kMaxFailedPageLines);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    text += "Page " + std::to_string(failedPages[i].pageNumber) + ": " + failedPages[i].error;
  }
  return text;
}

bool failedOnlyOnTime(const pdf::PageExtraction& extraction) {
  return !extraction.failedPages.empty() &&
         std::all_of(extraction.failedPages.begin(), extraction.failedPages.end(),
                     [](const pdf::FailedPage& page) { return page.overTime; });
}

const char* extractionStatusOf(const pdf::PageExtraction& extraction) {
  if (extraction.requiresOcr) return "ocr_required";
  if (!extraction.failedPages.empty()) return "partial";
  return "ready";
}

void markExtracting(db::Executor& db, const std::string& paperId) {
  db.execute(kMarkExtractingSql, {paperId});
}

void recordExtractionFailure(db::Executor& db, const std::string& paperId, const std::string& reason) {
  db.execute(kRecordExtractionFailureSql, {reason.empty() ? kExtractionFailedMessage : reason, paperId});
}

bool recordFailedExtraction(db::Executor& db, const std::string& paperId, const std::exception& error) {
  if (dynamic_cast<const pdf::PasswordRequired*>(&error) != nullptr) {
    db.execute(kRecordPasswordNeededSql, {std::string(error.what()), paperId});
    return true;
  }
  recordExtractionFailure(db, paperId, extractionFailureReason(error));
  return false;
}

std::string extractionFailureReason(const std::exception& error) {
  if (db::asStorageError(error) != nullptr) return error.what();
  const std::string_view text = error.what();
  // A database failure says nothing the researcher can act on; the core's sentences about the file do.
  if (text.empty() || text.rfind("error returned from database", 0) == 0) return kExtractionFailedMessage;
  return std::string(text);
}

bool requeueExtraction(db::Executor& db, const std::string& paperId) {
  return db.execute(kRequeueExtractionSql, {paperId}).rowsAffected > 0;
}

// A paper of up to kPagesPerTransaction pages is stored in one transaction: it shows either its old pages
// and 'extracting', or the new pages and the final status. A larger one is stored in batches, so that no
// write waits long behind it; until the last batch commits the row says 'extracting', and a crash in between
// leaves it for the resumer, which extracts and stores the paper again from the start.
bool storePaperPages(db::Database& db, const std::string& paperId, const pdf::PageExtraction& extraction) {
  const std::optional<std::string> errorText = failedPagesText(extraction.failedPages);
  bool doiDropped = false;
  const std::vector<pdf::PageText>& pages = extraction.pages;
  std::size_t next = 0;
  do {
    const bool first = next == 0;
    const std::size_t end = std::min(pages.size(), next + kPagesPerTransaction);
    const bool last = end == pages.size();
    db.runInTransaction([&](db::Executor& tx) {
      if (first) {
        if (extraction.metadata.read) {
          const json file = tx.select(kSelectFilenameSql, {paperId});
          const std::string filename = file.empty() ? std::string() : rows::text(file.at(0), "filename");
          doiDropped =
              storePaperMetadata(tx, paperId, decidePaperMetadata(extraction.metadata, filename)).doiDropped;
        }
        tx.execute(kDeletePagesSql, {paperId});
        if (!last) tx.execute(kMarkExtractingSql, {paperId});
      }
      for (std::size_t i = next; i < end; ++i) {
        const pdf::PageText& page = pages[i];
        tx.execute(kInsertPageSql, {newRowId(), paperId, page.pageNumber, page.textContent, page.textHash});
      }
      if (last) {
        tx.execute(kFinishExtractionSql, {extractionStatusOf(extraction), extraction.pageCount,
                                          errorText ? json(*errorText) : json(nullptr),
                                          extraction.requiresOcr ? "required" : "not_required", paperId});
      }
    });
    next = end;
  } while (next < pages.size());
  return doiDropped;
}

namespace {

// At most one extraction running ahead of the pipeline, for the next ready entry that is not already known.
class ExtractionAhead {
 public:
  ExtractionAhead(bool enabled, const pdf::ExtractionOptions& options)
      : enabled_(enabled), options_(options) {}

  void startAfter(db::Executor& db, const std::vector<pdf::PdfInspection>& entries, std::size_t current) {
    if (!enabled_ || result_.valid()) return;
    std::size_t next = current + 1;
    while (next < entries.size() && !entries[next].isReady()) ++next;
    if (next >= entries.size()) return;
    const pdf::PdfInspection& entry = entries[next];
    try {
      if (isKnownFile(db, entry)) return;  // will be skipped as a duplicate; nothing to extract
    } catch (const std::exception&) {
      return;  // the pipeline's own check will meet and report the failure
    }
    index_ = next;
    result_ = std::async(std::launch::async, [path = entry.path, sha256 = entry.sha256, options = options_] {
      return pdf::extractPdfPages(path, sha256, options);
    });
  }

  // True when an extraction was started for `index`; take() then waits for it and hands it over.
  bool has(std::size_t index) const { return result_.valid() && index_ == index; }
  pdf::PageExtraction take() { return result_.get(); }

  // Drops a result prepared for an entry that turned out not to need it (waiting for it to finish).
  void dropIfFor(std::size_t index) {
    if (has(index)) result_ = {};
  }

 private:
  bool enabled_;
  pdf::ExtractionOptions options_;
  std::size_t index_ = 0;
  std::future<pdf::PageExtraction> result_;
};

}  // namespace

pdf::PageExtraction extractPaperPages(db::Database& db, const std::string& paperId,
                                      const pdf::PdfInspection& entry,
                                      const pdf::ExtractionOptions& options) {
  markExtracting(db, paperId);
  pdf::PageExtraction extraction = pdf::extractPdfPages(entry.path, entry.sha256, options);
  storePaperPages(db, paperId, extraction);
  return extraction;
}

ImportSummary importInspectedPdfs(db::Database& db, const std::vector<pdf::PdfInspection>& entries,
                                  const ImportOptions& options) {
  ImportSummary summary;
  ImportProgress progress;
  progress.importId = options.importId;
  progress.filesInspected = entries.size();
  for (const auto& entry : entries) {
    if (entry.isReady()) {
      ++progress.filesTotal;
    } else {
      summary.failed.push_back({entry.path, entry.error});
    }
  }
  const auto report = [&] {
    if (options.progress) options.progress(progress);
  };
  report();

  const pdf::ExtractionOptions extractionOptions{options.limits, options.cancel, options.readMetadata};
  ExtractionAhead ahead(options.extractAhead, extractionOptions);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const pdf::PdfInspection& entry = entries[index];
    if (!entry.isReady()) continue;
    if (isCancelled(options.cancel)) {
      summary.cancelled = true;
      break;
    }
    progress.currentFile = entry.path;
    report();

    const std::string paperId = newRowId();
    std::optional<KnownFile> known;
    std::string failure;
    const WriteOutcome outcome = writePaperRows(db, entry, paperId, &known, &failure);
    if (outcome != WriteOutcome::Imported) {
      ahead.dropIfFor(index);
      if (outcome == WriteOutcome::Duplicate) {
        ++summary.duplicates;
        if (summary.firstPaperId.empty() && known) summary.firstPaperId = known->paperId;
        if (known && options.resumeExtraction) {
          bool retry = known->unfinished;
          if (known->failed) {
            try {
              retry = retryFailedDuplicate(db, *known, entry);
            } catch (const std::exception&) {
              retry = false;  // stays 'failed' with its reason; the drawer offers a retry
            }
          }
          if (retry) options.resumeExtraction(known->paperId);
        }
      } else {
        summary.failed.push_back({entry.path, failure});
      }
      ++progress.filesProcessed;
      continue;
    }
    ++summary.imported;
    ++progress.papersWritten;
    if (summary.firstPaperId.empty()) summary.firstPaperId = paperId;

    try {
      markExtracting(db, paperId);
      pdf::PageExtraction extraction =
          ahead.has(index) ? ahead.take() : pdf::extractPdfPages(entry.path, entry.sha256, extractionOptions);
      ahead.startAfter(db, entries, index);
      if (storePaperPages(db, paperId, extraction)) {
        summary.doiDuplicates.push_back({entry.path,
                                         "The DOI of this PDF belongs to another paper in the Library; "
                                         "it was left empty."});
      }
      summary.indexedPages += static_cast<std::int64_t>(extraction.pages.size());
      progress.pagesIndexed += static_cast<std::int64_t>(extraction.pages.size());
      if (options.retryOverTime && !extraction.requiresOcr && failedOnlyOnTime(extraction)) {
        options.retryOverTime(paperId);
      }
      if (extraction.requiresOcr) ++summary.ocrRequired;
    } catch (const Cancelled&) {
      // The paper whose extraction was cut short goes again; if even that fails, the next start extracts
      // it, as it would after a crash.
      try {
        db.execute(kDeletePaperSql, {paperId});
        --summary.imported;
        --progress.papersWritten;
        if (summary.firstPaperId == paperId) summary.firstPaperId.clear();
      } catch (const std::exception&) {
      }
      summary.cancelled = true;
      break;
    } catch (const std::exception& error) {
      if (recordFailedExtraction(db, paperId, error)) {
        ++summary.passwordNeeded;
      } else {
        ++summary.extractionFailed;
      }
    }
    ++progress.filesProcessed;
  }
  progress.currentFile.clear();
  report();
  return summary;
}

namespace {

// A cancel during the inspection ends the import before anything was written.
template <typename Inspect>
ImportSummary inspectThenImport(db::Database& db, const ImportOptions& options, const Inspect& inspect) {
  std::vector<pdf::PdfInspection> entries;
  try {
    entries = inspect();
  } catch (const Cancelled&) {
    ImportSummary summary;
    summary.cancelled = true;
    return summary;
  }
  return importInspectedPdfs(db, entries, options);
}

}  // namespace

ImportSummary importPdfFiles(db::Database& db, const std::vector<std::string>& paths,
                             const ImportOptions& options) {
  return inspectThenImport(db, options, [&] { return pdf::inspectPdfFiles(paths, options.cancel); });
}

ImportSummary importPdfDirectories(db::Database& db, const std::vector<std::string>& paths,
                                   const ImportOptions& options) {
  return inspectThenImport(db, options, [&] { return pdf::inspectPdfDirectories(paths, options.cancel); });
}

ImportSummary importPdfEntries(db::Database& db, const std::vector<std::string>& paths,
                               const ImportOptions& options) {
  return inspectThenImport(db, options, [&] { return pdf::inspectPdfEntries(paths, options.cancel); });
}

json toJson(const ImportSummary& summary) {
  json failed = json::array();
  for (const auto& failure : summary.failed) {
    failed.push_back({{"status", "failed"}, {"path", failure.path}, {"error", failure.error}});
  }
  json doiDuplicates = json::array();
  for (const auto& duplicate : summary.doiDuplicates) {
    doiDuplicates.push_back({{"path", duplicate.path}, {"message", duplicate.error}});
  }
  return {{"imported", summary.imported},
          {"duplicates", summary.duplicates},
          {"failed", failed},
          {"indexedPages", summary.indexedPages},
          {"extractionFailed", summary.extractionFailed},
          {"ocrRequired", summary.ocrRequired},
          {"passwordNeeded", summary.passwordNeeded},
          {"doiDuplicates", doiDuplicates},
          {"cancelled", summary.cancelled},
          {"firstPaperId", summary.firstPaperId.empty() ? json(nullptr) : json(summary.firstPaperId)}};
}

json toJson(const ImportProgress& progress) {
  return {{"importId", progress.importId},
          {"filesInspected", progress.filesInspected},
          {"filesTotal", progress.filesTotal},
          {"filesProcessed", progress.filesProcessed},
          {"currentFile", progress.currentFile.empty() ? json(nullptr) : json(progress.currentFile)},
          {"papersWritten", progress.papersWritten},
          {"pagesIndexed", progress.pagesIndexed}};
}

}  // namespace quorvel::library
