#include "app/watch/watched_folders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/library/file_upkeep.h"
#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "common/errors.h"
#include "db/settings.h"
#include "pdf/file_access.h"
#include "pdf/inspection.h"
#include "pdf/unicode_text.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// "Below" compares whole components: the folder's text with one '/' after it is a prefix of the path, which
// as a range ('/' + 1 is '0') lets SQLite answer from the path index.
constexpr const char* kListFoldersSql = R"sql(
SELECT w.path, w.added_at,
       (SELECT COUNT(*) FROM paper_files f
        WHERE f.path >= rtrim(w.path, '/') || '/' AND f.path < rtrim(w.path, '/') || '0') AS paper_count
FROM watched_folders w ORDER BY w.path
)sql";
constexpr const char* kFolderPathsSql = "SELECT path FROM watched_folders";
constexpr const char* kInsertFolderSql = "INSERT INTO watched_folders (id, path) VALUES ($1, $2)";
constexpr const char* kDeleteFolderSql = "DELETE FROM watched_folders WHERE path = $1";

constexpr const char* kFilesUnderSql = R"sql(
SELECT path, state FROM paper_files
WHERE path = $1 OR (path >= rtrim($1, '/') || '/' AND path < rtrim($1, '/') || '0')
)sql";
// The files under a folder a walk cannot vouch for: those not remembered (the walk compares only remembered
// ones) and those not 'available' (found again with the stamp they had when they went).
constexpr const char* kDoubtfulFilesUnderSql = R"sql(
SELECT f.path, f.state FROM paper_files f
WHERE (f.path = $1 OR (f.path >= rtrim($1, '/') || '/' AND f.path < rtrim($1, '/') || '0'))
  AND (f.state <> 'available' OR NOT EXISTS (SELECT 1 FROM watched_files w WHERE w.path = f.path))
)sql";
constexpr const char* kUpdateFileStateSql = R"sql(
UPDATE paper_files SET state = $1, last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE path = $2 AND state <> $1
)sql";
constexpr const char* kForgetStampsUnderSql = R"sql(
DELETE FROM watched_files
WHERE path = $1 OR (path >= rtrim($1, '/') || '/' AND path < rtrim($1, '/') || '0')
)sql";
constexpr const char* kForgetStampSql = "DELETE FROM watched_files WHERE path = $1";
constexpr const char* kAllStampsSql = "SELECT path, size_bytes, modified_ns FROM watched_files";
constexpr const char* kRememberStampSql = R"sql(
INSERT INTO watched_files (path, size_bytes, modified_ns, sha256) VALUES ($1, $2, $3, $4)
ON CONFLICT (path) DO UPDATE SET size_bytes = excluded.size_bytes, modified_ns = excluded.modified_ns,
                                 sha256 = excluded.sha256
)sql";

constexpr const char* kFileByDigestSql = R"sql(
SELECT paper_id, path, size_bytes, state FROM paper_files
WHERE sha256 = $1 AND sha256 IS NOT NULL AND trim(sha256) <> '' LIMIT 1
)sql";
constexpr const char* kFileByPathSql = "SELECT paper_id FROM paper_files WHERE path = $1 LIMIT 1";
constexpr const char* kMarkAvailableSql = R"sql(
UPDATE paper_files SET state = 'available', last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE paper_id = $1 AND state <> 'available'
)sql";
constexpr const char* kFileOfPaperSql = "SELECT path, sha256 FROM paper_files WHERE paper_id = $1 LIMIT 1";
constexpr const char* kAutoRelinkSql = R"sql(
UPDATE paper_files
SET path = $1, filename = $2, size_bytes = $3, modified_at = $4, state = 'available',
    last_verified_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
    relinked_automatically_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE paper_id = $5
)sql";

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

bool isBelowText(const std::string& path, const std::string& folder) {
  return pdf::isSameOrBelow(path, folder);
}

