// The queue's state lives behind a shared pointer that every submitted job holds, so a job the worker queue
// runs late (after close) finds a closed state rather than freed memory. Pages are handed out in order to
// whichever jobs run, the first paper's before the next paper's; a further paper is taken up only when no
// paper being read has a page left to hand out, so that papers of one or two pages still keep every job busy,
// with at most as many papers open as jobs. The job that finishes a paper's last page stores its pages in one
// transaction.
#include "app/recognition/ocr_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "app/recognition/paper_ocr.h"
#include "common/freed_memory.h"
#include "db/settings.h"

namespace quorvel::library {

namespace {

// The paper being recognised. Fields are guarded by the queue's mutex, except `pdf`, `plan` and
// `languages`, which are written once before `prepared` is set and only read afterwards.
struct ActivePaper {
  explicit ActivePaper(std::string id, const CancelFlag& stop) : paperId(std::move(id)), cancel(&stop) {}

  std::string paperId;
  CancelFlag cancel;  // set by cancel(), or through its parent when the program stops
  bool prepared = false;
  OcrPlan plan;
  std::vector<std::string> languages;
  std::unique_ptr<pdf::SealedPdf> pdf;  // the verified bytes, shared with the helper
  std::size_t next = 0;                 // index into plan.pages of the next page to hand out
  int reading = 0;                      // pages being recognised right now
  bool stopped = false;                 // cancelled: no page is handed out any more
  RecognizedPages result;
};

}  // namespace

struct OcrQueue::State {
  State(db::Database& db, const CancelFlag& stop, std::filesystem::path recognizerProgram,
        ProgressCallback progress, const pdf::PageOcrLimits& limits)
      : db(db),
        stop(stop),
        progress(std::move(progress)),
        limits(limits),
        recognizer(std::move(recognizerProgram)) {}

  db::Database& db;
  const CancelFlag& stop;
  ProgressCallback progress;
  pdf::PageOcrLimits limits;

  std::mutex mutex;
  std::condition_variable changed;
  Submit submit;
  std::size_t parallel = 1;
  std::deque<std::string> waiting;
  std::set<std::string> known;                       // waiting or active
  std::vector<std::shared_ptr<ActivePaper>> active;  // in the order they were taken up
  std::size_t queuedJobs = 0;                        // submitted, not yet started
  std::size_t runningJobs = 0;                       // inside a job now
  std::uint64_t reaperNews = 0;  // counts up when a page has been read or the idle time changed
  bool closing = false;

  // The helper that reads the pages; the reaper ends it once it has been idle for `engineIdleRelease`.
  pdf::RecognitionProcess recognizer;
  std::chrono::milliseconds engineIdleRelease{kOcrEngineIdleRelease};

  // Caller holds the mutex. A paper being prepared has no pages to hand out yet.
  static bool hasPages(const ActivePaper& paper) {
    return paper.prepared && !paper.stopped && paper.next < paper.plan.pages.size();
  }
  const std::shared_ptr<ActivePaper>* withPages() const {
    for (const auto& paper : active) {
      if (hasPages(*paper)) return &paper;
    }
    return nullptr;
  }
  bool mayOpenPaper() const { return !waiting.empty() && active.size() < parallel; }
  bool hasWork() const { return withPages() != nullptr || mayOpenPaper(); }

