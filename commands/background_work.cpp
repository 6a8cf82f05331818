#include "commands/background_work.h"

#include "app/library/import_pipeline.h"
#include "app/library/index_upkeep.h"
#include "app/library/page_text_repair.h"
#include "app/metadata/citations.h"
#include "app/metadata/paper_metadata.h"
#include "app/search/word_lists.h"
#include "common/freed_memory.h"
#include "db/backup.h"

namespace quorvel::commands {

BackgroundWork::BackgroundWork(db::Database& db, bridge::EventHub& events, std::filesystem::path recognizer,
                               const pdf::PageOcrLimits& ocrLimits)
    : db_(db),
      ocr_(
          db, shutdown_, std::move(recognizer),
          [&events](const library::OcrProgress& progress) {
            events.emit("ocr-progress", library::toJson(progress));
          },
          ocrLimits),
      resumer_(db, shutdown_,
               [this, &events](const library::ResumedExtraction& done) {
                 events.emit("extraction-progress", {{"paperId", done.paperId},
                                                     {"extractionStatus", done.extractionStatus},
                                                     {"remaining", done.remaining}});
                 if (done.extractionStatus == "ocr_required") queueAwaitingOcr();
               }),
      events_(events) {}

BackgroundWork::~BackgroundWork() {
  shutDown();
}

BackgroundWork::Import::Import(BackgroundWork& owner, std::string id, const CancelFlag& shutdown)
    : owner_(owner), id_(std::move(id)), flag_(&shutdown) {}

// The last import to end gives back what the import took: the connections' page caches and the heap's free
// pages (MuPDF's stores end with each document's context). Recognition that follows does the same when its
// helper process is ended (app/library/ocr_queue.cpp).
BackgroundWork::Import::~Import() {
  bool last = false;
  std::set<std::string> retry;
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.imports_.erase(id_);
    last = owner_.imports_.empty();
    if (last) retry.swap(owner_.overTime_);
  }
  if (!last) return;
  owner_.refreshSearchIndex();
  owner_.backUpAfterImports();
  owner_.db_.releaseMemory();
  returnFreedMemory();
  for (const std::string& paperId : retry) {
    try {
      if (library::requeueExtraction(owner_.db_, paperId)) owner_.resumer_.enqueue(paperId);
    } catch (const std::exception&) {
      // The paper stays 'partial'; the researcher can still ask for it to be extracted again.
    }
  }
}

std::unique_ptr<BackgroundWork::Import> BackgroundWork::startImport() {
  std::lock_guard lock(mutex_);
  auto import = std::make_unique<Import>(*this, "import-" + std::to_string(nextImport_++), shutdown_);
  imports_.emplace(import->id(), import.get());
  return import;
}

bool BackgroundWork::cancelImports(const std::optional<std::string>& id) {
  std::lock_guard lock(mutex_);
  if (!id) {
    for (auto& entry : imports_) entry.second->cancel();
    return !imports_.empty();
  }
  const auto found = imports_.find(*id);
  if (found == imports_.end()) return false;
  found->second->cancel();
  return true;
}

std::size_t BackgroundWork::resumeInterruptedExtractions() {
  return resumer_.resumeInterrupted();
}

void BackgroundWork::resumeExtraction(const std::string& paperId) {
  resumer_.enqueue(paperId);
}

void BackgroundWork::retryOverTimeLater(const std::string& paperId) {
  std::lock_guard lock(mutex_);
  if (retried_.insert(paperId).second) overTime_.insert(paperId);
}

void BackgroundWork::attachFilesQueue(bridge::WorkQueues& queues, std::size_t parallelPages) {
  ocr_.start([&queues](std::function<void(bool)> job) { queues.submit(bridge::Lane::Files, std::move(job)); },
             parallelPages);
  queues.submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled) return;
    try {
      library::repairCapturedPageText(db_, &shutdown_);
    } catch (const std::exception&) {
      // Not recorded as done: the next start tries again.
    }
  });
  // Temporary files of exports an earlier run was killed in the middle of.
  queues.submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled) return;
    try {
      library::removeStaleExportFiles(db_);
    } catch (const std::exception&) {
      // Their records stay: the next start tries again.
    }
  });
  queues_ = &queues;
  mendLostLetters();
  readAwaitingMetadata();
  refreshSearchIndex();
}

void BackgroundWork::refreshSearchIndex() {
  if (queues_ == nullptr) return;
  queues_->submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled || isCancelled(&shutdown_)) return;
    try {
      library::mergeIndexSegments(db_, 8, 4000, &shutdown_);
    } catch (const std::exception&) {
      // A search reads more segments than it might; the next import or start tries again.
    }
    try {
      if (library::wordListsDue(db_)) library::rebuildWordLists(db_, {}, &shutdown_);
    } catch (const std::exception&) {
      // Searches the lists cannot answer rank every match; the next import or start tries again.
    }
    releaseMemoryWhenIdle();
  });
}

void BackgroundWork::backUpAfterImports() {
  if (queues_ == nullptr) return;
  queues_->submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled || isCancelled(&shutdown_)) return;
    try {
      db::backupAfterImport(db_.file());
    } catch (const std::exception&) {
      // A damaged Library fails its copy's check, a full disk the copy: the daily check tries again.
    }
  });
}

