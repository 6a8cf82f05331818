/*
 * Checks the database file on a background thread, stops writes through the guard when damage is
 * found, and backs the file up at intervals while it is sound. A restore runs on its caller's
 * thread and can turn the damaged state back to sound, after which the same loop takes up backups
 * again. The mutex guards the status, the findings and the stop flag, and is released before disk
 * work and before an event is published.
 */
#include "shell/assets/database_upkeep.h"

#include <filesystem>

#include "common/errors.h"
#include "db/backup.h"

namespace quorvel::shell {
namespace {

constexpr const char* kNoBackupMessage = "There is no backup of the Library to restore.";
constexpr const char* kNothingToRestoreMessage =
    "The Library database is sound; there is nothing to restore.";

// The names are indexed by the value of Status without a bounds check, so their order must follow
// the enum: Damaged is 2 and gives "damaged".
const char* statusName(int status) {
  static constexpr const char* kNames[] = {"checking", "sound", "damaged"};
  return kNames[status];
}

}  // namespace

DatabaseUpkeep::DatabaseUpkeep(db::Database& database, db::WriteGuard& guard, bridge::EventHub& events,
                               Log log, std::chrono::minutes backupCheckInterval)
    : database_(database),
      guard_(guard),
      events_(events),
      log_(std::move(log)),
      backupCheckInterval_(backupCheckInterval) {}

DatabaseUpkeep::~DatabaseUpkeep() {
  stop();
}

void DatabaseUpkeep::start() {
  thread_ = std::thread([this] { run(); });
}

void DatabaseUpkeep::stop() {
  {
    // Setting the flag under the mutex keeps the loop from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DatabaseUpkeep::run() {
  const std::optional<std::string> findings =
      db::quickCheck(database_.file(), db::defaultConnectionSetup(), &cancel_);
  {
    std::lock_guard lock(mutex_);
    // A check cut short by stop() says nothing reliable about the file, so its result is dropped
    // and the status stays Checking.
    if (stopping_) return;
    findings_ = findings;
    status_ = findings ? Status::Damaged : Status::Sound;
  }
  if (findings) {
    // Every write from now on fails with one message instead of spreading the damage.
    guard_.stopWrites();
    log_(true, "the database " + database_.file().string() + " is damaged; writes are stopped: " + *findings);
  }
  publish();

  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (status_ == Status::Sound) {
      // The backup runs unlocked so that health() and stop() need not wait for the mutex while the
      // file is copied.
      lock.unlock();
      try {
        if (auto written = db::backupIfDue(database_.file())) {
          log_(false, "backed up the database to " + written->string());
        }
      } catch (const std::exception& error) {
        log_(true, std::string("unable to back up the database: ") + error.what());
      }
      lock.lock();
    }
    wake_.wait_for(lock, backupCheckInterval_, [&] { return stopping_; });
  }
}

nlohmann::ordered_json DatabaseUpkeep::health() {
  // The backup folder is searched before the mutex is taken, which keeps file access out of the
  // locked section.
  std::optional<std::filesystem::path> latest = db::latestBackup(db::backupFolder(database_.file()));
  std::lock_guard lock(mutex_);
  return {
      {"status", statusName(static_cast<int>(status_))},
      {"detail", findings_ ? nlohmann::ordered_json(*findings_) : nlohmann::ordered_json(nullptr)},
      {"latestBackup", latest ? nlohmann::ordered_json(latest->string()) : nlohmann::ordered_json(nullptr)}};
}

// Call without holding mutex_: health() locks it, and it is not recursive.
void DatabaseUpkeep::publish() {
  const nlohmann::ordered_json state = health();
  events_.emit(kDatabaseHealthEvent, nlohmann::json::parse(state.dump()));
}

nlohmann::ordered_json DatabaseUpkeep::restoreLatestBackup() {
  // Held for the whole restore, so a second caller waits and then meets the status the first one
  // left: if that is Sound, it is refused.
  std::lock_guard restoring(restoring_);
  {
    std::lock_guard lock(mutex_);
    if (status_ != Status::Damaged) throw AppError(kNothingToRestoreMessage);
  }
  // The best sound backup, never one with fewer papers than the Library still shows when a better one exists.
  const std::optional<db::BackupInfo> chosen =
      db::backupToRestore(database_.file(), db::countPapers(database_.file()));
  if (!chosen) throw AppError(kNoBackupMessage);
  const std::optional<std::filesystem::path> latest = chosen->file;
  const std::filesystem::path keptCopy = db::restoreBackupInPlace(database_.file(), *latest);
  const std::optional<std::string> findings = db::quickCheck(database_.file());
  {
    std::lock_guard lock(mutex_);
    findings_ = findings;
    status_ = findings ? Status::Damaged : Status::Sound;
  }
  // Reached only when the restored file passes its check; an exception above leaves the status
  // Damaged and writes stopped, so a restore can be tried again.
  if (!findings) guard_.allowWrites();
  publish();
  nlohmann::ordered_json answer = health();
  answer["restoredFrom"] = latest->string();
  answer["damagedCopy"] = keptCopy.string();
  return answer;
}

// The handlers capture this object by pointer, so they must not run after it is destroyed.
void DatabaseUpkeep::registerCommands(bridge::CommandTable& table) {
  table.add({"database_health", {}, [this](const nlohmann::json&) {
               return bridge::CommandOutput::json(health());
             }});
  table.add({"restore_backup",
             {},
             [this](const nlohmann::json&) { return bridge::CommandOutput::json(restoreLatestBackup()); },
             "Backup restore failed: ",
             bridge::Lane::Files});
}

}  // namespace quorvel::shell
