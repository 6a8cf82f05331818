// One program per configuration folder: an exclusive flock on the folder itself, held for the life of the
// process and released by the kernel however the process ends.
#pragma once

#include <filesystem>
#include <memory>

namespace quorvel::db {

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
