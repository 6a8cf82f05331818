// Backups through sqlite3_backup: page by page under SQLite's own locks, so a copy is consistent even while
// other connections write. Backup files are plain databases in rollback-journal mode, so reading one never
// leaves -wal or -shm files beside it. A backup's time and reason are in its name, which sorts by age.
#include "db/backup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "db/connection.h"
#include "db/disk_space.h"
#include "db/integrity.h"

namespace quorvel::db {
namespace {

constexpr char kPrefix[] = "quorvel-";
constexpr char kSuffix[] = ".db";
// Added after ".db", so listBackups does not match a copy that is still being written.
constexpr char kPartialSuffix[] = ".partial";
constexpr char kRollbackJournal[] = "PRAGMA journal_mode = DELETE";
// Stops after 20 findings, which bounds the text that ends up in an error message.
constexpr char kIntegrityCheck[] = "PRAGMA integrity_check(20)";
constexpr char kCountPapers[] = "SELECT count(*) FROM papers";
// Eight digits of date, "T", six of time, a dot, three of milliseconds and "Z" make 20.
constexpr std::size_t kStampLength = 20;  // "20261216T181500.123Z"
// With the pause below, a blocked copy sleeps about five seconds in all before it gives up.
constexpr int kBusyRetries = 100;
constexpr std::chrono::milliseconds kBusyPause{50};

// One backup (copy, check, retention) at a time: the upkeep's and an import's may fall together.
std::mutex backupMutex;

// "20261216T181500.123Z": sorts like the time it names.
std::string utcStamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // UTC rather than local time, so a change to or from summer time cannot put the names out of
  // order.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  char full[40];
  // The zeros keep the width fixed: 7 ms is written "007". Without them the names would not sort
  // by time and parseStamp would refuse the length.
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

std::optional<std::chrono::system_clock::time_point> parseStamp(const std::string& stamp) {
  std::tm utc{};
  int millis = 0;
  char zone = 0;
  // Eight conversions are seven numbers and the closing letter; the widths split the digits that
  // have no separator between them.
  if (stamp.size() != kStampLength ||
      std::sscanf(stamp.c_str(), "%4d%2d%2dT%2d%2d%2d.%3d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
      zone != 'Z') {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so 2026 becomes 126 and December 11.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::time_t seconds = timegm(&utc);
  // timegm reports failure as -1, so the second just before 1970 is refused along with real
  // failures.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

SqliteHandle openFile(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  installWalIndexGuard();
  const int status = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a connection even when opening fails. It is wrapped before the
  // status is looked at, so that the throws below release it; the handle is null only when none
  // could be allocated.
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
  // SQLite leaves the reason for a failed init in the destination connection, not in the source.
  if (backup == nullptr) throwDatabaseError(destination);
  int status = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    // -1 asks for all remaining pages in one step. Busy and locked are not final for a backup, so
    // the same step can be tried again; any other status, success included, ends the loop.
    status = sqlite3_backup_step(backup, -1);
    if (status != SQLITE_BUSY && status != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  // Finished before the status is judged, so the backup object is released on the failing path
  // too. The error reports the last step's status, which is still busy or locked when the attempts
  // ran out.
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

// PRAGMA integrity_check on an open copy: empty when sound, else SQLite's findings.
std::string integrityFindings(sqlite3* handle) {
  std::string findings;
  // Called once per result row. A sound database yields the single row "ok", which is skipped, so
  // empty findings mean sound; other rows are joined with line breaks.
  auto collect = [](void* out, int, char** values, char**) -> int {
    auto& text = *static_cast<std::string*>(out);
    const std::string line = values[0] != nullptr ? values[0] : "";
    if (line != "ok") text += (text.empty() ? "" : "\n") + line;
    return 0;
  };
  // A check that cannot run returns its error text as a finding, so a caller never takes it for a
  // sound copy.
  if (sqlite3_exec(handle, kIntegrityCheck, collect, &findings, nullptr) != SQLITE_OK) {
    return databaseErrorText(handle);
  }
  return findings;
}

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
  // Appends to the whole name instead of replacing the extension: "library.db" with "-wal" gives
  // "library.db-wal", the name SQLite itself uses for the log.
  return file.parent_path() / (file.filename().string() + std::string(suffix));
}

void moveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) throw BareError("unable to move " + from.string() + " aside: " + error.message());
}

void requireSoundBackup(const std::filesystem::path& backup) {
  const IntegrityReport report = checkIntegrity(backup);
  // Anything but Sound is refused, so a backup that is locked or could not be checked is not
  // restored either.
  if (report.verdict != Verdict::Sound) {
    throw BareError("the backup " + backup.string() + " cannot be restored: " + report.findings);
  }
}

// The newest backup in `folder` with its papers counted.
std::optional<BackupInfo> newestBackup(const std::filesystem::path& folder) {
  // Opens only the newest file whose name parses, where describeBackups opens each one. Files with
  // a matching prefix and suffix but no valid stamp are passed over.
  for (const std::filesystem::path& file : listBackups(folder)) {
    if (std::optional<BackupInfo> info = parseBackupName(file)) {
      info->papers = countPapers(file);
      return info;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> backUpFile(const std::filesystem::path& databaseFile,
                                                std::string_view reason) {
  SqliteHandle source = openFile(databaseFile, SQLITE_OPEN_READONLY);
  return writeBackup(source.get(), backupFolder(databaseFile), reason);
}

std::int64_t dayOf(std::chrono::system_clock::time_point time) {
  // Floor rather than truncation, so that a time before 1970 falls on the earlier day.
  return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
}

// Weeks begin on Monday (1970-01-01 was a Thursday).
std::int64_t weekOf(std::chrono::system_clock::time_point time) {
  // Day 0 becomes 3, in week 0. Sunday 1970-01-04 is day 3, giving 6 and still week 0; Monday is
  // day 4, giving 7 and week 1.
  const std::int64_t day = dayOf(time) + 3;
  // Division rounds towards zero, so negative days are shifted first: -1 gives (-1 - 6) / 7 = -1,
  // not 0.
  return day >= 0 ? day / 7 : (day - 6) / 7;
}

}  // namespace

std::filesystem::path backupFolder(const std::filesystem::path& databaseFile) {
  return databaseFile.parent_path() / "backups";
}

// Returns the newest first, which latestBackup and newestBackup rely on.
std::vector<std::filesystem::path> listBackups(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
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
  // Goes by the name alone; the file is neither opened nor checked here.
  if (backups.empty()) return std::nullopt;
  return backups.front();
}

std::optional<BackupInfo> parseBackupName(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const std::size_t prefix = std::char_traits<char>::length(kPrefix);
  const std::size_t suffix = std::char_traits<char>::length(kSuffix);
  // The 2 stands for the dash and a reason of at least one character, so the shortest name has 8 +
  // 20 + 2 + 3 = 33. The length is tested first because the last condition indexes into the name.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      name.size() < prefix + kStampLength + 2 + suffix || name[prefix + kStampLength] != '-') {
    return std::nullopt;
  }
  const auto takenAt = parseStamp(name.substr(prefix, kStampLength));
  if (!takenAt) return std::nullopt;
  const std::size_t reasonStart = prefix + kStampLength + 1;
  // For "quorvel-20261216T181500.123Z-note.db" the reason starts at 29 and is 36 - 3 - 29 = 4
  // characters long. The papers stay uncounted, as counting means opening the file.
  return BackupInfo{file, *takenAt, name.substr(reasonStart, name.size() - suffix - reasonStart),
                    std::nullopt};
}

std::vector<BackupInfo> describeBackups(const std::filesystem::path& folder) {
  std::vector<BackupInfo> backups;
  for (const std::filesystem::path& file : listBackups(folder)) {
    if (std::optional<BackupInfo> info = parseBackupName(file)) {
      // A backup whose papers cannot be counted is still listed, with an empty count; restoreOrder
      // is what drops it.
      info->papers = countPapers(file);
      backups.push_back(std::move(*info));
    }
  }
  return backups;
}

std::optional<std::int64_t> countPapers(const std::filesystem::path& file) {
  // Every failure becomes an empty result, which callers can tell from 0, a readable database
  // without papers.
  try {
    SqliteHandle handle = openFile(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle.get(), kCountPapers, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
    // Declared after the connection and so destroyed before it: the statement must be finalised
    // before its connection closes.
    const StatementHandle statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<bool> backupsKept(const std::vector<BackupInfo>& backups) {
  // Positions are sorted instead of the backups, so that the result lines up with the caller's
  // order: kept[i] speaks of backups[i].
  std::vector<std::size_t> newestFirst(backups.size());
  for (std::size_t i = 0; i < backups.size(); ++i) newestFirst[i] = i;
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [&](std::size_t a, std::size_t b) { return backups[a].takenAt > backups[b].takenAt; });
  std::vector<bool> kept(backups.size(), false);
  std::vector<std::int64_t> days;
  for (const std::size_t i : newestFirst) {
    const std::int64_t day = dayOf(backups[i].takenAt);
    // Newest first, backups of one day are neighbours, so comparing with the last day taken is
    // enough and the day's newest one wins.
    if (!days.empty() && days.back() == day) continue;
    // Counts days that have a backup, not calendar days, so a gap in use does not use up the
    // allowance.
    if (static_cast<int>(days.size()) == kDailyBackupsKept) break;
    days.push_back(day);
    kept[i] = true;
  }
  std::vector<std::int64_t> weeks;
  for (const std::size_t i : newestFirst) {
    // Weekly backups begin strictly before the oldest day kept above: if that is day 100, only day
    // 99 and earlier count here.
    if (days.empty() || dayOf(backups[i].takenAt) >= days.back()) continue;
    const std::int64_t week = weekOf(backups[i].takenAt);
    if (!weeks.empty() && weeks.back() == week) continue;
    if (static_cast<int>(weeks.size()) == kWeeklyBackupsKept) break;
    weeks.push_back(week);
    kept[i] = true;
  }
  // The newest migration backup is kept whatever its age, on top of the daily and weekly limits.
  for (const std::size_t i : newestFirst) {
    if (backups[i].reason == kMigrationReason) {
      kept[i] = true;
      break;
    }
  }
  return kept;
}

std::vector<BackupInfo> restoreOrder(std::vector<BackupInfo> backups,
                                     std::optional<std::int64_t> livePapers) {
  // The comparisons below dereference the count, so backups without one must be gone first.
  std::erase_if(backups, [](const BackupInfo& backup) { return !backup.papers.has_value(); });
  // A backup that holds all the Library's papers is as good as any other; newer is better among those.
  auto holdsAll = [&](const BackupInfo& backup) { return livePapers && *backup.papers >= *livePapers; };
  // With 100 live papers, backups holding 100 and, from an earlier day, 120 come first in that
  // order, then one with 95, then one with 90, whatever their ages. Without a live count none
  // holds all, so the most papers win and age only breaks ties.
  std::stable_sort(backups.begin(), backups.end(), [&](const BackupInfo& a, const BackupInfo& b) {
    if (holdsAll(a) != holdsAll(b)) return holdsAll(a);
    if (!holdsAll(a) && *a.papers != *b.papers) return *a.papers > *b.papers;
    return a.takenAt > b.takenAt;
  });
  return backups;
}

std::optional<BackupInfo> backupToRestore(const std::filesystem::path& databaseFile,
                                          std::optional<std::int64_t> livePapers) {
  for (BackupInfo& backup : restoreOrder(describeBackups(backupFolder(databaseFile)), livePapers)) {
    // The integrity check reads a whole file, so it runs in order of preference and stops at the
    // first sound backup.
    if (checkIntegrity(backup.file).verdict == Verdict::Sound) return std::move(backup);
  }
  return std::nullopt;
}

std::filesystem::path writeBackup(sqlite3* source, const std::filesystem::path& folder,
                                  std::string_view reason) {
  // Held until retention is done, so two backups in this process neither pick the same name nor
  // prune the folder at once. The mutex is not recursive: code that already holds it must not call
  // this.
  const std::lock_guard one(backupMutex);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw BareError("unable to create the folder " + folder.string() + ": " + error.message());

  // A lambda, because each new attempt must read the clock again.
  auto name = [&] {
    return folder /
           (kPrefix + utcStamp(std::chrono::system_clock::now()) + "-" + std::string(reason) + kSuffix);
  };
  std::filesystem::path target = name();
  while (std::filesystem::exists(target, error)) {  // two backups within one millisecond
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    target = name();
  }
  const std::filesystem::path partial = withSuffix(target, kPartialSuffix);
  try {
    SqliteHandle destination = openFile(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    copyPages(destination.get(), source);
    // The copied pages carry the source's journal mode, so a database in WAL mode would give a
    // backup in WAL mode without this.
    runOrThrow(destination.get(), kRollbackJournal);
    for (const ConnectionSetup& step : defaultConnectionSetup()) step(destination.get());
    // Checked while the file still has its partial name, so a copy that fails never appears among
    // the backups.
    const std::string findings = integrityFindings(destination.get());
    if (!findings.empty()) {
      throw DatabaseError("the copy of the database failed its integrity check: " + findings, SQLITE_CORRUPT);
    }
  } catch (...) {
    // The connection was closed on leaving the try block, so both the partial file and a journal
    // it left can go.
    std::filesystem::remove(partial, error);
    std::filesystem::remove(withSuffix(partial, "-journal"), error);
    throw;
  }
  // Within one folder a rename gives the finished file its name in a single step, so a listing
  // does not meet half a backup.
  std::filesystem::rename(partial, target, error);
  if (error) throw BareError("unable to finish the backup " + target.string() + ": " + error.message());

  // Old backups are pruned only once the new one is in place, so a failed backup costs none of
  // them. Files whose names do not parse are not in this list and are never deleted.
  std::vector<BackupInfo> backups;
  for (const std::filesystem::path& file : listBackups(folder)) {
    if (std::optional<BackupInfo> info = parseBackupName(file)) backups.push_back(std::move(*info));
  }
  const std::vector<bool> kept = backupsKept(backups);
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // A failed removal is ignored; the file is judged again at the next backup.
    if (!kept[i]) std::filesystem::remove(backups[i].file, error);
  }
  return target;
}

std::optional<std::filesystem::path> backupIfDue(const std::filesystem::path& databaseFile,
                                                 std::chrono::hours age) {
  const std::optional<BackupInfo> newest = newestBackup(backupFolder(databaseFile));
  // A changed count makes a backup due at any age: with a limit of 24 hours, one taken 2 hours ago
  // with 868 papers is not enough once there are 870. A count that can be read on one side only
  // also differs.
  const bool due = !newest || std::chrono::system_clock::now() - newest->takenAt >= age ||
                   newest->papers != countPapers(databaseFile);
  if (!due) return std::nullopt;
  return backUpFile(databaseFile, kDailyReason);
}

std::optional<std::filesystem::path> backupAfterImport(const std::filesystem::path& databaseFile) {
  const std::optional<BackupInfo> newest = newestBackup(backupFolder(databaseFile));
  if (newest) {
    if (newest->papers == countPapers(databaseFile)) return std::nullopt;
    // The gap applies only after another import backup; a recent one made for a different reason
    // does not hold this one back.
    if (newest->reason == kImportReason &&
        std::chrono::system_clock::now() - newest->takenAt < kImportBackupGap) {
      return std::nullopt;
    }
  }
  return backUpFile(databaseFile, kImportReason);
}

// Replaces the file itself, so no connection to the database may be open. Returns where the old
// file went, or nothing when there was none.
std::optional<std::filesystem::path> restoreBackupBeforeOpen(const std::filesystem::path& databaseFile,
                                                             const std::filesystem::path& backup) {
  std::error_code error;
  if (std::filesystem::exists(databaseFile, error)) {
    const IntegrityReport live = checkIntegrity(databaseFile);
    const std::string refused = "; no backup was restored";
    // Only a damaged database may be replaced; the other verdicts throw before any file is
    // touched. A missing database skips the check.
    switch (live.verdict) {
      case Verdict::Damaged:
        break;
      case Verdict::Sound:
        throw BareError("the Library database " + databaseFile.string() + " is sound" + refused);
      case Verdict::Locked:
        throw BareError("the Library database " + databaseFile.string() + " is in use by another program" +
                        refused);
      case Verdict::Unchecked:
        throw BareError("the Library database " + databaseFile.string() + " could not be checked (" +
                        live.findings + ")" + refused);
    }
  }
  requireSoundBackup(backup);

  // The copy is made whole under a name of its own before anything is moved, so a restore cut short (a
  // full disk) leaves the damaged file where it was.
  const std::filesystem::path restoring = withSuffix(databaseFile, ".restoring");
  // Leftovers of an interrupted restore would otherwise be opened as the destination.
  std::filesystem::remove(restoring, error);
  std::filesystem::remove(withSuffix(restoring, "-journal"), error);
  try {
    SqliteHandle source = openFile(backup, SQLITE_OPEN_READONLY);
    SqliteHandle destination = openFile(restoring, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    copyPages(destination.get(), source.get());
  } catch (...) {
    std::filesystem::remove(restoring, error);
    std::filesystem::remove(withSuffix(restoring, "-journal"), error);
    throw;
  }

  // One stamp serves the database and its logs, so the set-aside log is named like the set-aside
  // database plus "-wal" and SQLite can still pair them.
  const std::string stamp = ".damaged-" + utcStamp(std::chrono::system_clock::now());
  std::optional<std::filesystem::path> movedAside;
  if (std::filesystem::exists(databaseFile, error)) {
    movedAside = withSuffix(databaseFile, stamp);
    moveAside(databaseFile, *movedAside);
  }
  // Done even when the database file is missing: SQLite would take a log left under this name as
  // belonging to the restored file.
  for (const char* journal : {"-wal", "-journal"}) {
    const std::filesystem::path file = withSuffix(databaseFile, journal);
    if (std::filesystem::exists(file, error)) moveAside(file, withSuffix(databaseFile, stamp + journal));
  }
  // The shared-memory index belongs to the log just moved; it is rebuilt from the restored file.
  std::filesystem::remove(withSuffix(databaseFile, "-shm"), error);
  // Comes last, when the old database and its logs no longer occupy the names.
  std::filesystem::rename(restoring, databaseFile, error);
  if (error)
    throw BareError("unable to put the backup in place as " + databaseFile.string() + ": " + error.message());
  return movedAside;
}

// Writes through SQLite into the existing file instead of swapping it, so its locks apply to other
// connections. Returns the path of the copy kept of the damaged state.
std::filesystem::path restoreBackupInPlace(const std::filesystem::path& databaseFile,
                                           const std::filesystem::path& backup,
                                           const std::vector<ConnectionSetup>& setup) {
  requireSoundBackup(backup);
  // Opened before the damaged files are copied, so a backup that cannot be opened leaves no copies
  // behind.
  SqliteHandle source = openFile(backup, SQLITE_OPEN_READONLY);

  // The damaged state is kept as it was, database and log together.
  const std::filesystem::path copy =
      withSuffix(databaseFile, ".damaged-" + utcStamp(std::chrono::system_clock::now()));
  std::error_code error;
  // Without options, copy_file refuses an existing target, so an earlier copy is not overwritten.
  std::filesystem::copy_file(databaseFile, copy, error);
  if (error) throw BareError("unable to keep a copy of " + databaseFile.string() + ": " + error.message());
  const std::filesystem::path log = withSuffix(databaseFile, "-wal");
  if (std::filesystem::exists(log, error)) {
    // Named after the copy, not the original, so that opening the copy finds its own log.
    std::filesystem::copy_file(log, withSuffix(copy, "-wal"), error);
    if (error) throw BareError("unable to keep a copy of " + log.string() + ": " + error.message());
  }

  SqliteHandle destination = openFile(databaseFile, SQLITE_OPEN_READWRITE);
  for (const ConnectionSetup& step : setup) step(destination.get());
  // The pages are written in one transaction, so a copy that stops early is rolled back.
  copyPages(destination.get(), source.get());
  return copy;
}

}  // namespace quorvel::db
