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

// What a page check found. Damaged only when SQLite's check reports damage or the file is not a database;
// a database another program holds is Locked, and a check that could not run for any other reason (the
// file cannot be opened, an I/O error, cancelled) is Unchecked: neither is ever taken for damage.
enum class Verdict { Sound, Damaged, Locked, Unchecked };

struct IntegrityReport {
  Verdict verdict = Verdict::Unchecked;
  std::string findings;  // SQLite's first findings, or why the check could not run; empty when sound
};

enum class CheckDepth {
  Quick,  // PRAGMA quick_check: every page and record, not the agreement of indexes with their tables
  Full,   // PRAGMA integrity_check
};

// Checks `file` on a read-only connection of its own, set up with `setup` (the full-text index needs its
// tokenizer), waiting for another program's lock as long as the busy time-out. Never writes. When `cancel`
// turns true the check stops early and answers Unchecked.
IntegrityReport checkIntegrity(const std::filesystem::path& file, CheckDepth depth = CheckDepth::Quick,
                               const std::vector<ConnectionSetup>& setup = defaultConnectionSetup(),
                               const std::atomic<bool>* cancel = nullptr);

// The same quick check as findings: nullopt unless the file is Damaged (sound, locked or unchecked files
// give nullopt, so nothing stops writes or offers a restore because of a lock).
std::optional<std::string> quickCheck(const std::filesystem::path& file,
                                      const std::vector<ConnectionSetup>& setup = defaultConnectionSetup(),
                                      const std::atomic<bool>* cancel = nullptr);

// The JSON text stored under `key` in app_settings, read on a read-only connection; nullopt when the file,
// the table or the row cannot be read. For messages shown when the database could not be opened.
std::optional<std::string> peekSetting(const std::filesystem::path& file, const std::string& key);

}  // namespace quorvel::db
