// The resumer's queue and its one thread. Each paper goes through the same steps as in an import: the row
// says 'extracting', the core extracts (verifying the digest first), and pages and status are stored in one
// transaction, or the row says 'failed'. A stop leaves the row 'extracting' for the next start.
#include "app/library/extraction_resume.h"

#include "app/library/import_pipeline.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kUnfinishedPapersSql = R"sql(
SELECT paper_id FROM paper_files WHERE extraction_status IN ('pending', 'extracting') ORDER BY imported_at, id
)sql";

constexpr const char* kUnfinishedFileSql = R"sql(
SELECT path, sha256 FROM paper_files
WHERE paper_id = $1 AND extraction_status IN ('pending', 'extracting')
LIMIT 1
)sql";

}  // namespace

ExtractionResumer::ExtractionResumer(db::Database& db, const CancelFlag& stop, ProgressCallback progress,
                                     const pdf::ExtractionLimits& limits)
    : db_(db), stop_(stop), progress_(std::move(progress)), limits_(limits) {
  thread_ = std::thread([this] { run(); });
}

ExtractionResumer::~ExtractionResumer() {
  close();
}

void ExtractionResumer::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  idle_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t ExtractionResumer::resumeInterrupted() {
  const json rows = db_.select(kUnfinishedPapersSql);
  for (const json& row : rows) enqueue(row.at("paper_id").get<std::string>());
  return rows.size();
}

void ExtractionResumer::enqueue(const std::string& paperId) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || !pending_.insert(paperId).second) return;
    queue_.push_back(paperId);
  }
  wake_.notify_one();
}

void ExtractionResumer::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() || closing_; });
}

void ExtractionResumer::run() {
  for (;;) {
    std::string paperId;
    std::size_t remaining = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      paperId = queue_.front();
      queue_.pop_front();
      remaining = queue_.size();
    }
    resume(paperId, remaining);
    {
      std::lock_guard lock(mutex_);
      pending_.erase(paperId);
    }
    idle_.notify_all();
  }
}

void ExtractionResumer::resume(const std::string& paperId, std::size_t remaining) {
  if (stop_.isCancelled()) return;
  ResumedExtraction report{paperId, "failed", remaining};
  try {
    const json rows = db_.select(kUnfinishedFileSql, {paperId});
    if (rows.empty()) return;  // finished or removed meanwhile
    const json& row = rows.at(0);
    markExtracting(db_, paperId);
    try {
      const pdf::PageExtraction extraction = pdf::extractPdfPages(
          row.value("path", std::string()),
          row.at("sha256").is_string() ? row["sha256"].get<std::string>() : std::string(),
          pdf::ExtractionOptions{limits_, &stop_});
      storePaperPages(db_, paperId, extraction);
      report.extractionStatus = extractionStatusOf(extraction);
    } catch (const Cancelled&) {
      return;  // still 'extracting': the next start takes it up again
    } catch (const std::exception& error) {
      recordFailedExtraction(db_, paperId, error);
    }
  } catch (const std::exception&) {
    return;  // the database refused even the bookkeeping; the row keeps its status for the next start
  }
  if (progress_) progress_(report);
}

}  // namespace quorvel::library
