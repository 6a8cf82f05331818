// The import pipeline's statements and its order of work. Two groups of writes are atomic: a paper with its
// file row, and a paper's page set with its extraction columns, so a crash at any moment leaves either
// nothing or a whole unit behind. Everything else runs statement by statement.
#include "app/library/import_pipeline.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/metadata/filename_title.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "db/storage_errors.h"
#include "pdf/file_access.h"
#include "pdf/folder_scan.h"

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
// `more`, when given, writes the rest of the paper in the same transaction; when it fails, the transaction
// is rolled back and `*moreFailed` set, and nothing is reported or cleaned up: the caller writes the paper
// again without it.
WriteOutcome writePaperRows(db::Database& db, const pdf::PdfInspection& entry, const std::string& paperId,
                            std::optional<KnownFile>* known, std::string* failure,
                            const std::function<void(db::Executor&)>& more = {}, bool* moreFailed = nullptr) {
  bool checkFailed = false;
  bool duplicate = false;
  bool inMore = false;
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
      if (!more) return;
      inMore = true;
      more(tx);
      inMore = false;
    });
  } catch (const std::exception& error) {
    if (checkFailed) throw;
    if (inMore && moreFailed != nullptr) {
      *moreFailed = true;
      return WriteOutcome::Failed;
    }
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
namespace {

// One transaction's share of storePaperPages: the pages from `next`, at most kPagesPerTransaction of them;
// the first share also decides the metadata and removes the old pages, the last records the status.
// Returns where the next share starts (the page count when this was the last).
std::size_t storePageShare(db::Executor& tx, const std::string& paperId,
                           const pdf::PageExtraction& extraction, std::size_t next, bool* doiDropped) {
  const std::vector<pdf::PageText>& pages = extraction.pages;
  const bool first = next == 0;
  const std::size_t end = std::min(pages.size(), next + kPagesPerTransaction);
  const bool last = end == pages.size();
  if (first) {
    if (extraction.metadata.read) {
      const json file = tx.select(kSelectFilenameSql, {paperId});
      const std::string filename = file.empty() ? std::string() : rows::text(file.at(0), "filename");
      *doiDropped =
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
    const std::optional<std::string> errorText = failedPagesText(extraction.failedPages);
    tx.execute(kFinishExtractionSql, {extractionStatusOf(extraction), extraction.pageCount,
                                      errorText ? json(*errorText) : json(nullptr),
                                      extraction.requiresOcr ? "required" : "not_required", paperId});
  }
  return end;
}

// The shares after the first, each in its own transaction.
void storeRemainingPages(db::Database& db, const std::string& paperId, const pdf::PageExtraction& extraction,
                         std::size_t next, bool* doiDropped) {
  while (next < extraction.pages.size()) {
    db.runInTransaction(
        [&](db::Executor& tx) { next = storePageShare(tx, paperId, extraction, next, doiDropped); });
  }
}

}  // namespace

bool storePaperPages(db::Database& db, const std::string& paperId, const pdf::PageExtraction& extraction) {
  bool doiDropped = false;
  std::size_t next = 0;
  db.runInTransaction(
      [&](db::Executor& tx) { next = storePageShare(tx, paperId, extraction, 0, &doiDropped); });
  storeRemainingPages(db, paperId, extraction, next, &doiDropped);
  return doiDropped;
}

pdf::PageExtraction extractPaperPages(db::Database& db, const std::string& paperId,
                                      const pdf::PdfInspection& entry,
                                      const pdf::ExtractionOptions& options) {
  markExtracting(db, paperId);
  pdf::PageExtraction extraction = pdf::extractPdfPages(entry.path, entry.sha256, options);
  storePaperPages(db, paperId, extraction);
  return extraction;
}

namespace {

// A file to import: inspected already, or a path the import inspects itself.
struct ImportItem {
  std::optional<pdf::PdfInspection> entry;
  std::string path;
};

std::int64_t threadCpuNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Adds the calling thread's processor time since construction to `total`, when there is one.
class StageClock {
 public:
  explicit StageClock(std::atomic<std::int64_t>* total)
      : total_(total), start_(total ? threadCpuNanos() : 0) {}
  ~StageClock() {
    if (total_ != nullptr) total_->fetch_add(threadCpuNanos() - start_, std::memory_order_relaxed);
  }
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

 private:
  std::atomic<std::int64_t>* total_;
  std::int64_t start_;
};

std::atomic<std::int64_t>* stage(ImportStageTimes* times,
                                 std::atomic<std::int64_t> ImportStageTimes::*member) {
  return times == nullptr ? nullptr : &(times->*member);
}

// What is prepared of one file for the writer: its inspection, then its extraction. A worker fills the
// fields of each phase before it raises the phase's flag under the import's lock; the writer reads them only
// after seeing the flag.
struct Prepared {
  pdf::PdfInspection entry;
  std::optional<pdf::InspectedPdf> held;  // the inspected file, held open until it is extracted
  bool cancelled = false;                 // the inspection stopped for the cancel
  std::exception_ptr fatal;               // a failure no record can carry: it ends the import
  bool skipped = false;                   // the Library held the file when it was looked up: not extracted
  std::optional<pdf::PageExtraction> extraction;
  std::exception_ptr error;  // the extraction's failure, Cancelled included
  bool inspected = false;
  bool finished = false;
  std::size_t heldText = 0;  // counted against the window while the file waits for the writer
};

void inspectItem(const ImportItem& item, Prepared& prepared, const pdf::ExtractionOptions& options,
                 ImportStageTimes* times) {
  if (item.entry) {
    prepared.entry = *item.entry;
    return;
  }
  StageClock clock(stage(times, &ImportStageTimes::inspect));
  try {
    prepared.held.emplace(item.path, options.limits.inMemoryLimit, options.cancel);
    prepared.entry = pdf::PdfInspection::ready(prepared.held->info());
  } catch (const Cancelled&) {
    prepared.cancelled = true;
  } catch (const BareError& error) {
    prepared.entry = pdf::PdfInspection::failed(item.path, error.what());
  } catch (...) {
    prepared.fatal = std::current_exception();
  }
}

void extractItem(Prepared& prepared, const pdf::ExtractionOptions& options, ImportStageTimes* times) {
  StageClock clock(stage(times, &ImportStageTimes::extract));
  try {
    if (prepared.held) {
      prepared.extraction = prepared.held->extract(options);
    } else {
      prepared.extraction = pdf::extractPdfPages(prepared.entry.path, prepared.entry.sha256, options);
    }
  } catch (...) {
    prepared.error = std::current_exception();
  }
  prepared.held.reset();
}

// The processors this process may run on: its affinity, which `taskset` or a container narrows.
std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t workerCount(const ImportOptions& options, std::size_t files) {
  if (!options.extractAhead) return 0;
  std::size_t workers = options.workers;
  if (workers == 0) {
    if (const char* setting = std::getenv("QUORVEL_IMPORT_WORKERS"); setting != nullptr && *setting != '\0') {
      workers = static_cast<std::size_t>(std::strtoul(setting, nullptr, 10));
    }
  }
  if (workers == 0) workers = usableProcessors();
  return std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(1, files));
}

// How far the workers may run ahead of the writer: a file waiting for the writer holds its page text only
// (its bytes go once extracted), so the window is wide, that one long file the writer waits for does not
// leave the other workers idle, and bounded by the text it holds. The writer's own file is always taken.
constexpr std::size_t kWindowFiles = 1024;
constexpr std::size_t kWindowText = std::size_t{256} << 20;

std::size_t textBytes(const pdf::PageExtraction& extraction) {
  std::size_t bytes = 0;
  for (const pdf::PageText& page : extraction.pages) {
    bytes += page.textContent.size() + page.textHash.size() + (page.mend ? page.mend->original.size() : 0);
  }
  return bytes;
}

// Inspects and extracts the listed files on a pool of threads, at most a window of files ahead of the
// writer, so that no more than that many files' bytes and pages are held at once. Without threads the writer
// prepares each file itself when it gets to it.
class PreparedFiles {
 public:
  PreparedFiles(db::Database& db, const std::vector<ImportItem>& items, const pdf::ExtractionOptions& options,
                std::size_t workers, ImportStageTimes* times)
      : db_(db), items_(items), options_(options), times_(times), slots_(items.size()), heldText_(0) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  ~PreparedFiles() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;

  // The file at `index` once inspected; the writer takes the files in order.
  Prepared& inspected(std::size_t index) {
    Prepared& prepared = slots_[index];
    if (threads_.empty()) {
      inspectItem(items_[index], prepared, options_, times_);
      return prepared;
    }
    {
      std::unique_lock lock(mutex_);
      writing_ = index;
      changed_.notify_all();
      changed_.wait(lock, [&] { return prepared.inspected; });
    }
    return prepared;
  }

  // The same file once extracted (or found known and left for the writer).
  Prepared& finished(std::size_t index) {
    Prepared& prepared = slots_[index];
    if (threads_.empty()) {
      extractItem(prepared, options_, times_);
      return prepared;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return prepared.finished; });
    return prepared;
  }

  // The writer is done with the file: its bytes and pages go.
  void release(std::size_t index) {
    if (!threads_.empty()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return slots_[index].finished; });
      heldText_ -= slots_[index].heldText;
    }
    slots_[index] = Prepared{};
    changed_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return closed_ || isCancelled(options_.cancel) || next_ >= items_.size() ||
                 (next_ < writing_ + kWindowFiles && (heldText_ < kWindowText || next_ <= writing_));
        });
        if (closed_ || isCancelled(options_.cancel) || next_ >= items_.size()) return;
        index = next_++;
      }
      Prepared& prepared = slots_[index];
      inspectItem(items_[index], prepared, options_, times_);
      const bool extract = prepared.entry.isReady() && !prepared.cancelled && !prepared.fatal;
      if (extract) {
        try {
          prepared.skipped = isKnownFile(db_, prepared.entry);
        } catch (const std::exception&) {
          // The writer's own check meets the failure and reports it.
        }
      }
      raise(prepared.inspected);
      if (extract && !prepared.skipped) extractItem(prepared, options_, times_);
      {
        std::lock_guard lock(mutex_);
        if (prepared.extraction) prepared.heldText = textBytes(*prepared.extraction);
        heldText_ += prepared.heldText;
        prepared.finished = true;
      }
      changed_.notify_all();
    }
  }

  void raise(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }

  db::Database& db_;
  const std::vector<ImportItem>& items_;
  const pdf::ExtractionOptions& options_;
  ImportStageTimes* times_;
  std::vector<Prepared> slots_;
  std::size_t heldText_;  // page text of the files extracted and not yet released
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next file a worker takes
  std::size_t writing_ = 0;  // the file the writer waits for or writes
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// The writer: one file after another in the listed order, each paper written in its own transactions, so
// the summary and the progress reports say exactly what the database holds.
ImportSummary runImport(db::Database& db, const std::vector<ImportItem>& items,
                        std::vector<ImportFailure> scanFailures, const ImportOptions& options) {
  ImportSummary summary;
  std::vector<ImportFailure> inspectionFailures = std::move(scanFailures);
  std::vector<ImportFailure> writeFailures;
  ImportProgress progress;
  progress.importId = options.importId;
  progress.filesInspected = inspectionFailures.size();
  for (const ImportItem& item : items) {
    if (!item.entry) {
      ++progress.filesTotal;  // until its inspection says otherwise
      continue;
    }
    ++progress.filesInspected;
    if (item.entry->isReady()) ++progress.filesTotal;
  }
  const auto report = [&] {
    if (options.progress) options.progress(progress);
  };
  const auto finish = [&] {
    progress.currentFile.clear();
    report();
    summary.failed = std::move(inspectionFailures);
    summary.failed.insert(summary.failed.end(), std::make_move_iterator(writeFailures.begin()),
                          std::make_move_iterator(writeFailures.end()));
    return std::move(summary);
  };
  if (isCancelled(options.cancel)) {
    summary.cancelled = true;
    return finish();
  }
  report();

  // The workers stop with the import's cancel, and also when the writer ends early for a failure.
  CancelFlag stop(options.cancel);
  struct StopOnExit {
    CancelFlag& flag;
    ~StopOnExit() { flag.cancel(); }
  };
  const pdf::ExtractionOptions extractionOptions{options.limits, &stop, options.readMetadata};
  ImportStageTimes* times = options.stageTimes;
  std::optional<PreparedFiles> prepared;
  prepared.emplace(db, items, extractionOptions, workerCount(options, items.size()), times);
  StopOnExit stopOnExit{stop};  // declared after the pool: the flag is raised before the threads are joined

  for (std::size_t index = 0; index < items.size(); ++index) {
    if (isCancelled(options.cancel)) {
      summary.cancelled = true;
      break;
    }
    Prepared& file = prepared->inspected(index);
    if (file.fatal) std::rethrow_exception(file.fatal);
    if (file.cancelled) {
      summary.cancelled = true;
      break;
    }
    const pdf::PdfInspection& entry = file.entry;
    if (!items[index].entry) ++progress.filesInspected;
    if (!entry.isReady()) {
      if (!items[index].entry) --progress.filesTotal;
      inspectionFailures.push_back({entry.path, entry.error});
      prepared->release(index);
      continue;
    }
    progress.currentFile = entry.path;
    report();

    // The extraction first: the paper's rows and its pages (its first kPagesPerTransaction of them) then go
    // in one transaction, with one commit.
    Prepared& done = prepared->finished(index);
    if (isCancelled(options.cancel)) {
      summary.cancelled = true;  // nothing more is written once the cancel came
      break;
    }
    if (done.skipped) {
      // Looked up while the Library held the same file: most likely a duplicate, else extracted now.
      std::optional<KnownFile> stillKnown;
      try {
        stillKnown = findKnownFile(db, entry);
      } catch (const std::exception&) {
      }
      if (!stillKnown) extractItem(done, extractionOptions, times);
    }
    if (done.error) {
      try {
        std::rethrow_exception(done.error);
      } catch (const Cancelled&) {
        summary.cancelled = true;
        break;
      } catch (const std::exception&) {
      }
    }

    const std::string paperId = newRowId();
    std::optional<KnownFile> known;
    std::string failure;
    WriteOutcome outcome = WriteOutcome::Failed;
    bool doiDropped = false;
    bool passwordNeeded = false;
    std::size_t nextPage = 0;
    bool combinedFailed = false;
    const bool extracted = done.extraction.has_value() || done.error != nullptr;
    {
      StageClock clock(stage(times, &ImportStageTimes::write));
      const auto rest = [&](db::Executor& tx) {
        if (done.extraction) {
          nextPage = storePageShare(tx, paperId, *done.extraction, 0, &doiDropped);
        } else {
          std::rethrow_exception(done.error);
        }
      };
      const auto restOnFailure = [&](db::Executor& tx) {
        try {
          std::rethrow_exception(done.error);
        } catch (const std::exception& error) {
          passwordNeeded = recordFailedExtraction(tx, paperId, error);
        }
      };
      if (extracted) {
        outcome = writePaperRows(db, entry, paperId, &known, &failure,
                                 done.extraction ? std::function<void(db::Executor&)>(rest) : restOnFailure,
                                 &combinedFailed);
      }
      if (!extracted || combinedFailed) outcome = writePaperRows(db, entry, paperId, &known, &failure);
    }
    if (outcome != WriteOutcome::Imported) {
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
        writeFailures.push_back({entry.path, failure});
      }
      prepared->release(index);
      ++progress.filesProcessed;
      continue;
    }
    ++summary.imported;
    ++progress.papersWritten;
    if (summary.firstPaperId.empty()) summary.firstPaperId = paperId;

    try {
      if (!extracted) {
        // The Library held the file a moment ago but no longer does: extracted now, stored on its own.
        extractItem(done, extractionOptions, times);
        combinedFailed = true;
      }
      if (done.error) {
        if (combinedFailed) std::rethrow_exception(done.error);
        if (passwordNeeded) {
          ++summary.passwordNeeded;
        } else {
          ++summary.extractionFailed;
        }
      } else {
        const pdf::PageExtraction& extraction = *done.extraction;
        {
          StageClock clock(stage(times, &ImportStageTimes::store));
          if (combinedFailed) {
            markExtracting(db, paperId);
            doiDropped = storePaperPages(db, paperId, extraction);
          } else {
            storeRemainingPages(db, paperId, extraction, nextPage, &doiDropped);
          }
        }
        if (doiDropped) {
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
      }
    } catch (const Cancelled&) {
      try {
        db.execute(kDeletePaperSql, {paperId});
        --summary.imported;
        --progress.papersWritten;
        if (summary.firstPaperId == paperId) summary.firstPaperId.clear();
      } catch (const std::exception&) {
        // Left 'pending': the next start extracts it, as it would after a crash.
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
    prepared->release(index);
    ++progress.filesProcessed;
  }
  stop.cancel();
  prepared.reset();
  return finish();
}

std::vector<ImportItem> pathItems(const std::vector<std::string>& paths) {
  std::vector<ImportItem> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) items.push_back({std::nullopt, path});
  return items;
}

ImportSummary importCandidates(db::Database& db, const std::vector<std::string>& paths,
                               const ImportOptions& options) {
  pdf::PdfCandidates candidates = pdf::collectPdfCandidates(paths);
  std::vector<ImportFailure> scanFailures;
  for (const pdf::PdfInspection& failure : candidates.scanFailures) {
    scanFailures.push_back({failure.path, failure.error});
  }
  return runImport(db, pathItems(candidates.paths), std::move(scanFailures), options);
}

}  // namespace

ImportSummary importInspectedPdfs(db::Database& db, const std::vector<pdf::PdfInspection>& entries,
                                  const ImportOptions& options) {
  std::vector<ImportItem> items;
  std::vector<ImportFailure> failures;
  items.reserve(entries.size());
  for (const pdf::PdfInspection& entry : entries) {
    if (entry.isReady()) {
      items.push_back({entry, {}});
    } else {
      failures.push_back({entry.path, entry.error});
    }
  }
  ImportSummary summary = runImport(db, items, std::move(failures), options);
  return summary;
}

ImportSummary importPdfFiles(db::Database& db, const std::vector<std::string>& paths,
                             const ImportOptions& options) {
  return runImport(db, pathItems(paths), {}, options);
}

ImportSummary importPdfDirectories(db::Database& db, const std::vector<std::string>& paths,
                                   const ImportOptions& options) {
  return importCandidates(db, paths, options);
}

ImportSummary importPdfEntries(db::Database& db, const std::vector<std::string>& paths,
                               const ImportOptions& options) {
  return importCandidates(db, paths, options);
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
