// What start-up found wrong, told as exactly as the files allow, for the start-up dialog and the headless
// shell's message: a file is called damaged only when the page check fails on it (or it is not a database),
// a database held by another program names that program, a full disk says how much room was needed, and a
// damaged file comes with the backup worth restoring.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "db/backup.h"
#include "db/folder_lock.h"
#include "db/migrator.h"

namespace quorvel::db {

struct StartupReport {
  StartupProblem problem = StartupProblem::Other;
  std::string detail;  // the start-up error's own message
  std::filesystem::path folder;
  std::optional<SpaceShortage> space;  // DiskFull
  std::optional<LockHolder> holder;    // Locked, when the holder could be found
  std::optional<BackupInfo> backup;    // Damaged: the backup to offer (restoreOrder's first sound one)
};

// Looks at `databaseFile` after `error` stopped start-up. Call while this process has no connection to the
// file open. Damaged is kept only when the quick check confirms it (else Locked or Other); Locked gets its
// holder; DiskFull its room. Reads, never writes.
StartupReport diagnoseStartup(const StartupError& error, const std::filesystem::path& databaseFile);

// The report in English, one line per fact after the first, for standard error.
std::string describeReport(const StartupReport& report);

// "2027-01-04 14:03" in the local time zone.
std::string localTimeText(std::chrono::system_clock::time_point time);

}  // namespace quorvel::db
