// Library folders that keep themselves current. The researcher names folders; every PDF that lands in one
// (or below it) is imported once it has stopped changing, a Library file that moves within or between them
// is followed by its fingerprint, and one that goes away is marked 'missing' at once. Nothing is ever
// removed from the Library because a file vanished.
//
// The statements live here; the thread that watches is FolderWatcher. Every write goes through the
// database's one writing connection, as any other write does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/library/import_pipeline.h"
#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/folder_watch.h"

namespace quorvel::library {

struct WatchedFolder {
  std::string path;  // canonical, as text (pdf::pathText)
  std::string addedAt;
  std::int64_t paperCount = 0;  // papers whose file lies in or below it
};

// Every watched folder, by path.
std::vector<WatchedFolder> listWatchedFolders(db::Executor& db);

// Canonicalises `path` and records it. Throws AppError "Choose a folder to watch." (empty),
// "The folder cannot be watched: <OS description>" (missing, unreadable), "Only a folder can be watched.",
// "System folders such as /proc, /sys and /dev cannot be watched." (the canonical path is in one of them, or
// on one of the kernel's pseudo file systems), "This folder is already watched." (it or a folder above it
// is). Folders below it that were watched are
// dropped: it covers them. Returns the canonical path.
std::string addWatchedFolder(db::Database& db, const std::string& path);

// Forgets the folder (by the path list_watched_folders gave, or any path naming it). Papers stay as they
// are. False when it was not watched.
bool removeWatchedFolder(db::Database& db, const std::string& path);

// Asks the core again about every file row at or below the given paths (OS bytes) and writes the state of
// those that changed, so a deleted or moved file is 'missing' at once and a returned one 'available'.
// Their remembered stamps are forgotten, so a file that comes back is looked at again. True when a state
// changed.
bool recheckFilesUnder(db::Database& db, const std::vector<std::string>& paths);

// One watched PDF after it has settled (OS path and the stamp it settled with).
struct SettledFile {
  std::string path;
  pdf::FileStamp stamp;
};

// What became of one settled file.
struct WatchOutcome {
  enum class Kind { Imported, Relinked, Duplicate, Available, Changed, Failed, Cancelled };
  Kind kind = Kind::Imported;
  std::string path;     // as text
  std::string paperId;  // the paper it was imported as, relinked to, or duplicates; empty otherwise
  std::string error;    // for Failed
  static const char* name(Kind kind);
};

struct WatchHooks {
  // Imports new files; by default importInspectedPdfs without options. The commands give progress events,
  // cancellation and background extraction, as for the researcher's own imports.
  std::function<ImportSummary(const std::vector<pdf::PdfInspection>&)> import;
  // Each processed file, on the watcher's worker thread.
  std::function<void(const WatchOutcome&)> outcome;
  // A summary of the files imported together, after each import.
  std::function<void(const ImportSummary&)> imported;
  // Papers whose state or location changed without an import (missing, back, relinked).
  std::function<void()> libraryChanged;
  // A relinked paper whose extraction had failed, made 'pending' again.
  std::function<void(const std::string& paperId)> resumeExtraction;
};

// Inspects the settled files and does with each what the Library needs: a file with the digest of a paper
// whose own file is gone (or no longer holds that digest) becomes that paper's file; a file at a recorded
// path with the recorded digest makes the paper 'available'; a new digest at a new path is imported (all
// new files of the call in one import); anything else is a duplicate or a changed file and is left alone.
// Each file's stamp is remembered so later rescans skip it while unchanged.
void processSettledFiles(db::Database& db, const std::vector<SettledFile>& files, const WatchHooks& hooks,
                         const CancelFlag* cancel);

struct WatchSettings {
  // A new or changed file is read once its size and modification time stayed the same this long.
  std::chrono::milliseconds settle{3000};
  // inotify watches, one per folder; folders past it are found by the periodic rescan instead.
  std::size_t maxWatches = 8192;
  // How often trees with folders no watch covers (or on file systems that report nothing) are walked.
  std::chrono::milliseconds pollEvery{60000};
  // The most files waiting to settle; past it the rest is left to the next rescan.
  std::size_t maxPending = 20000;
  // Files inspected and imported together.
  std::size_t batchSize = 64;
};

// Settings stored as app_settings "watch_settle_ms", "watch_max_watches", "watch_poll_ms" (whole numbers
// within the ranges of db/settings.h, which write_setting enforces); absent or unusable ones keep the
// default.
WatchSettings readWatchSettings(db::Executor& db);

// The watching itself: one thread that reads inotify events, walks trees and waits for files to settle, and
// one that inspects and imports what settled, so a long import never delays marking a deleted file missing.
// start() walks every watched folder in the background (size and mtime against the remembered stamps,
// hashing only what changed): what happened while the program was closed is caught up without delaying
// anything.
class FolderWatcher {
 public:
  FolderWatcher(db::Database& db, const CancelFlag& stop, WatchHooks hooks, WatchSettings settings = {});
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Loads the watched folders and starts both threads. Idempotent.
  void start();
  // After add_watched_folder / remove_watched_folder: the list is read again and new folders are walked.
  void foldersChanged();
  // Walks every folder again (the periodic rescan does this for the folders it covers).
  void rescan();
  // Stops both threads; the file being inspected ends in moments. Idempotent.
  void close();

  // For tests and measurements: how many walks of the watched folders finished, and whether anything is
  // waiting to settle or be processed.
  std::uint64_t rescansDone() const;
  bool idle() const;
  std::size_t watchCount() const;

 private:
  struct Pending {
    pdf::FileStamp stamp;
    std::chrono::steady_clock::time_point since;
  };

  void watchLoop();
  void workLoop();
  void walkRoots(const std::vector<std::string>& roots, bool startup);
  void notice(const std::string& path, std::chrono::steady_clock::time_point now);
  void settle(std::chrono::steady_clock::time_point now);
  void wake();

  db::Database& db_;
  CancelFlag stop_;
  WatchHooks hooks_;
  WatchSettings settings_;
  pdf::DirectoryWatch watch_;
  pdf::UniqueFd wakeFd_;

  // Watch thread only.
  std::vector<std::string> roots_;   // OS paths
  std::set<std::string> pollRoots_;  // roots with folders no watch covers
  std::map<std::string, Pending> pending_;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> remembered_;  // loaded for a walk
  std::chrono::steady_clock::time_point nextPoll_;
  bool overflowed_ = false;  // files were left out because too many were pending

  mutable std::mutex mutex_;
  std::condition_variable work_;
  bool reloadRoots_ = true;
  bool rescanAll_ = false;
  bool startupDone_ = false;
  bool walking_ = false;
  std::deque<std::vector<SettledFile>> batches_;
  bool processing_ = false;
  std::size_t pendingCount_ = 0;
  std::size_t watches_ = 0;
  std::uint64_t rescans_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::thread watcher_;
  std::thread worker_;
};

nlohmann::json toJson(const WatchedFolder& folder);
nlohmann::json toJson(const WatchOutcome& outcome);

}  // namespace quorvel::library
