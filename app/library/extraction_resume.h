// Extraction that an earlier run never finished (the program stopped between writing a paper and storing its
// pages, or during the extraction) is done again in the background: one paper at a time, on a thread of its
// own, each reported when it ends. Without this a crash would leave a paper unindexed for good.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/extraction.h"

namespace quorvel::library {

struct ResumedExtraction {
  std::string paperId;
  std::string extractionStatus;  // as stored: 'ready', 'partial', 'ocr_required' or 'failed'
  std::size_t remaining = 0;     // papers still queued after this one
};

class ExtractionResumer {
 public:
  using ProgressCallback = std::function<void(const ResumedExtraction&)>;

  // `stop` ends the work in moments (the program's shutdown); `progress` is called on the resumer's thread.
  ExtractionResumer(db::Database& db, const CancelFlag& stop, ProgressCallback progress,
                    const pdf::ExtractionLimits& limits = {});
  ~ExtractionResumer();
  ExtractionResumer(const ExtractionResumer&) = delete;
  ExtractionResumer& operator=(const ExtractionResumer&) = delete;

  // Queues every paper whose file row is 'pending' or 'extracting'; call once at start, before any import
  // runs, so that no import's own paper is taken. Returns how many were queued. Throws on a database error.
  std::size_t resumeInterrupted();

  // Queues one paper; ignored when it is already queued or being extracted. A paper whose row no longer
  // says 'pending' or 'extracting' when its turn comes is skipped.
  void enqueue(const std::string& paperId);

  // Blocks until the queue is empty and no paper is being extracted (for tests).
  void waitUntilIdle();

  // Stops taking papers and waits for the thread (the one being extracted ends in moments once `stop` is
  // set). Idempotent; the destructor calls it.
  void close();

 private:
  void run();
  void resume(const std::string& paperId, std::size_t remaining);

  db::Database& db_;
  const CancelFlag& stop_;
  ProgressCallback progress_;
  pdf::ExtractionLimits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::set<std::string> pending_;  // queued or being extracted
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace quorvel::library
