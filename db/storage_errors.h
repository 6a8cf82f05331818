// Failures of the database's storage that the researcher can act on: a full disk, a folder that cannot be
// written, a database another program holds, a damaged file. They are told apart here, from SQLite's
// extended result code and the errno of the system call that failed, and raised as application errors with
// a name and a fixed sentence, so every operation reports them the same way instead of as SQLite's text.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "common/errors.h"

namespace quorvel::db {

enum class StorageProblem { None, DiskFull, ReadOnly, Busy, Damaged };

inline constexpr const char* kDiskFullMessage =
    "The disk holding the Library is full, so changes are not saved. Free some space, then try again.";
inline constexpr const char* kReadOnlyMessage =
    "The Library's folder cannot be written (read-only disk or no permission), so changes are not saved.";
inline constexpr const char* kDatabaseBusyMessage =
    "Another program is holding the Library database, so it did not answer in time. Try again in a moment.";
// A damaged file shares the write guard's sentence (kWritesStoppedMessage, db/integrity.h).

// What an extended result code means for the researcher. `systemErrno` is sqlite3_system_errno() of the
// same connection, read only for the codes that come from a failed system call (I/O errors, opening).
StorageProblem classifyStorageFailure(int extendedCode, int systemErrno);

// "DiskFullError", "ReadOnlyError", "DatabaseBusyError", "DatabaseDamagedError"; "" for None.
const char* storageErrorName(StorageProblem problem);
const char* storageErrorMessage(StorageProblem problem);

// The application error a storage failure is raised as. `detail` keeps SQLite's own text for logs and
// start-up messages; the interface sees only the name and the fixed sentence.
class StorageError : public AppError {
 public:
  StorageError(StorageProblem problem, int code, std::string detail)
      : AppError(storageErrorMessage(problem), storageErrorName(problem)),
        problem_(problem),
        code_(code),
        detail_(std::move(detail)) {}

  StorageProblem problem() const { return problem_; }
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }

 private:
  StorageProblem problem_;
  int code_;
  std::string detail_;
};

// The storage error `error` is, or null for any other failure.
inline const StorageError* asStorageError(const std::exception& error) {
  return dynamic_cast<const StorageError*>(&error);
}

// True for a UNIQUE or PRIMARY KEY violation, the one failure that means "this already exists".
bool isUniqueViolation(int extendedCode);

}  // namespace quorvel::db
