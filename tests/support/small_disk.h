// A real small disk for tests of a full or read-only file system, mounted over a folder and unmounted at the
// end: a tmpfs of a fixed size, or a loop-mounted ext4 image where tmpfs would not show the fault (ext4 takes
// a block for a page only when the page is written back, so a mapped page can find none). Mounting needs
// root (and for ext4 mkfs.ext4 and a loop device); the mount functions return null where any is missing,
// and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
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
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder, {}));
  }

  // An ext4 image of `megabytes` beside the folder ("<folder>.img"), removed with the mount.
  static std::unique_ptr<SmallDisk> mountExt4(const std::filesystem::path& folder, int megabytes) {
    if (geteuid() != 0) return nullptr;
    const std::filesystem::path image = folder.string() + ".img";
    std::filesystem::create_directories(folder);
    const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image.string() +
                             "' && mkfs.ext4 -q -m 0 '" + image.string() +
                             "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" +
                             folder.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      std::filesystem::remove(image);
      return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder, image));
  }

  ~SmallDisk() {
    umount2(folder_.c_str(), MNT_DETACH);
    if (!image_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(image_, ignored);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes a filler file until no block is left, and makes the file system count it.
  void fill() {
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    fsync(fd);
    ::close(fd);
  }
  void freeSpace() { std::filesystem::remove(folder_ / "filler"); }

 private:
  SmallDisk(std::filesystem::path folder, std::filesystem::path image)
      : folder_(std::move(folder)), image_(std::move(image)) {}
  std::filesystem::path folder_;
  std::filesystem::path image_;  // empty for a tmpfs
};

}  // namespace quorvel::testing
