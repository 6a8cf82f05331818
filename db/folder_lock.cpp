// The lock is taken on a descriptor of the folder (O_RDONLY), so it works in a read-only folder too and
// leaves no lock file behind.
#include "db/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "db/migrator.h"

namespace quorvel::db {

std::unique_ptr<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw StartupError("unable to create the folder " + folder.string() + ": " + error.message(),
                       problemOfErrno(error.value()));
  }
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    const int code = errno;
    throw StartupError("unable to open the folder " + folder.string() + ": " + std::strerror(code),
                       problemOfErrno(code));
  }
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(descriptor);
    if (code == EWOULDBLOCK) {
      throw StartupError("another Quorvel is already running on " + folder.string(),
                         StartupProblem::AlreadyRunning);
    }
    throw StartupError("unable to lock the folder " + folder.string() + ": " + std::strerror(code));
  }
  return std::unique_ptr<FolderLock>(new FolderLock(descriptor));
}

FolderLock::~FolderLock() {
  close(descriptor_);
}

namespace {

// SQLite's lock bytes: in the log index, the write, checkpoint and recovery locks (readers take the ones
// after them, which are left out: a reader does not keep anyone from starting); in the database file, the
// pending and reserved bytes and the shared range that follows them.
constexpr off_t kIndexWriteLock = 120;
constexpr off_t kIndexWriterLocks = 3;
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kFileLocks = 2 + 510;

// The process whose lock on [start, start + length) of `file` would keep a write lock out.
std::optional<pid_t> lockingProcess(const std::filesystem::path& file, off_t start, off_t length) {
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return std::nullopt;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  const int status = fcntl(descriptor, F_GETLK, &probe);
  close(descriptor);
  if (status != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) return std::nullopt;
  return probe.l_pid;
}

std::string programOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::optional<LockHolder> databaseLockHolder(const std::filesystem::path& databaseFile) {
  const std::filesystem::path index =
      databaseFile.parent_path() / (databaseFile.filename().string() + "-shm");
  std::optional<pid_t> pid = lockingProcess(index, kIndexWriteLock, kIndexWriterLocks);
  if (!pid) pid = lockingProcess(databaseFile, kPendingByte, kFileLocks);
  if (!pid) return std::nullopt;
  return LockHolder{*pid, programOf(*pid)};
}

}  // namespace quorvel::db