  void report(const OcrProgress& done) {
    if (progress) progress(done);
  }
};

namespace {

using State = OcrQueue::State;
using Submit = OcrQueue::Submit;

void runJob(const std::shared_ptr<State>& state, bool cancelled);

// Submits jobs until `parallel` are out or there is nothing more to hand out.
void pump(const std::shared_ptr<State>& state) {
  std::size_t count = 0;
  Submit submit;
  {
    std::lock_guard lock(state->mutex);
    if (state->closing || !state->submit || !state->hasWork()) return;
    const std::size_t out = state->queuedJobs + state->runningJobs;
    if (out >= state->parallel) return;
    count = state->parallel - out;
    state->queuedJobs += count;
    submit = state->submit;
  }
  for (std::size_t i = 0; i < count; ++i) {
    submit([state](bool cancelled) { runJob(state, cancelled); });
  }
}

void dropActive(State& state, const std::shared_ptr<ActivePaper>& paper) {
  std::lock_guard lock(state.mutex);
  state.known.erase(paper->paperId);
  std::erase(state.active, paper);
}

// A cancelled paper: left 'pending' when the program is stopping, else 'failed' so it can be retried.
void endCancelled(State& state, const std::shared_ptr<ActivePaper>& paper) {
  bool closing = false;
  {
    std::lock_guard lock(state.mutex);
    closing = state.closing;
  }
  if (!closing && !state.stop.isCancelled()) {
    try {
      recordOcrFailure(state.db, paper->paperId, kOcrCancelledMessage);
    } catch (const std::exception&) {
      // Still 'pending': the next start takes it up again.
    }
    state.report({paper->paperId, 0,
                  static_cast<int>(paper->result.pages.size() + paper->result.failed.size()),
                  static_cast<int>(paper->plan.pages.size()), "failed", kOcrCancelledMessage});
  }
  dropActive(state, paper);
}

void finishPaper(State& state, const std::shared_ptr<ActivePaper>& paper) {
  OcrProgress done{paper->paperId,
                   0,
                   static_cast<int>(paper->plan.pages.size()),
                   static_cast<int>(paper->plan.pages.size()),
                   "failed",
                   ""};
  try {
    const std::optional<std::string> status = storeRecognizedPages(state.db, paper->plan, paper->result);
    if (!status) {
      dropActive(state, paper);  // removed or changed meanwhile: nothing to report about it
      return;
    }
    done.ocrStatus = *status;
    if (*status == "failed" && !paper->result.failed.empty()) done.error = paper->result.failed.front().error;
  } catch (const std::exception& error) {
    done.error = error.what();
    try {
      recordOcrFailure(state.db, paper->paperId, "Unable to save the recognised text.");
    } catch (const std::exception&) {
    }
  }
  state.report(done);
  dropActive(state, paper);
}

void preparePaper(State& state, const std::shared_ptr<ActivePaper>& paper) {
  try {
    std::optional<OcrPlan> plan = planPaperOcr(state.db, paper->paperId);
    if (!plan) {
      dropActive(state, paper);
      return;
    }
    std::vector<std::string> languages = db::readOcrLanguages(state.db);
    std::unique_ptr<pdf::SealedPdf> sealed;
    if (!plan->pages.empty()) {
      state.recognizer.checkProgram();
      // The bytes leave the heap for the memory file at once: a paper may be hundreds of MB.
      sealed = std::make_unique<pdf::SealedPdf>(
          pdf::readVerifiedPdfBytes(plan->path, plan->sha256, pdf::kOcrFileLimit, &paper->cancel));
    }
    {
      std::lock_guard lock(state.mutex);
      paper->plan = std::move(*plan);
      paper->languages = std::move(languages);
      paper->pdf = std::move(sealed);
      paper->prepared = true;
    }
  } catch (const Cancelled&) {
    endCancelled(state, paper);
    return;
  } catch (const std::exception& error) {
    try {
      recordOcrFailure(state.db, paper->paperId, error.what());
    } catch (const std::exception&) {
    }
    state.report({paper->paperId, 0, 0, 0, "failed", error.what()});
    dropActive(state, paper);
    return;
  }
  state.report({paper->paperId, 0, 0, static_cast<int>(paper->plan.pages.size()), "running", ""});
  if (paper->plan.pages.empty()) finishPaper(state, paper);
}

void recognizePage(State& state, const std::shared_ptr<ActivePaper>& paper, int pageNumber) {
  std::optional<pdf::RecognizedPage> page;
  std::optional<pdf::FailedPage> failure;
  try {
    page =
        state.recognizer.recognize(*paper->pdf, pageNumber, paper->languages, state.limits, &paper->cancel);
  } catch (const Cancelled&) {
  } catch (const std::exception& error) {
    failure = pdf::FailedPage{pageNumber, error.what()};
  }
  OcrProgress done;
  bool last = false;
  bool cancelled = false;
  {
    std::lock_guard lock(state.mutex);
    --paper->reading;
    if (page) {
      paper->result.readings.push_back(std::move(page->reading));
      paper->result.pages.push_back(std::move(page->page));
    }
    if (failure) paper->result.failed.push_back(std::move(*failure));
    if (paper->cancel.isCancelled()) paper->stopped = true;
    const std::size_t finished = paper->result.pages.size() + paper->result.failed.size();
    cancelled = paper->stopped;
    last = paper->reading == 0 && (cancelled || finished == paper->plan.pages.size());
    done = {
        paper->paperId, pageNumber, static_cast<int>(finished), static_cast<int>(paper->plan.pages.size()),
        "running",      ""};
  }
  if (!cancelled) state.report(done);
  if (!last) return;
  if (cancelled) {
    endCancelled(state, paper);
  } else {
    finishPaper(state, paper);
  }
}

// One unit of work: prepare the next paper, or recognise one page of the active one.
void step(State& state) {
  std::shared_ptr<ActivePaper> paper;
  int pageNumber = 0;
  {
    std::lock_guard lock(state.mutex);
    if (const std::shared_ptr<ActivePaper>* current = state.withPages()) {
      paper = *current;
      pageNumber = paper->plan.pages[paper->next++];
      ++paper->reading;
    } else if (state.mayOpenPaper()) {
      paper = std::make_shared<ActivePaper>(state.waiting.front(), state.stop);
      state.waiting.pop_front();
      state.active.push_back(paper);
    } else {
      return;
    }
  }
  if (pageNumber == 0) {
    preparePaper(state, paper);
  } else {
    recognizePage(state, paper, pageNumber);
  }
}

void runJob(const std::shared_ptr<State>& state, bool cancelled) {
  {
    std::lock_guard lock(state->mutex);
    --state->queuedJobs;
    if (cancelled || state->closing) {
      state->changed.notify_all();
      return;
    }
    ++state->runningJobs;
  }
  if (!state->stop.isCancelled()) step(*state);
  {
    std::lock_guard lock(state->mutex);
    --state->runningJobs;
    ++state->reaperNews;
  }
  if (!state->stop.isCancelled()) pump(state);
  state->changed.notify_all();
}

}  // namespace

nlohmann::json toJson(const OcrProgress& progress) {
  nlohmann::json event{{"paperId", progress.paperId},
                       {"page", progress.pageNumber},
                       {"pagesDone", progress.pagesDone},
                       {"pagesTotal", progress.pagesTotal},
                       {"ocrStatus", progress.ocrStatus}};
  if (!progress.error.empty()) event["error"] = progress.error;
  return event;
}

OcrQueue::OcrQueue(db::Database& db, const CancelFlag& stop, std::filesystem::path recognizer,
                   ProgressCallback progress, const pdf::PageOcrLimits& limits)
    : state_(std::make_shared<State>(db, stop, std::move(recognizer), std::move(progress), limits)) {
  reaper_ = std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    while (!state->closing) {
      const std::chrono::milliseconds idle = state->engineIdleRelease;
      const std::uint64_t seen = state->reaperNews;
      lock.unlock();
      // The helper's exit takes a moment; never under the mutex.
      const pdf::RecognitionProcess::IdleCheck check = state->recognizer.endIfIdle(idle);
      if (check.ended) {
        // What recognition left here is the papers' results, freed by now, and the database's page caches.
        state->db.releaseMemory();
        returnFreedMemory();
      }
      lock.lock();
      if (state->closing) break;
      if (state->reaperNews != seen) continue;  // a page may have been asked for meanwhile
      if (check.due) {
        state->changed.wait_until(lock, *check.due);
      } else {
        state->changed.wait(lock);
      }
    }
  });
}

