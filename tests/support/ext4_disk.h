// A real small ext4 file system for tests of a full disk where tmpfs would not show the fault: ext4 takes a
// block for a page only when the page is written back, so a mapped page can find none. A file of a fixed
// size, formatted and loop-mounted over a folder, unmounted at the end. Needs root, mkfs.ext4 and a loop
// device; mount() returns null where any is missing, and the test skips.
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

class Ext4Disk {
 public:
  static std::unique_ptr<Ext4Disk> mount(const std::filesystem::path& folder, int megabytes) {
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
    return std::unique_ptr<Ext4Disk>(new Ext4Disk(folder, image));
  }
  ~Ext4Disk() {
    umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(image_, ignored);
  }
  Ext4Disk(const Ext4Disk&) = delete;
  Ext4Disk& operator=(const Ext4Disk&) = delete;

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
  Ext4Disk(std::filesystem::path folder, std::filesystem::path image)
      : folder_(std::move(folder)), image_(std::move(image)) {}
  std::filesystem::path folder_;
  std::filesystem::path image_;
};

}  // namespace quorvel::testing
