// Backups through sqlite3_backup: page by page under SQLite's own locks, so a copy is consistent even while
// other connections write. Backup files are plain databases in rollback-journal mode, so reading one never
// leaves -wal or -shm files beside it.
#include "db/backup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "db/connection.h"
#include "db/sqlite_memory.h"

namespace quorvel::db {
namespace {

constexpr char kPrefix[] = "quorvel-";
constexpr char kSuffix[] = ".db";
constexpr char kPartialSuffix[] = ".partial";
constexpr char kRollbackJournal[] = "PRAGMA journal_mode = DELETE";
constexpr int kBusyRetries = 100;
constexpr std::chrono::milliseconds kBusyPause{50};

// "20261216T181500.123Z": sorts like the time it names.
std::string utcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  char full[40];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

SqliteHandle openFile(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  installSqliteMemory();
  const int status = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  SqliteHandle handle(raw);
  if (status != SQLITE_OK) {
    if (!handle) throw DatabaseError("unable to open " + file.string(), status);
    throwDatabaseError(handle.get());
  }
  sqlite3_extended_result_codes(handle.get(), 1);
  sqlite3_busy_timeout(handle.get(), Connection::kBusyTimeoutMs);
  return handle;
}

// Copies every page of `source` into `destination`, waiting out brief locks on either side.
void copyPages(sqlite3* destination, sqlite3* source) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (backup == nullptr) throwDatabaseError(destination);
  int status = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    status = sqlite3_backup_step(backup, -1);
    if (status != SQLITE_BUSY && status != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  sqlite3_backup_finish(backup);
  if (status != SQLITE_DONE) {
    throw DatabaseError(
        "error returned from database: (code: " + std::to_string(status) + ") " + sqlite3_errstr(status),
        status);
  }
}

void runOrThrow(sqlite3* handle, const char* sql) {
  if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throwDatabaseError(handle);
}

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
  return file.parent_path() / (file.filename().string() + std::string(suffix));
}

void moveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) throw BareError("unable to move " + from.string() + " aside: " + error.message());
}

}  // namespace

std::filesystem::path backupFolder(const std::filesystem::path& databaseFile) {
  return databaseFile.parent_path() / "backups";
}

std::vector<std::filesystem::path> listBackups(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPrefix) && name.ends_with(kSuffix) && entry.is_regular_file(error)) {
      found.push_back(entry.path());
    }
  }
  // The stamp follows the prefix, so the names sort by age.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.filename() > b.filename(); });
  return found;
}

std::optional<std::filesystem::path> latestBackup(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> backups = listBackups(folder);
  if (backups.empty()) return std::nullopt;
  return backups.front();
}

std::filesystem::path writeBackup(sqlite3* source, const std::filesystem::path& folder,
                                  std::string_view reason) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw BareError("unable to create the folder " + folder.string() + ": " + error.message());

  const std::filesystem::path target = folder / (kPrefix + utcStamp() + "-" + std::string(reason) + kSuffix);
  const std::filesystem::path partial = withSuffix(target, kPartialSuffix);
  try {
    SqliteHandle destination = openFile(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    copyPages(destination.get(), source);
    runOrThrow(destination.get(), kRollbackJournal);
  } catch (...) {
    std::filesystem::remove(partial, error);
    std::filesystem::remove(withSuffix(partial, "-journal"), error);
    throw;
  }
  std::filesystem::rename(partial, target, error);
  if (error) throw BareError("unable to finish the backup " + target.string() + ": " + error.message());

  const std::vector<std::filesystem::path> backups = listBackups(folder);
  for (std::size_t i = kBackupsKept; i < backups.size(); ++i) std::filesystem::remove(backups[i], error);
  return target;
}

std::optional<std::filesystem::path> backupIfDue(const std::filesystem::path& databaseFile,
                                                 std::chrono::hours age) {
  const std::filesystem::path folder = backupFolder(databaseFile);
  if (const auto newest = latestBackup(folder)) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(*newest, error);
    if (!error && std::filesystem::file_time_type::clock::now() - written < age) return std::nullopt;
  }
  SqliteHandle source = openFile(databaseFile, SQLITE_OPEN_READONLY);
  return writeBackup(source.get(), folder, "daily");
}

std::optional<std::filesystem::path> restoreBackupBeforeOpen(const std::filesystem::path& databaseFile,
                                                             const std::filesystem::path& backup) {
  // Check the backup opens before anything is moved.
  SqliteHandle source = openFile(backup, SQLITE_OPEN_READONLY);
  runOrThrow(source.get(), "SELECT count(*) FROM sqlite_master");

  const std::string stamp = ".damaged-" + utcStamp();
  std::optional<std::filesystem::path> movedAside;
  std::error_code error;
  if (std::filesystem::exists(databaseFile, error)) {
    movedAside = withSuffix(databaseFile, stamp);
    moveAside(databaseFile, *movedAside);
  }
  for (const char* journal : {"-wal", "-journal"}) {
    const std::filesystem::path file = withSuffix(databaseFile, journal);
    if (std::filesystem::exists(file, error)) moveAside(file, withSuffix(databaseFile, stamp + journal));
  }
  // The shared-memory index belongs to the log just moved; it is rebuilt from the restored file.
  std::filesystem::remove(withSuffix(databaseFile, "-shm"), error);

  SqliteHandle destination = openFile(databaseFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  copyPages(destination.get(), source.get());
  return movedAside;
}

std::filesystem::path restoreBackupInPlace(const std::filesystem::path& databaseFile,
                                           const std::filesystem::path& backup,
                                           const std::vector<ConnectionSetup>& setup) {
  SqliteHandle source = openFile(backup, SQLITE_OPEN_READONLY);
  runOrThrow(source.get(), "SELECT count(*) FROM sqlite_master");

  // The damaged state is kept as it was, database and log together.
  const std::filesystem::path copy = withSuffix(databaseFile, ".damaged-" + utcStamp());
  std::error_code error;
  std::filesystem::copy_file(databaseFile, copy, error);
  if (error) throw BareError("unable to keep a copy of " + databaseFile.string() + ": " + error.message());
  const std::filesystem::path log = withSuffix(databaseFile, "-wal");
  if (std::filesystem::exists(log, error)) {
    std::filesystem::copy_file(log, withSuffix(copy, "-wal"), error);
    if (error) throw BareError("unable to keep a copy of " + log.string() + ": " + error.message());
  }

  SqliteHandle destination = openFile(databaseFile, SQLITE_OPEN_READWRITE);
  for (const ConnectionSetup& step : setup) step(destination.get());
  copyPages(destination.get(), source.get());
  return copy;
}

}  // namespace quorvel::db
