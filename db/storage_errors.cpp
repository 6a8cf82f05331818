/*
 * Sorts SQLite failures into a few storage problems and gives each a stable name and a message.
 * Classification looks at SQLite's result code first and turns to the system's errno only for I/O
 * and open failures, where the code alone does not tell the cause. None means the failure is not a
 * storage problem, and both its name and its message are empty.
 */
#include "db/storage_errors.h"

#include <sqlite3.h>

#include <cerrno>

#include "db/integrity.h"

namespace quorvel::db {
namespace {

StorageProblem problemOfErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return StorageProblem::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return StorageProblem::ReadOnly;
    default:
      return StorageProblem::None;
  }
}

}  // namespace

StorageProblem classifyStorageFailure(int extendedCode, int systemErrno) {
  // Only the write guard's commit hook refuses a commit: the page check found the file damaged.
  if (extendedCode == SQLITE_CONSTRAINT_COMMITHOOK) return StorageProblem::Damaged;
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, or 10 + 3 *
  // 256, and masks to 10, SQLITE_IOERR. The commit hook test has to come before this, since its
  // code would mask to SQLITE_CONSTRAINT and end as None.
  switch (extendedCode & 0xFF) {
    case SQLITE_FULL:
      return StorageProblem::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return StorageProblem::ReadOnly;
    // After the busy time-out, or at once where waiting could not help (a lock held across processes).
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StorageProblem::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StorageProblem::Damaged;
    case SQLITE_IOERR:
      // Compared with the whole code, because the mask has removed what sets this apart from other
      // I/O errors.
      if (extendedCode == SQLITE_IOERR_CORRUPTFS) return StorageProblem::Damaged;
      return problemOfErrno(systemErrno);
    case SQLITE_CANTOPEN:
      return problemOfErrno(systemErrno);
    default:
      return StorageProblem::None;
  }
}

const char* storageErrorName(StorageProblem problem) {
  switch (problem) {
    case StorageProblem::DiskFull:
      return "DiskFullError";
    case StorageProblem::ReadOnly:
      return "ReadOnlyError";
    case StorageProblem::Busy:
      return "DatabaseBusyError";
    case StorageProblem::Damaged:
      return "DatabaseDamagedError";
    case StorageProblem::None:
      break;
  }
  return "";
}

const char* storageErrorMessage(StorageProblem problem) {
  switch (problem) {
    case StorageProblem::DiskFull:
      return kDiskFullMessage;
    case StorageProblem::ReadOnly:
      return kReadOnlyMessage;
    case StorageProblem::Busy:
      return kDatabaseBusyMessage;
    case StorageProblem::Damaged:
      return kWritesStoppedMessage;
    case StorageProblem::None:
      break;
  }
  return "";
}

// Needs the extended code: a bare SQLITE_CONSTRAINT does not say which constraint failed and gives
// false.
bool isUniqueViolation(int extendedCode) {
  return extendedCode == SQLITE_CONSTRAINT_UNIQUE || extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY;
}

}  // namespace quorvel::db
