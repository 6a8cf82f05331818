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

namespace {

// After an open with O_NOFOLLOW failed: ELOOP when the entry is a link, whatever errno the open gave
// (a link met with O_DIRECTORY reports ENOTDIR).
int linkOr(int folder, const std::string& name, int error) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return ELOOP;
  return error;
}

}  // namespace

int openWithoutLinks(const std::string& path, EntryWithoutLinks& entry) {
  if (path.empty()) return ENOENT;
  if (hasEmbeddedNul(path)) return EINVAL;
  const bool absolute = path.front() == '/';
  UniqueFd folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno;

  std::size_t start = absolute ? 1 : 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    std::string component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      if (component.empty() || component == "." || component == "..") return EISDIR;
      const int fd = ::openat(folder.get(), component.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      const int error = fd < 0 ? linkOr(folder.get(), component, errno) : 0;
      entry.file = UniqueFd(fd);
      entry.folder = std::move(folder);
      entry.name = std::move(component);
      return error;
    }
    start = slash + 1;
    if (component.empty() || component == ".") continue;  // "//" and "/./" name the same folder
    const int next = ::openat(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return linkOr(folder.get(), component, errno);
    folder = UniqueFd(next);
  }
}

}  // namespace quorvel::pdf
