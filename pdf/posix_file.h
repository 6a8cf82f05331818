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

}  // namespace quorvel::pdf
