// Work that outlives a single call or must end with the program: the running imports, each cancellable by
// the id its progress events carry, the background extraction of papers an earlier run left unfinished, and
// the text recognition of scanned papers, one page per job on the files queue.
// The shells make one at start, attach the work queues, and call shutDown() before anything else when the
// program ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/bibliography/bound_bibliographies.h"
#include "app/library/extraction_resume.h"
#include "app/recognition/ocr_queue.h"
#include "app/watch/watched_folders.h"
#include "bridge/events.h"
#include "bridge/work_queues.h"
#include "common/cancellation.h"
#include "db/database.h"

namespace quorvel::commands {

class BackgroundWork {
 public:
  // Emits "extraction-progress" {paperId, extractionStatus, remaining} for each paper extracted again, and
  // "ocr-progress" {paperId, page, pagesDone, pagesTotal, ocrStatus, error?} as recognition goes on, which
  // the helper program `recognizer` performs (pdf/recognition/process.h).
  BackgroundWork(db::Database& db, bridge::EventHub& events, std::filesystem::path recognizer,
                 const pdf::PageOcrLimits& ocrLimits = {});
  ~BackgroundWork();  // shuts down
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // One running import: its id and the flag it polls. Unregisters itself when dropped.
  class Import {
   public:
    Import(BackgroundWork& owner, std::string id, const CancelFlag& shutdown);
    ~Import();
    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;
    const std::string& id() const { return id_; }
    const CancelFlag& flag() const { return flag_; }
    void cancel() { flag_.cancel(); }

   private:
    BackgroundWork& owner_;
    std::string id_;
    CancelFlag flag_;
  };

  // Registers an import; already cancelled when the program is shutting down.
  std::unique_ptr<Import> startImport();
  // Asks the import with `id` (every running import when empty) to stop. Returns whether one was running.
  bool cancelImports(const std::optional<std::string>& id);

  // Queues the papers an earlier run left 'pending' or 'extracting'; call once before calls are served.
  std::size_t resumeInterruptedExtractions();
  // For a re-imported file whose extraction never finished.
  void resumeExtraction(const std::string& paperId);
  // For a paper an import left 'partial' only because pages ran out of their time: once the last running
  // import ends it is extracted once more in the background, when the machine is no longer busy with the
  // import. A paper is tried again at most once per run of the program. Never throws.
  void retryOverTimeLater(const std::string& paperId);
  library::ExtractionResumer& resumer() { return resumer_; }

  // Recognition runs on the files queue from here on, `parallelPages` pages at a time. Call once, before
  // queueAwaitingOcr. Also queues the one-time mends of page text a reader once overwrote and of
  // text stored before fonts without a Unicode map were mended (app/library/page_text_repair.h) and the
  // removal of export files a killed run left (library::removeStaleExportFiles).
  void attachFilesQueue(bridge::WorkQueues& queues, std::size_t parallelPages);
  // Queues every paper that needs recognition or whose recognition a crash interrupted; at start and after
  // each import. Never throws: a database failure leaves the papers for the next call.
  void queueAwaitingOcr() noexcept;
  // Reads the metadata of papers imported before it was read at import, one paper per job on the files
  // queue, emitting "metadata-progress" {paperId, done, remaining}. Started by attachFilesQueue.
  void readAwaitingMetadata();
  // The one-time mend of page text stored before extraction mended fonts without a Unicode map
  // (app/library/page_text_repair.h), one paper per job on the files queue, emitting "text-mend-progress"
  // {paperId, pagesMended, done, remaining}; a paper found to need recognition is queued for it. Started
  // by attachFilesQueue.
  void mendLostLetters();
  library::OcrQueue& ocr() { return ocr_; }

  // In one job on the files queue, at start and when the last running import ends: merges the full-text
  // index's segments when it holds many (app/library/index_upkeep.h), then brings the lists of frequent
  // words' best pages up to date from it when they are due (app/search/word_lists.h).
  void refreshSearchIndex();

  // In one job on the files queue, when the last running import has ended: a backup of the Library when
  // its papers changed (db/backup.h, backupAfterImport). A failed backup is left for the next import or the
  // daily check.
  void backUpAfterImports();

  // Watches the Library's watched folders from here on (after a walk of each, in the background): new PDFs
  // are imported as the researcher's imports are (the same progress events, cancellable by their importId),
  // each followed by "watch-import" with its summary; each file looked at gives "watch-file" {outcome, path,
  // paperId, error?}; "library-changed" {} says papers went missing, came back or were relinked. Call once
  // the window is up; later calls do nothing. Also starts keeping the bound bibliography files current.
  void startWatching();
  // After the list of watched folders changed (nothing before startWatching).
  void watchedFoldersChanged();

  // Cancels the watching, every import, the background extraction and recognition, and waits for the latter
  // two to stop. Imports end on their own worker threads within moments; the caller then stops the worker
  // pool. Idempotent.
  void shutDown();
  const CancelFlag& shutdownFlag() const { return shutdown_; }

 private:
  void releaseMemoryWhenIdle();

  db::Database& db_;
  CancelFlag shutdown_;
  std::mutex mutex_;
  std::uint64_t nextImport_ = 1;
  std::map<std::string, Import*> imports_;
  std::set<std::string> overTime_;  // waiting for the running imports to end
  std::set<std::string> retried_;   // tried once more already
  library::OcrQueue ocr_;
  library::ExtractionResumer resumer_;
  bridge::EventHub& events_;
  bridge::WorkQueues* queues_ = nullptr;
  std::int64_t metadataDone_ = 0;  // only touched by the one metadata job in the queue at a time
  std::mutex watchMutex_;
  std::unique_ptr<bibliography::BibliographyKeeper> bibliographies_;
  std::unique_ptr<library::FolderWatcher> watcher_;  // last: stops before the work its hooks reach
};

}  // namespace quorvel::commands
