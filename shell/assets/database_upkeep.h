// The database's health after start, shared by both shells: a page check in the background that never
// delays the window, writes stopped when it fails, a backup once a day while the file is sound, and the way
// back to the latest backup. The interface reads the state with `database_health`, hears changes as the
// event "database-health", and restores with `restore_backup`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "db/database.h"
#include "db/integrity.h"

namespace quorvel::shell {

inline constexpr const char* kDatabaseHealthEvent = "database-health";

class DatabaseUpkeep {
 public:
  // Where the upkeep reports what it did (a backup written) and what went wrong (damage found, a backup
  // that failed); called on the upkeep's thread.
  using Log = std::function<void(bool problem, const std::string& message)>;

  // `database`, `guard` (installed on the database's connections) and `events` must outlive this object.
  DatabaseUpkeep(db::Database& database, db::WriteGuard& guard, bridge::EventHub& events, Log log,
                 std::chrono::minutes backupCheckInterval = std::chrono::minutes(60));
  ~DatabaseUpkeep();
  DatabaseUpkeep(const DatabaseUpkeep&) = delete;
  DatabaseUpkeep& operator=(const DatabaseUpkeep&) = delete;

  // Starts the background thread: the page check first, then the daily backup, checked again every
  // interval. Call once.
  void start();
  // Stops the thread; a page check or backup under way is interrupted or finished first. Idempotent.
  void stop();

  // Adds `database_health` and `restore_backup` to the table.
  void registerCommands(bridge::CommandTable& table);

  // {"status": "checking" | "sound" | "damaged", "detail": findings or null, "latestBackup": path or null}
  nlohmann::ordered_json health();

  // Only while the database is damaged: copies the damaged file aside, restores the latest backup over the
  // open database, checks it again and lets writes through when it is sound. Throws AppError when there is
  // nothing to restore, BareError when the copy fails (writes stay stopped).
  nlohmann::ordered_json restoreLatestBackup();

 private:
  enum class Status { Checking, Sound, Damaged };
  void run();
  void publish();

  db::Database& database_;
  db::WriteGuard& guard_;
  bridge::EventHub& events_;
  const Log log_;
  const std::chrono::minutes backupCheckInterval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  Status status_ = Status::Checking;
  std::optional<std::string> findings_;
  std::mutex restoring_;  // one restore at a time
  std::thread thread_;
};

}  // namespace quorvel::shell
