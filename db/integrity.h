// Keeps a damaged database from being written further: a background page check, and a guard that, once
// raised, makes every commit on every connection of the program fail with one clear message while reads go
// on. The guard is installed on each connection when it opens.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::db {

inline constexpr const char* kWritesStoppedMessage =
    "The Library database is damaged, so changes are not saved. Restore the latest backup.";

class WriteGuard {
 public:
  // The connection set-up step that installs the guard's commit hook. The guard must outlive every
  // connection opened with it.
  ConnectionSetup setupStep();
  // From now on every commit is rolled back and fails with AppError(kWritesStoppedMessage); safe from any
  // thread. Statements already past their commit are not affected.
  void stopWrites() { stopped_.store(true); }
  void allowWrites() { stopped_.store(false); }
  bool writesStopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

// Runs PRAGMA quick_check on a read-only connection of its own, set up with `setup` (the full-text index
// needs its tokenizer). Returns nullopt when the file is sound, else SQLite's first findings (or the reason
// the file could not be read at all). Never writes. When `cancel` turns true the check stops early and its
// answer means nothing.
std::optional<std::string> quickCheck(const std::filesystem::path& file,
                                      const std::vector<ConnectionSetup>& setup = defaultConnectionSetup(),
                                      const std::atomic<bool>* cancel = nullptr);

// The JSON text stored under `key` in app_settings, read on a read-only connection; nullopt when the file,
// the table or the row cannot be read. For messages shown when the database could not be opened.
std::optional<std::string> peekSetting(const std::filesystem::path& file, const std::string& key);

}  // namespace quorvel::db
