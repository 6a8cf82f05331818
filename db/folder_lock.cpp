// The lock is taken on a descriptor of the folder (O_RDONLY), so it works in a read-only folder too and
// leaves no lock file behind.
#include "db/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace quorvel::db
