// POSIX descriptors and metadata queries used by the inspection, the folder walk and verified access.
#include "pdf/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::pdf {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

UniqueFd openReadOnly(const std::string& path) {
  if (hasEmbeddedNul(path)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Non-blocking, so a FIFO or device put in a file's place cannot hold the call in open() or read();
  // callers check the type on the descriptor. Regular files ignore the flag.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

long readSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

namespace {

PathStatus queryStatus(const std::string& path, bool follow) {
  PathStatus status;
  if (hasEmbeddedNul(path)) {
    status.errorNumber = EINVAL;
    return status;
  }
  const int rc = follow ? ::stat(path.c_str(), &status.info) : ::lstat(path.c_str(), &status.info);
  if (rc != 0) status.errorNumber = errno;
  return status;
}

}  // namespace

PathStatus statFollowingLinks(const std::string& path) {
  return queryStatus(path, true);
}
PathStatus statNotFollowingLinks(const std::string& path) {
  return queryStatus(path, false);
}

}  // namespace quorvel::pdf