// File systems whose changes made elsewhere inotify never hears of.
bool reportsNoChanges(const std::string& osPath) {
  struct statfs info {};
  if (::statfs(osPath.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs, rclone, ...)
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

// The kernel's own pseudo file systems: their entries are processes, devices and kernel state, never a
// researcher's papers, and walking them can loop (/proc/self) or block (device files).
bool isKernelFileSystem(const std::string& osPath) {
  struct statfs info {};
  if (::statfs(osPath.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9FA0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x1CD1UL:      // devpts
    case 0x27E0EBUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0xCAFE4A11UL:  // bpf
    case 0x6165676CUL:  // pstore
    case 0x62656570UL:  // configfs
    case 0xDE5E81E4UL:  // efivarfs
    case 0x42494E4DUL:  // binfmt_misc
    case 0xF97CFF8CUL:  // selinuxfs
      return true;
    default:
      return false;
  }
}

// /proc, /sys and /dev hold no papers whatever is mounted there (devtmpfs passes for a plain tmpfs).
bool isSystemFolder(const std::string& canonicalText, const std::string& osPath) {
  for (const char* root : {"/proc", "/sys", "/dev"}) {
    if (isBelowText(canonicalText, root)) return true;
  }
  return isKernelFileSystem(osPath);
}

// Asks the core about the recorded files at or below `text` and writes only the states that changed; true
// when one did. The stats run before the write lock is taken.
bool syncStatesUnder(db::Database& db, const std::vector<std::string>& texts,
                     const char* select = kFilesUnderSql) {
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::string> stored;
  for (const std::string& text : texts) {
    for (const json& row : db.select(select, {text})) {
      const std::string path = rows::text(row, "path");
      if (stored.emplace(path, rows::text(row, "state")).second) paths.push_back(path);
    }
  }
  std::vector<pdf::FileState> changed;
  if (!paths.empty()) {
    for (pdf::FileState& state : pdf::inspectFileStates(paths)) {
      if (stored[state.path] != pdf::FileState::stateName(state.state)) changed.push_back(std::move(state));
    }
  }
  if (changed.empty()) return false;
  db.runInTransaction([&](db::Executor& tx) {
    for (const pdf::FileState& state : changed) {
      tx.execute(kUpdateFileStateSql, {pdf::FileState::stateName(state.state), state.path});
    }
  });
  return true;
}

void rememberStamp(db::Executor& db, const std::string& text, const pdf::FileStamp& stamp,
                   const std::optional<std::string>& sha256) {
  db.execute(kRememberStampSql,
             {text, static_cast<std::int64_t>(stamp.sizeBytes), stamp.modifiedNs, rows::orNull(sha256)});
}

// Whether the recorded file still has the paper's digest: the size first, the content only when it agrees.
bool stillHolds(const std::string& recordedPath, std::int64_t recordedSize, const std::string& digest) {
  pdf::FileStamp stamp;
  if (!pdf::stampOf(pdf::osPath(recordedPath), &stamp)) {
    // A link, or a file behind a recorded link: ask the core, which follows links.
    const std::vector<pdf::FileState> states = pdf::inspectFileStates({recordedPath});
    if (states.empty() || states.front().state != pdf::FileState::State::Available) return false;
  } else if (static_cast<std::int64_t>(stamp.sizeBytes) != recordedSize) {
    return false;
  }
  try {
    return pdf::inspectPdfPath(recordedPath).sha256 == digest;
  } catch (const std::exception&) {
    return false;  // unreadable now: the paper cannot use it either
  }
}

// Moves the paper's file row to the inspected file, provided the row still names `oldPath` and the digest
// the file was just hashed with. True when it moved; `retry` tells whether its extraction is to run again.
bool autoRelink(db::Database& db, const std::string& paperId, const std::string& oldPath,
                const pdf::PdfInspection& entry, bool* retry) {
  bool moved = false;
  db.runInTransaction([&](db::Executor& tx) {
    const json rows = tx.select(kFileOfPaperSql, {paperId});
    if (rows.empty() || rows::text(rows.front(), "path") != oldPath ||
        rows::text(rows.front(), "sha256") != entry.sha256) {
      return;
    }
    tx.execute(kAutoRelinkSql, {entry.path, entry.filename, static_cast<std::int64_t>(entry.sizeBytes),
                                rows::orNull(isoTimestampFromMillis(entry.modifiedAtMs)), paperId});
    *retry = queueFailedExtractionAgain(tx, paperId);
    moved = true;
  });
  return moved;
}

void report(const WatchHooks& hooks, WatchOutcome::Kind kind, const std::string& path,
            const std::string& paperId = {}, const std::string& error = {}) {
  if (hooks.outcome) hooks.outcome(WatchOutcome{kind, path, paperId, error});
}

}  // namespace

const char* WatchOutcome::name(Kind kind) {
  switch (kind) {
    case Kind::Imported:
      return "imported";
    case Kind::Relinked:
      return "relinked";
    case Kind::Duplicate:
      return "duplicate";
    case Kind::Available:
      return "available";
    case Kind::Changed:
      return "changed";
    case Kind::Failed:
      return "failed";
    case Kind::Cancelled:
      return "cancelled";
  }
  return "failed";
}

std::vector<WatchedFolder> listWatchedFolders(db::Executor& db) {
  std::vector<WatchedFolder> folders;
  for (const json& row : db.select(kListFoldersSql)) {
    folders.push_back(
        {rows::text(row, "path"), rows::text(row, "added_at"), rows::integer(row, "paper_count")});
  }
  return folders;
}

std::string addWatchedFolder(db::Database& db, const std::string& path) {
  if (path.empty()) throw AppError("Choose a folder to watch.");
  const std::string bytes = pdf::osPath(path);
  if (pdf::hasEmbeddedNul(bytes))
    throw AppError("The folder cannot be watched: " + pdf::describeOsError(EINVAL));
  const std::unique_ptr<char, FreeDeleter> canonical(::realpath(bytes.c_str(), nullptr));
  if (!canonical) throw AppError("The folder cannot be watched: " + pdf::describeOsError(errno));
  const pdf::PathStatus status = pdf::statFollowingLinks(canonical.get());
  if (status.errorNumber != 0) {
    throw AppError("The folder cannot be watched: " + pdf::describeOsError(status.errorNumber));
  }
  if (!S_ISDIR(status.info.st_mode)) throw AppError("Only a folder can be watched.");
  const std::string text = pdf::pathText(canonical.get());
  if (isSystemFolder(text, canonical.get())) {
    throw AppError("System folders such as /proc, /sys and /dev cannot be watched.");
  }
  db.runInTransaction([&](db::Executor& tx) {
    std::vector<std::string> below;
    for (const json& row : tx.select(kFolderPathsSql)) {
      const std::string existing = rows::text(row, "path");
      if (isBelowText(text, existing)) throw AppError("This folder is already watched.");
      if (isBelowText(existing, text)) below.push_back(existing);
    }
    for (const std::string& folder : below) tx.execute(kDeleteFolderSql, {folder});
    tx.execute(kInsertFolderSql, {newRowId(), text});
  });
  return text;
}

bool removeWatchedFolder(db::Database& db, const std::string& path) {
  std::string text = path;
  // A path given another way (with a trailing slash, through a link) still names the folder.
  if (const std::unique_ptr<char, FreeDeleter> canonical(::realpath(pdf::osPath(path).c_str(), nullptr));
      canonical) {
    const std::string resolved = pdf::pathText(canonical.get());
    if (!db.select("SELECT 1 FROM watched_folders WHERE path = $1", {resolved}).empty()) text = resolved;
  }
  bool removed = false;
  db.runInTransaction([&](db::Executor& tx) {
    removed = tx.execute(kDeleteFolderSql, {text}).rowsAffected > 0;
    if (removed) tx.execute(kForgetStampsUnderSql, {text});
  });
  return removed;
}

bool recheckFilesUnder(db::Database& db, const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  for (const std::string& path : paths) texts.push_back(pdf::pathText(path));
  const bool changed = syncStatesUnder(db, texts);
  db.runInTransaction([&](db::Executor& tx) {
    for (const std::string& text : texts) tx.execute(kForgetStampsUnderSql, {text});
  });
  return changed;
}

WatchSettings readWatchSettings(db::Executor& db) {
  WatchSettings settings;
  if (const auto settle = db::readWholeSetting(db, db::kWatchSettleMs))
    settings.settle = std::chrono::milliseconds(*settle);
  if (const auto watches = db::readWholeSetting(db, db::kWatchMaxWatches))
    settings.maxWatches = static_cast<std::size_t>(*watches);
  // A walk every few milliseconds would never stop: below its range the default stands.
  if (const auto poll = db::readWholeSetting(db, db::kWatchPollMs))
    settings.pollEvery = std::chrono::milliseconds(*poll);
  return settings;
}

void processSettledFiles(db::Database& db, const std::vector<SettledFile>& files, const WatchHooks& hooks,
                         const CancelFlag* cancel) {
  std::vector<pdf::PdfInspection> fresh;
  std::vector<SettledFile> pending(files.begin(), files.end());
  std::unordered_set<std::string> done;
  for (std::size_t index = 0; index < pending.size(); ++index) {
    const SettledFile file = pending[index];
    const std::string text = pdf::pathText(file.path);
    if (!done.insert(text).second) continue;
    if (isCancelled(cancel)) {
      report(hooks, WatchOutcome::Kind::Cancelled, text);
      continue;
    }
    pdf::PdfInspection entry;
    try {
      entry = pdf::inspectPdfFiles({text}, cancel).at(0);
    } catch (const Cancelled&) {
      report(hooks, WatchOutcome::Kind::Cancelled, text);
      continue;
    }
    if (!entry.isReady()) {
      rememberStamp(db, text, file.stamp, std::nullopt);
      report(hooks, WatchOutcome::Kind::Failed, text, {}, entry.error);
      continue;
    }
    // Decided by the digest first: the same file elsewhere is a move or a copy, whatever its name.
    const json byDigest = db.select(kFileByDigestSql, {entry.sha256});
    if (!byDigest.empty()) {
      const json& row = byDigest.front();
      const std::string paperId = rows::text(row, "paper_id");
      const std::string recorded = rows::text(row, "path");
      if (recorded == entry.path) {
        const bool back = db.execute(kMarkAvailableSql, {paperId}).rowsAffected > 0;
        rememberStamp(db, text, file.stamp, entry.sha256);
        report(hooks, WatchOutcome::Kind::Available, text, paperId);
        if (back && hooks.libraryChanged) hooks.libraryChanged();
        continue;
      }
      if (!stillHolds(recorded, rows::integer(row, "size_bytes"), entry.sha256)) {
        bool retry = false;
        bool moved = false;
        try {
          moved = autoRelink(db, paperId, recorded, entry, &retry);
        } catch (const std::exception&) {
          moved = false;  // the new path is another paper's (its file was replaced): left as it is
        }
        if (moved) {
          rememberStamp(db, text, file.stamp, entry.sha256);
          report(hooks, WatchOutcome::Kind::Relinked, text, paperId);
          if (retry && hooks.resumeExtraction) hooks.resumeExtraction(paperId);
          if (hooks.libraryChanged) hooks.libraryChanged();
          // A different file left at the old place is now free to be imported in its own right.
          pdf::FileStamp oldStamp;
          const std::string oldPath = pdf::osPath(recorded);
          if (pdf::stampOf(oldPath, &oldStamp)) {
            done.erase(recorded);
            pending.push_back({oldPath, oldStamp});
          }
          continue;
        }
      }
      rememberStamp(db, text, file.stamp, entry.sha256);
      report(hooks, WatchOutcome::Kind::Duplicate, text, paperId);
      continue;
    }
    if (const json byPath = db.select(kFileByPathSql, {entry.path}); !byPath.empty()) {
      // New content under a recorded path: the paper keeps its fingerprint (the reader says the file
      // changed) until the file it recorded turns up again; nothing is replaced behind the researcher.
      rememberStamp(db, text, file.stamp, entry.sha256);
      report(hooks, WatchOutcome::Kind::Changed, text, rows::text(byPath.front(), "paper_id"));
      continue;
    }
    rememberStamp(db, text, file.stamp, entry.sha256);
    fresh.push_back(std::move(entry));
  }
  if (fresh.empty()) return;
  ImportOptions options;
  options.cancel = cancel;
  const ImportSummary summary = hooks.import ? hooks.import(fresh) : importInspectedPdfs(db, fresh, options);
  if (hooks.imported) hooks.imported(summary);
  for (const pdf::PdfInspection& entry : fresh) {
    const json rows = db.select("SELECT paper_id FROM paper_files WHERE path = $1 AND sha256 = $2",
                                {entry.path, entry.sha256});
    if (!rows.empty()) {
      report(hooks, WatchOutcome::Kind::Imported, entry.path, rows::text(rows.front(), "paper_id"));
    } else if (summary.cancelled) {
      // Looked at again by the next rescan.
      db.execute(kForgetStampSql, {entry.path});
      report(hooks, WatchOutcome::Kind::Cancelled, entry.path);
    } else {
      const json other = db.select(kFileByDigestSql, {entry.sha256});
      // The import's own sentence for the file says why (a full disk, for one).
      std::string reason = "Unable to save PDF to the local Library.";
      for (const ImportFailure& failure : summary.failed) {
        if (failure.path == entry.path) reason = failure.error;
      }
      report(hooks, other.empty() ? WatchOutcome::Kind::Failed : WatchOutcome::Kind::Duplicate, entry.path,
             other.empty() ? std::string() : rows::text(other.front(), "paper_id"),
             other.empty() ? reason : "");
    }
  }
  if (hooks.libraryChanged) hooks.libraryChanged();
}

// ---------------------------------------------------------------------------------------------------------

FolderWatcher::FolderWatcher(db::Database& db, const CancelFlag& stop, WatchHooks hooks,
                             WatchSettings settings)
    : db_(db),
      stop_(&stop),
      hooks_(std::move(hooks)),
      settings_(settings),
      watch_(settings.maxWatches),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FolderWatcher::~FolderWatcher() {
  close();
}

void FolderWatcher::start() {
  std::lock_guard lock(mutex_);
  if (started_ || closed_) return;
  started_ = true;
  watcher_ = std::thread([this] { watchLoop(); });
  worker_ = std::thread([this] { workLoop(); });
}

void FolderWatcher::wake() {
  if (!wakeFd_.valid()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void FolderWatcher::foldersChanged() {
  {
    std::lock_guard lock(mutex_);
    reloadRoots_ = true;
  }
  wake();
}

void FolderWatcher::rescan() {
  {
    std::lock_guard lock(mutex_);
    rescanAll_ = true;
  }
  wake();
}

void FolderWatcher::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  stop_.cancel();
  wake();
  work_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (worker_.joinable()) worker_.join();
}

std::uint64_t FolderWatcher::rescansDone() const {
  std::lock_guard lock(mutex_);
  return rescans_;
}

bool FolderWatcher::idle() const {
  std::lock_guard lock(mutex_);
  return startupDone_ && !walking_ && !reloadRoots_ && !rescanAll_ && pendingCount_ == 0 &&
         batches_.empty() && !processing_;
}

std::size_t FolderWatcher::watchCount() const {
  std::lock_guard lock(mutex_);
  return watches_;
}

void FolderWatcher::notice(const std::string& path, Clock::time_point now) {
  pdf::FileStamp stamp;
  if (!pdf::stampOf(path, &stamp)) return;
  const auto found = pending_.find(path);
  if (found != pending_.end()) {
    if (!(found->second.stamp == stamp)) found->second = {stamp, now};
    return;
  }
  if (pending_.size() >= settings_.maxPending) {
    overflowed_ = true;  // the rest is found by a walk once what waits has been dealt with
    return;
  }
  pending_.emplace(path, Pending{stamp, now});
}

// Files whose size and mtime held still for the settle time go to the worker, a batch at a time.
void FolderWatcher::settle(Clock::time_point now) {
  {
    // What the worker has not taken yet is bounded too: files stay pending (and keep settling) meanwhile.
    std::lock_guard lock(mutex_);
    if (batches_.size() * settings_.batchSize >= settings_.maxPending) return;
  }
  std::vector<SettledFile> batch;
  for (auto it = pending_.begin(); it != pending_.end();) {
    pdf::FileStamp stamp;
    if (!pdf::stampOf(it->first, &stamp)) {
      it = pending_.erase(it);
      continue;
    }
    if (!(stamp == it->second.stamp)) {
      it->second = {stamp, now};
      ++it;
      continue;
    }
    if (now - it->second.since < settings_.settle) {
      ++it;
      continue;
    }
    batch.push_back({it->first, stamp});
    it = pending_.erase(it);
    if (batch.size() >= settings_.batchSize) {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      batch.clear();
    }
  }
  std::lock_guard lock(mutex_);
  if (!batch.empty()) batches_.push_back(std::move(batch));
  pendingCount_ = pending_.size();
  if (!batches_.empty()) work_.notify_one();
}

// Walks the trees, adding watches as it goes, and notices every PDF whose stamp differs from the one
// remembered. Remembered files under a walked tree that were not found are gone: their papers are checked.
void FolderWatcher::walkRoots(const std::vector<std::string>& trees, bool startup) {
  {
    std::lock_guard lock(mutex_);
    walking_ = true;
  }
  std::unordered_map<std::string, pdf::FileStamp> remembered;
  try {
    for (const json& row : db_.select(kAllStampsSql)) {
      const std::string path = pdf::osPath(rows::text(row, "path"));
      if (std::none_of(trees.begin(), trees.end(),
                       [&](const std::string& tree) { return pdf::isSameOrBelow(path, tree); })) {
        continue;
      }
      remembered.emplace(path, pdf::FileStamp{static_cast<std::uint64_t>(rows::integer(row, "size_bytes")),
                                              rows::integer(row, "modified_ns")});
    }
  } catch (const std::exception&) {
    // Without the stamps every file is looked at again; hashing finds the unchanged ones.
  }
  const Clock::time_point now = Clock::now();
  try {
    for (const std::string& tree : trees) {
      const auto root = std::find_if(roots_.begin(), roots_.end(),
                                     [&](const std::string& r) { return pdf::isSameOrBelow(tree, r); });
      bool covered = true;
      pdf::walkPdfTree(
          tree,
          [&](const std::string& directory) {
            if (!watch_.add(directory)) covered = false;
            return true;
          },
          [&](const std::string& path, const pdf::FileStamp& stamp) {
            // What is left in `remembered` after the walk was not found.
            const auto found = remembered.find(path);
            if (found != remembered.end()) {
              const bool same = found->second == stamp;
              remembered.erase(found);
              if (same) return;
            }
            notice(path, now);
          },
          &stop_);
      if (root != roots_.end() && tree == *root) {
        if (!covered || reportsNoChanges(tree)) {
          pollRoots_.insert(tree);
        } else {
          pollRoots_.erase(tree);
        }
      } else if (!covered && root != roots_.end()) {
        pollRoots_.insert(*root);
      }
    }
  } catch (const Cancelled&) {
    std::lock_guard lock(mutex_);
    walking_ = false;
    return;
  }
  std::vector<std::string> gone;
  for (const auto& entry : remembered) gone.push_back(entry.first);
  try {
    bool changed = !gone.empty() && recheckFilesUnder(db_, gone);
    // Recorded files below the trees that were never remembered (imported by hand, or deleted while the
    // program was closed before their first walk) are checked too.
    std::vector<std::string> texts;
    for (const std::string& tree : trees) texts.push_back(pdf::pathText(tree));
    changed = syncStatesUnder(db_, texts, kDoubtfulFilesUnderSql) || changed;
    if (changed && hooks_.libraryChanged) hooks_.libraryChanged();
  } catch (const std::exception&) {
    // The shell's own verification before each reload catches what this missed.
  }
  std::lock_guard lock(mutex_);
  walking_ = false;
  watches_ = watch_.count();
  pendingCount_ = pending_.size();
  ++rescans_;
  if (startup) startupDone_ = true;
}

void FolderWatcher::watchLoop() {
  bool first = true;
  nextPoll_ = Clock::now() + settings_.pollEvery;
  while (!stop_.isCancelled()) {
    bool reload = false;
    bool rescanAll = false;
    {
      std::lock_guard lock(mutex_);
      std::swap(reload, reloadRoots_);
      std::swap(rescanAll, rescanAll_);
    }
    if (reload) {
      std::vector<std::string> roots;
      try {
        for (const json& row : db_.select(kFolderPathsSql))
          roots.push_back(pdf::osPath(rows::text(row, "path")));
      } catch (const std::exception&) {
        roots = roots_;
      }
      std::vector<std::string> added;
      for (const std::string& root : roots) {
        if (first || std::find(roots_.begin(), roots_.end(), root) == roots_.end()) added.push_back(root);
      }
      for (const std::string& root : roots_) {
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
        watch_.removeTree(root);
        pollRoots_.erase(root);
        std::erase_if(pending_, [&](const auto& entry) { return pdf::isSameOrBelow(entry.first, root); });
      }
      roots_ = std::move(roots);
      walkRoots(added, first);
      first = false;
    }
    if (rescanAll && !roots_.empty()) walkRoots(roots_, false);
    if (Clock::now() >= nextPoll_) {
      if (!pollRoots_.empty()) walkRoots({pollRoots_.begin(), pollRoots_.end()}, false);
      nextPoll_ = Clock::now() + settings_.pollEvery;
    }

    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.settle / 4);
    const int timeout =
        pending_.empty() ? 1000 : static_cast<int>(std::clamp<std::int64_t>(tick.count(), 20, 250));
    pollfd fds[2] = {{watch_.fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    ::poll(fds, 2, timeout);
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
    }
    if (stop_.isCancelled()) break;

    const Clock::time_point now = Clock::now();
    std::vector<std::string> gone;
    std::vector<std::string> appeared;
    for (const pdf::WatchEvent& event : watch_.read()) {
      switch (event.kind) {
        case pdf::WatchEvent::Kind::Changed: {
          const std::size_t slash = event.path.rfind('/');
          if (pdf::hasPdfExtension(event.path.substr(slash == std::string::npos ? 0 : slash + 1))) {
            notice(event.path, now);
          }
          break;
        }
        case pdf::WatchEvent::Kind::Gone:
          gone.push_back(event.path);
          std::erase_if(pending_,
                        [&](const auto& entry) { return pdf::isSameOrBelow(entry.first, event.path); });
          if (std::find(roots_.begin(), roots_.end(), event.path) != roots_.end())
            pollRoots_.insert(event.path);
          break;
        case pdf::WatchEvent::Kind::DirectoryAppeared:
          appeared.push_back(event.path);
          break;
        case pdf::WatchEvent::Kind::Overflow:
          rescanAll = true;
          break;
      }
    }
    if (!gone.empty()) {
      try {
        if (recheckFilesUnder(db_, gone) && hooks_.libraryChanged) hooks_.libraryChanged();
      } catch (const std::exception&) {
        // The shell's verification before each reload catches it.
      }
    }
    if (!appeared.empty()) walkRoots(appeared, false);
    if (rescanAll) rescan();
    settle(Clock::now());
    if (overflowed_ && pending_.size() < settings_.maxPending / 2) {
      overflowed_ = false;
      rescan();
    }
  }
}

void FolderWatcher::workLoop() {
  for (;;) {
    std::vector<SettledFile> batch;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stop_.isCancelled() || !batches_.empty(); });
      if (stop_.isCancelled()) return;
      batch = std::move(batches_.front());
      batches_.pop_front();
      processing_ = true;
    }
    try {
      processSettledFiles(db_, batch, hooks_, &stop_);
    } catch (const std::exception&) {
      // A database failure: the files are looked at again by the next walk (their stamps were not kept).
    }
    std::lock_guard lock(mutex_);
    processing_ = false;
  }
}

json toJson(const WatchedFolder& folder) {
  return {{"path", folder.path}, {"addedAt", folder.addedAt}, {"paperCount", folder.paperCount}};
}

json toJson(const WatchOutcome& outcome) {
  json value{{"outcome", WatchOutcome::name(outcome.kind)}, {"path", outcome.path}};
  value["paperId"] = outcome.paperId.empty() ? json(nullptr) : json(outcome.paperId);
  if (!outcome.error.empty()) value["error"] = outcome.error;
  return value;
}

}  // namespace quorvel::library
