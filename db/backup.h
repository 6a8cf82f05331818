// Copies of quorvel.db in "<configuration folder>/backups", made with SQLite's online backup API while the
// program runs, and the way back from one. A copy is written under a temporary name and renamed when whole,
// so a cut-short copy never counts as a backup; only the newest kBackupsKept are kept.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quorvel::db {

inline constexpr std::size_t kBackupsKept = 3;
inline constexpr std::chrono::hours kDailyBackupAge{24};

// "<folder of the database file>/backups".
std::filesystem::path backupFolder(const std::filesystem::path& databaseFile);

// The finished backups in `folder`, newest first; missing folder -> empty.
std::vector<std::filesystem::path> listBackups(const std::filesystem::path& folder);
std::optional<std::filesystem::path> latestBackup(const std::filesystem::path& folder);

// Copies the main database of `source` (which may be inside a transaction of its own) to a new file
// "quorvel-<UTC stamp>-<reason>.db" in `folder`, then removes all but the newest kBackupsKept. Returns the
// new file. Throws DatabaseError or BareError; the database is never changed.
std::filesystem::path writeBackup(sqlite3* source, const std::filesystem::path& folder,
                                  std::string_view reason);

// Opens `databaseFile` read-only and backs it up when the newest backup is older than `age` (or there is
// none). Returns the new backup, or nullopt when one was recent enough.
std::optional<std::filesystem::path> backupIfDue(const std::filesystem::path& databaseFile,
                                                 std::chrono::hours age = kDailyBackupAge);

// Start-up restore, while no connection of this program has the file open: moves the database and its
// journal files aside as "<name>.damaged-<stamp>" (nothing is deleted), then writes `backup` in its place.
// Returns the moved database's new path (or nullopt when there was no file). Throws BareError.
std::optional<std::filesystem::path> restoreBackupBeforeOpen(const std::filesystem::path& databaseFile,
                                                             const std::filesystem::path& backup);

// Restore while the program runs: copies the database and its log aside as "<name>.damaged-<stamp>", then
// copies `backup` over the open database through a connection of its own; pooled connections see the
// restored content at their next statement. Returns the copy's path. Throws BareError or DatabaseError.
std::filesystem::path restoreBackupInPlace(
    const std::filesystem::path& databaseFile, const std::filesystem::path& backup,
    const std::vector<ConnectionSetup>& setup = defaultConnectionSetup());

}  // namespace quorvel::db
