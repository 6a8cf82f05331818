// The import pipeline: inspected PDFs become papers with one file row each, skipped when the Library already
// holds their digest or path, then every page's text is extracted and stored (the triggers index it).
// Files are inspected and extracted on a pool of threads, a bounded number ahead; one writer finishes them
// strictly one after another, in the order they were listed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/extraction.h"
#include "pdf/inspection.h"

namespace quorvel::library {

struct ImportFailure {
  std::string path;
  std::string error;
};

struct ImportSummary {
  std::int64_t imported = 0;
  std::int64_t duplicates = 0;
  // Inspection failures first, in the core's order, then failed writes in processing order.
  std::vector<ImportFailure> failed;
  std::int64_t indexedPages = 0;
  std::int64_t extractionFailed = 0;
  std::int64_t ocrRequired = 0;
  // Imported PDFs that open only with a password: recorded as protected, with no page text stored.
  std::int64_t passwordNeeded = 0;
  // Papers kept without the DOI their PDF names, because another paper of the Library already has it (the
  // same article imported before as a different file).
  std::vector<ImportFailure> doiDuplicates;
  // The import was cancelled: the counters say what was done before, and the paper being extracted when the
  // cancel came was removed again.
  bool cancelled = false;
  // The paper of the first file the import got to, written now or already in the Library; empty when no file
  // was ready. A file opened from the desktop shows this paper in the reader.
  std::string firstPaperId;
};

// Where a running import stands; reported at the start, before each file (after the paper before it was
// written) and once at the end. Files are inspected as the import goes: a file counts as inspected, and a
// file whose inspection failed leaves the total, when the writer gets to it.
struct ImportProgress {
  std::size_t filesInspected = 0;  // records inspected so far, failed ones included
  std::size_t filesTotal = 0;      // files the pipeline works through: listed, less failed inspections
  std::size_t filesProcessed = 0;  // ready records finished so far
  std::string currentFile;         // path of the file being worked on; empty before the first and at the end
  std::int64_t papersWritten = 0;
  std::int64_t pagesIndexed = 0;
  std::string importId;  // the caller's name for this import (for cancelling it); may be empty
};

using ImportProgressCallback = std::function<void(const ImportProgress&)>;

// Processor time the import's threads spent per stage, in nanoseconds (for the benchmark).
struct ImportStageTimes {
  std::atomic<std::int64_t> inspect{0};  // reading and hashing the files
  std::atomic<std::int64_t> extract{0};  // parsing, page text and metadata sources
  // The duplicate check, the paper's rows, its metadata and first kPagesPerTransaction pages with their
  // index, and the commit: one transaction.
  std::atomic<std::int64_t> write{0};
  std::atomic<std::int64_t> store{0};  // the further transactions of a longer paper
};

struct ImportOptions {
  // Inspects and extracts files on `workers` threads ahead of the writer (up to 1,024 files or 256 MiB of
  // page text ahead). Results and the order of every database write are the same either way;
  // only the wall time differs.
  bool extractAhead = true;
  // 0: QUORVEL_IMPORT_WORKERS when set, else as many as the processors this process may run on.
  std::size_t workers = 0;
  ImportStageTimes* stageTimes = nullptr;
  ImportProgressCallback progress;
  std::string importId;  // passed through to every progress report
  // Checked before each file and throughout inspection and extraction. When set, the import stops within
  // moments: papers already finished stay, the one being extracted is removed, and the summary says so.
  const CancelFlag* cancel = nullptr;
  pdf::ExtractionLimits limits;
  // Reads each paper's title, authors, year, venue, DOI and abstract from its PDF while extracting its text.
  // Off only to measure what the reading costs.
  bool readMetadata = true;
  // Called for a duplicate whose earlier extraction never finished ('pending' or 'extracting') or failed
  // (made 'pending' again first, and moved to the new path when its recorded path holds no file), so that
  // it is extracted again in the background.
  std::function<void(const std::string& paperId)> resumeExtraction;
  // Called for a paper stored 'partial' whose every failed page ran out of its own time budget, so that it
  // can be extracted once more when this work is over.
  std::function<void(const std::string& paperId)> retryOverTime;
};

// The three entry points differ only in how paths become inspected entries (chosen files, folders, drops).
// A failure of the inspection itself, of a duplicate check or of recording an extraction failure ends the
// import by throwing; rows written for earlier entries stay.
ImportSummary importPdfFiles(db::Database& db, const std::vector<std::string>& paths,
                             const ImportOptions& options = {});
ImportSummary importPdfDirectories(db::Database& db, const std::vector<std::string>& paths,
                                   const ImportOptions& options = {});
ImportSummary importPdfEntries(db::Database& db, const std::vector<std::string>& paths,
                               const ImportOptions& options = {});

ImportSummary importInspectedPdfs(db::Database& db, const std::vector<pdf::PdfInspection>& entries,
                                  const ImportOptions& options = {});

// Extracts one imported file and replaces the paper's pages and extraction columns in one transaction.
// Throws (BareError) when the core or a statement fails; the caller records the failure on the file row.
// Throws Cancelled, leaving the row 'extracting', when `options.cancel` is set.
pdf::PageExtraction extractPaperPages(db::Database& db, const std::string& paperId,
                                      const pdf::PdfInspection& entry,
                                      const pdf::ExtractionOptions& options = {});

// The file row's way through an extraction: 'extracting' when it starts, and 'failed' with its reason when
// the core or a statement fails (an empty reason stores "PDF text extraction failed.").
void markExtracting(db::Executor& db, const std::string& paperId);
void recordExtractionFailure(db::Executor& db, const std::string& paperId, const std::string& reason = {});
// Records the failure `error` of an extraction: a document that needs a password (pdf::PasswordRequired)
// marks the file row password_protected, any other failure is stored with extractionFailureReason. Returns
// true for the former.
bool recordFailedExtraction(db::Executor& db, const std::string& paperId, const std::exception& error);

// The reason stored for a failed extraction: the core's message about the file ("Unable to access file:
// ...", "Unable to parse PDF: ...", the changed-file message), the sentence of a storage failure (a full
// disk, db/storage_errors.h), or "PDF text extraction failed." for any other database failure or an empty
// message.
std::string extractionFailureReason(const std::exception& error);

// Makes a 'failed' or 'partial' paper 'pending' again (reason cleared) so that the background extraction
// takes it up; false, with nothing changed, for a paper in any other state, without a file row, or whose PDF
// needs a password (extracting it again cannot read more).
bool requeueExtraction(db::Executor& db, const std::string& paperId);

// Whether some pages failed and every one of them only ran out of its own time budget.
bool failedOnlyOnTime(const pdf::PageExtraction& extraction);

// 'ocr_required', 'partial' or 'ready', as stored for a finished extraction.
const char* extractionStatusOf(const pdf::PageExtraction& extraction);

// The most pages stored in one transaction; a larger paper is stored in several.
inline constexpr std::size_t kPagesPerTransaction = 500;

// Replaces the paper's page rows with the extraction's pages and records its status, page count, error text
// and OCR verdict on the file row: in one transaction up to kPagesPerTransaction pages, else in batches of
// that size with the row 'extracting' until the last one commits. The step behind extractPaperPages once
// the core has answered. When the extraction read the metadata sources, the paper's bibliographic fields
// are decided and written in the first transaction, before its pages, so the index holds the final title.
// Returns true when the paper's DOI was left empty because another paper has it.
bool storePaperPages(db::Database& db, const std::string& paperId, const pdf::PageExtraction& extraction);

// The most failed pages an extraction error names.
inline constexpr std::size_t kMaxFailedPageLines = 10;
// "Page 3: <error>" lines for the first kMaxFailedPageLines failed pages, in the order given; none when
// no page failed.
std::optional<std::string> failedPagesText(const std::vector<pdf::FailedPage>& failedPages);

nlohmann::json toJson(const ImportSummary& summary);
nlohmann::json toJson(const ImportProgress& progress);

}  // namespace quorvel::library
