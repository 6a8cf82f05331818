// Text recognition in the background: papers wait in a queue and are recognised one page per job, each job
// handed to the caller's worker queue, so other work of that queue takes turns with recognition between
// pages. At most `parallelPages` jobs are out at once. Each page is turned upright and read with the models
// of its script by the recognition helper process (pdf/recognition/process.h), which keeps its engines
// between pages and is ended once no page has been asked for during kOcrEngineIdleRelease, taking every
// byte recognition used with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/page_ocr.h"
#include "pdf/recognition/process.h"

namespace quorvel::library {

// How long the recognition helper and its engines (up to a few hundred MB each) outlive the last page read.
inline constexpr std::chrono::milliseconds kOcrEngineIdleRelease{60'000};

struct OcrProgress {
  std::string paperId;
  int pageNumber = 0;  // the page just recognised; 0 when the paper starts or ends
  int pagesDone = 0;
  int pagesTotal = 0;
  std::string ocrStatus;  // 'running' while pages are read, then 'complete' or 'failed'
  std::string error;      // why it failed, when it did
};

nlohmann::json toJson(const OcrProgress& progress);

class OcrQueue {
 public:
  // Runs a job on some worker thread; the job is told when its queue stopped before running it.
  using Submit = std::function<void(std::function<void(bool cancelled)>)>;
  using ProgressCallback = std::function<void(const OcrProgress&)>;

  // `stop` ends the work in moments (the program's shutdown), leaving unfinished papers 'pending' for the
  // next start. `recognizer` is the helper program's path; a paper fails with a message naming it when it
  // is missing. `progress` is called on the worker threads.
  OcrQueue(db::Database& db, const CancelFlag& stop, std::filesystem::path recognizer,
           ProgressCallback progress, const pdf::PageOcrLimits& limits = {});
  ~OcrQueue();  // closes
  OcrQueue(const OcrQueue&) = delete;
  OcrQueue& operator=(const OcrQueue&) = delete;

  // Where jobs run; papers queued before this wait for it. Call once.
  void start(Submit submit, std::size_t parallelPages);

  // Claims every paper that needs recognition ('required') and queues every 'pending' one: at start (which
  // resumes what a crash interrupted) and after imports. Returns how many were queued anew. Throws on a
  // database error.
  std::size_t queueAwaitingPapers();
  // Queues one paper whose row says 'pending'; ignored when it is already queued or being recognised.
  void enqueue(const std::string& paperId);

  // Stops the recognition of `paperId` (every paper when empty): a queued one at once, a running one after
  // its pages in progress stop. Each becomes 'failed' with kOcrCancelledMessage, so it can be retried.
  // Returns whether one was queued or running.
  bool cancel(const std::optional<std::string>& paperId);

  // Blocks until nothing is queued or running, or (after a stop) until no job is out. For tests and
  // benchmarks.
  void waitUntilIdle();

  // Takes no more work and waits for the jobs that are running; jobs still queued then return at once.
  // Idempotent.
  void close();

  // The engines the running helper holds, as it last reported (0 when none runs), and its process (for
  // tests); the idle time after which the helper is ended.
  std::size_t loadedEngines() const;
  std::optional<pid_t> recognizerProcess() const;
  void setEngineIdleRelease(std::chrono::milliseconds idle);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread reaper_;  // ends the idle helper; ends with close()
};

}  // namespace quorvel::library
