// Thin POSIX file helpers for this layer: an owning descriptor, reads that retry on EINTR, and the path
// checks every file operation starts with. Errors are errno values; callers pick the message.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::pdf {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// A path string with an embedded NUL cannot name a file; passing it on would silently name a shorter path.
inline bool hasEmbeddedNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// Opens read-only and non-blocking (other processes keep every access); the caller checks on the descriptor
// that it is a regular file. Returns an invalid descriptor and sets errno on failure.
UniqueFd openReadOnly(const std::string& path);

// read(2) that retries on EINTR; returns bytes read, 0 at end of file, -1 with errno set on failure.
long readSome(int fd, void* buffer, std::size_t size);

// Result of stat/lstat without throwing: errorNumber is 0 on success.
struct PathStatus {
  int errorNumber = 0;
  struct stat info {};
};
PathStatus statFollowingLinks(const std::string& path);
PathStatus statNotFollowingLinks(const std::string& path);

// A file reached from its path without following a symbolic link at any component, so that whatever links
// appear on the way, what is opened is the entry the path names itself. `folder` is the folder holding the
// entry (a path handle, good as the folder of openat, fstatat, renameat2 and unlinkat) and `name` the
// entry's name in it; `file` is opened read-only and non-blocking as openReadOnly opens.
struct EntryWithoutLinks {
  UniqueFd folder;
  std::string name;
  UniqueFd file;
};

// Opens `path` (absolute, or relative to the working folder) component by component with O_NOFOLLOW.
// Returns 0, or the errno value of the first step that failed; ELOOP means a component is a link. When only
// the last step failed, `folder` and `name` are set and `file` is not.
int openWithoutLinks(const std::string& path, EntryWithoutLinks& entry);

}  // namespace quorvel::pdf
