// One program per configuration folder: an exclusive flock on the folder itself, held for the life of the
// process and released by the kernel however the process ends. Also: which process holds the database's
// own lock, when start-up finds it held.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::db {

// A process that holds a lock on the database: its id and its name (/proc/<pid>/comm; empty when the
// system does not say).
struct LockHolder {
  pid_t pid = 0;
  std::string program;
};

// The process holding SQLite's write, checkpoint or recovery lock on the log index of `databaseFile`, or
// else a lock on the database file itself (another program in exclusive locking mode, or in a
// transaction of rollback-journal mode); nullopt when none is held or the holder cannot be named (a lock
// taken from another machine or another process namespace). Call only while this process has no
// connection to the file open: closing the probe's descriptor drops every lock this process holds on it.
std::optional<LockHolder> databaseLockHolder(const std::filesystem::path& databaseFile);

class FolderLock {
 public:
  // Creates the folder when missing and locks it without waiting. Throws StartupError (db/migrator.h):
  // AlreadyRunning when another process holds the lock, NotWritable or Other when the folder cannot be
  // created or opened.
  static std::unique_ptr<FolderLock> acquire(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

}  // namespace quorvel::db