// Work that follows an import (the index's upkeep, reading metadata) reads much of the Library once; what
// it took goes back too, unless an import has begun meanwhile and still needs it.
void BackgroundWork::releaseMemoryWhenIdle() {
  {
    std::lock_guard lock(mutex_);
    if (!imports_.empty()) return;
  }
  db_.releaseMemory();
  returnFreedMemory();
}

// One paper per job, then the next job is queued behind whatever else the files queue holds, so that an
// import started meanwhile is not held up by the whole backlog.
void BackgroundWork::readAwaitingMetadata() {
  if (queues_ == nullptr) return;
  queues_->submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled || isCancelled(&shutdown_)) return;
    std::vector<std::string> next;
    try {
      next = library::papersAwaitingMetadata(db_, 1);
    } catch (const std::exception&) {
      return;  // left for the next start
    }
    if (next.empty()) {
      if (metadataDone_ > 0) releaseMemoryWhenIdle();
      return;
    }
    const std::string& paperId = next.front();
    try {
      library::extractPaperMetadata(db_, paperId, &shutdown_);
    } catch (const Cancelled&) {
      return;
    } catch (const std::exception&) {
      // A file that cannot be read now keeps what it has; extract_paper_metadata can try it again later.
      try {
        library::markMetadataRead(db_, paperId);
      } catch (const std::exception&) {
        return;
      }
    }
    ++metadataDone_;
    std::int64_t remaining = 0;
    try {
      remaining = library::countPapersAwaitingMetadata(db_);
    } catch (const std::exception&) {
    }
    events_.emit("metadata-progress",
                 {{"paperId", paperId}, {"done", metadataDone_}, {"remaining", remaining}});
    readAwaitingMetadata();
  });
}

// Like the metadata, one paper per job, so that an import started meanwhile waits for one paper at most.
void BackgroundWork::mendLostLetters() {
  if (queues_ == nullptr) return;
  queues_->submit(bridge::Lane::Files, [this](bool cancelled) {
    if (cancelled || isCancelled(&shutdown_)) return;
    library::LostLettersStep step;
    try {
      step = library::mendNextPaperWithLostLetters(db_, &shutdown_);
    } catch (const std::exception&) {
      return;  // cancelled, or the database failed: the next start goes on from the same paper
    }
    if (step.finished) return;
    events_.emit("text-mend-progress", {{"paperId", step.paperId},
                                        {"pagesMended", step.pagesMended},
                                        {"done", step.done},
                                        {"remaining", step.remaining}});
    if (step.recognitionAsked) queueAwaitingOcr();
    mendLostLetters();
  });
}

void BackgroundWork::queueAwaitingOcr() noexcept {
  try {
    ocr_.queueAwaitingPapers();
  } catch (const std::exception&) {
    // The rows keep saying 'required' or 'pending'; the next import or start queues them.
  }
}

void BackgroundWork::startWatching() {
  std::lock_guard lock(watchMutex_);
  if (watcher_ || isCancelled(&shutdown_)) return;
  library::WatchSettings settings;
  try {
    settings = library::readWatchSettings(db_);
  } catch (const std::exception&) {
    // The defaults serve.
  }
  library::WatchHooks hooks;
  hooks.import = [this](const std::vector<pdf::PdfInspection>& entries) {
    const auto running = startImport();
    library::ImportOptions options;
    options.importId = running->id();
    options.cancel = &running->flag();
    options.progress = [this](const library::ImportProgress& progress) {
      events_.emit("import-progress", library::toJson(progress));
    };
    options.resumeExtraction = [this](const std::string& paperId) { resumeExtraction(paperId); };
    options.retryOverTime = [this](const std::string& paperId) { retryOverTimeLater(paperId); };
    const library::ImportSummary summary = library::importInspectedPdfs(db_, entries, options);
    queueAwaitingOcr();
    return summary;
  };
  hooks.imported = [this](const library::ImportSummary& summary) {
    events_.emit("watch-import", library::toJson(summary));
  };
  hooks.outcome = [this](const library::WatchOutcome& outcome) {
    events_.emit("watch-file", library::toJson(outcome));
  };
  hooks.libraryChanged = [this] { events_.emit("library-changed", nlohmann::json::object()); };
  hooks.resumeExtraction = [this](const std::string& paperId) { resumeExtraction(paperId); };
  watcher_ = std::make_unique<library::FolderWatcher>(db_, shutdown_, std::move(hooks), settings);
  watcher_->start();
  bibliographies_ = std::make_unique<bibliography::BibliographyKeeper>(db_, shutdown_);
  bibliographies_->start();
}

void BackgroundWork::watchedFoldersChanged() {
  std::lock_guard lock(watchMutex_);
  if (watcher_) watcher_->foldersChanged();
}

void BackgroundWork::shutDown() {
  shutdown_.cancel();
  {
    std::lock_guard lock(watchMutex_);
    if (watcher_) watcher_->close();
    if (bibliographies_) bibliographies_->close();
  }
  resumer_.close();
  ocr_.close();
}

}  // namespace quorvel::commands