OcrQueue::~OcrQueue() {
  close();
}

void OcrQueue::start(Submit submit, std::size_t parallelPages) {
  {
    std::lock_guard lock(state_->mutex);
    state_->submit = std::move(submit);
    state_->parallel = std::max<std::size_t>(1, parallelPages);
  }
  pump(state_);
}

std::size_t OcrQueue::queueAwaitingPapers() {
  std::size_t queued = 0;
  for (const std::string& paperId : claimPapersAwaitingOcr(state_->db)) {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || !state_->known.insert(paperId).second) continue;
    state_->waiting.push_back(paperId);
    ++queued;
  }
  pump(state_);
  return queued;
}

void OcrQueue::enqueue(const std::string& paperId) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || !state_->known.insert(paperId).second) return;
    state_->waiting.push_back(paperId);
  }
  pump(state_);
}

bool OcrQueue::cancel(const std::optional<std::string>& paperId) {
  std::vector<std::string> dropped;
  bool found = false;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& active : state_->active) {
      if (paperId && active->paperId != *paperId) continue;
      active->cancel.cancel();
      found = true;
    }
    for (auto it = state_->waiting.begin(); it != state_->waiting.end();) {
      if (!paperId || *it == *paperId) {
        dropped.push_back(*it);
        state_->known.erase(*it);
        it = state_->waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& id : dropped) {
    recordOcrFailure(state_->db, id, kOcrCancelledMessage);
    state_->report({id, 0, 0, 0, "failed", kOcrCancelledMessage});
  }
  return found || !dropped.empty();
}

void OcrQueue::waitUntilIdle() {
  std::unique_lock lock(state_->mutex);
  // Once the program stops, papers left over stay for the next start: idle means no job is out.
  state_->changed.wait(lock, [this] {
    if (state_->closing) return true;
    if (state_->queuedJobs != 0 || state_->runningJobs != 0) return false;
    return state_->stop.isCancelled() || (state_->active.empty() && state_->waiting.empty());
  });
}

void OcrQueue::close() {
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    for (const auto& active : state_->active) active->cancel.cancel();  // left 'pending': see endCancelled
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->runningJobs == 0; });
  }
  if (reaper_.joinable()) reaper_.join();
  state_->recognizer.end();
}

std::size_t OcrQueue::loadedEngines() const {
  return state_->recognizer.loadedEngines();
}

std::optional<pid_t> OcrQueue::recognizerProcess() const {
  return state_->recognizer.pid();
}

void OcrQueue::setEngineIdleRelease(std::chrono::milliseconds idle) {
  {
    std::lock_guard lock(state_->mutex);
    state_->engineIdleRelease = idle;
    ++state_->reaperNews;
  }
  state_->changed.notify_all();
}

}  // namespace quorvel::library
