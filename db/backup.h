// Copies of quorvel.db in "<configuration folder>/backups", made with SQLite's online backup API while the
// program runs, and the way back from one. A copy is written under a temporary name, checked with
// PRAGMA integrity_check and renamed only when whole and sound, so a cut-short or damaged copy never counts
// as a backup. Copies are taken once a day, after imports and before each migration; the newest of each of
// the last three days and of each of the two weeks before them are kept, and the newest taken before a
// migration. A restore is refused unless the Library's own file is damaged.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quorvel::db {

inline constexpr int kDailyBackupsKept = 3;
inline constexpr int kWeeklyBackupsKept = 2;
inline constexpr std::chrono::hours kDailyBackupAge{24};
// An import's copy follows an earlier import's only after this long, so a watched folder filling file by
// file is not copied after every file; the next import after it, or the next hourly check, copies the rest.
inline constexpr std::chrono::minutes kImportBackupGap{2};

inline constexpr char kDailyReason[] = "daily";
inline constexpr char kImportReason[] = "after-import";
inline constexpr char kMigrationReason[] = "before-migration";

struct BackupInfo {
  std::filesystem::path file;
  std::chrono::system_clock::time_point takenAt;  // as its name records it
  std::string reason;
  std::optional<std::int64_t> papers;  // nullopt when the copy cannot be read
};

// "<folder of the database file>/backups".
std::filesystem::path backupFolder(const std::filesystem::path& databaseFile);

// The finished backups in `folder`, newest first; missing folder -> empty.
std::vector<std::filesystem::path> listBackups(const std::filesystem::path& folder);
std::optional<std::filesystem::path> latestBackup(const std::filesystem::path& folder);

// The time and reason recorded in a backup's name ("quorvel-<UTC stamp>-<reason>.db"), papers not counted;
// nullopt for any other name.
std::optional<BackupInfo> parseBackupName(const std::filesystem::path& file);

// Every backup in `folder`, newest first, its papers counted.
std::vector<BackupInfo> describeBackups(const std::filesystem::path& folder);

// The rows of `papers` in `file`, read-only; nullopt when the file, the table or the count cannot be read.
std::optional<std::int64_t> countPapers(const std::filesystem::path& file);

// For each of `backups` (any order), whether the retention keeps it: the newest of each of the last
// kDailyBackupsKept days (UTC) that have one, the newest of each of the kWeeklyBackupsKept weeks before the
// oldest of those days that have one, and the newest taken before a migration.
std::vector<bool> backupsKept(const std::vector<BackupInfo>& backups);

// The backups in the order they are offered for a restore, best first; those whose papers cannot be
// counted are left out. With `livePapers` known, those holding at least as many papers come first, newest
// first, then the others by most papers; without it, most papers first. Newest first among equals.
std::vector<BackupInfo> restoreOrder(std::vector<BackupInfo> backups, std::optional<std::int64_t> livePapers);

// The first backup of `databaseFile` in restoreOrder that passes a quick check; nullopt when none does.
std::optional<BackupInfo> backupToRestore(const std::filesystem::path& databaseFile,
                                          std::optional<std::int64_t> livePapers);

// Copies the main database of `source` (which may be inside a transaction of its own) to a new file
// "quorvel-<UTC stamp>-<reason>.db" in `folder`, checks the copy with PRAGMA integrity_check, then applies
// the retention. A copy that fails the check is removed and DatabaseError (SQLITE_CORRUPT) thrown: the
// source is damaged. Returns the new file. Throws DatabaseError, StorageError or BareError; the database
// is never changed. One backup at a time in this process.
std::filesystem::path writeBackup(sqlite3* source, const std::filesystem::path& folder,
                                  std::string_view reason);

// Backs `databaseFile` up (reason "daily") when it has no backup, the newest is older than `age`, or the
// newest holds another number of papers than the file. Returns the new backup, or nullopt when none was due.
std::optional<std::filesystem::path> backupIfDue(const std::filesystem::path& databaseFile,
                                                 std::chrono::hours age = kDailyBackupAge);

// Called when the last running import has ended: backs the file up (reason "after-import") when its
// papers differ in number from the newest backup's, unless that one was itself an import's, taken less
// than kImportBackupGap ago. Returns the new backup, or nullopt when none was due.
std::optional<std::filesystem::path> backupAfterImport(const std::filesystem::path& databaseFile);

// Start-up restore, while no connection of this program has the file open. Refuses (BareError, nothing
// moved) unless `databaseFile` is missing or damaged (db/integrity.h: a sound, locked or unchecked file
// is never replaced) and `backup` passes a quick check. Copies `backup` whole to "<name>.restoring", then
// moves the database and its journal files aside as "<name>.damaged-<stamp>" (nothing is deleted) and puts
// the copy in its place; a copy that fails leaves everything where it was. Returns the moved database's new
// path (or nullopt when there was no file).
std::optional<std::filesystem::path> restoreBackupBeforeOpen(const std::filesystem::path& databaseFile,
                                                             const std::filesystem::path& backup);

// Restore while the program runs: copies the database and its log aside as "<name>.damaged-<stamp>", then
// copies `backup` (which must pass a quick check) over the open database through a connection of its own;
// pooled connections see the restored content at their next statement. Returns the copy's path. Throws
// BareError or DatabaseError.
std::filesystem::path restoreBackupInPlace(
    const std::filesystem::path& databaseFile, const std::filesystem::path& backup,
    const std::vector<ConnectionSetup>& setup = defaultConnectionSetup());

}  // namespace quorvel::db
