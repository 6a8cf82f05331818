// A real small disk for tests of a full or read-only file system: a tmpfs of a fixed size mounted over a
// folder, unmounted at the end. Mounting needs root; mount() returns null elsewhere, and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace quorvel::testing {

class SmallDisk {
 public:
  static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& folder, const std::string& size) {
    std::filesystem::create_directories(folder);
    if (geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
  }
  ~SmallDisk() { umount2(folder_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes a filler file until no block is left.
  void fill() {
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
  void freeSpace() { std::filesystem::remove(folder_ / "filler"); }

 private:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace quorvel::testing
