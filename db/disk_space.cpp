// The guard replaces the "mmap" system call of SQLite's unix file layer, which maps nothing writable but the
// log indexes (the database file itself is never mapped here, and only ever read-only). Before a writable
// shared mapping it asks the file system for the blocks with fallocate(); when the disk has none the
// mapping fails with ENOSPC and SQLite fails the statement with SQLITE_IOERR_SHMMAP.
#include "db/disk_space.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "db/sqlite_memory.h"

namespace quorvel::db {
namespace {

using MmapCall = void* (*)(void*, size_t, int, int, int, off_t);
std::atomic<MmapCall> systemMmap{nullptr};

void* mapWithBlocks(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((protection & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && fd >= 0) {
    // KEEP_SIZE: SQLite has sized the file already; only holes in the range get their blocks.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(length)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
      return MAP_FAILED;
    }
    // Any other refusal (a file system without fallocate) leaves the mapping as SQLite would make it.
  }
  return systemMmap.load()(address, length, protection, flags, fd, offset);
}

// The index is made of 32 KiB regions; the first holds 4062 frames of the log, each later one 4096.
constexpr std::uint64_t kIndexRegion = 32 * 1024;
constexpr std::uint64_t kFramesInFirstRegion = 4062;
constexpr std::uint64_t kFramesPerRegion = 4096;
constexpr std::uint64_t kLogHeader = 32;
constexpr std::uint64_t kFrameHeader = 24;
// The log's first writes at a start: a first start's schema (about 600 KB) with room to spare.
constexpr std::uint64_t kStartWrites = 1024 * 1024;

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix) {
  return file.parent_path() / (file.filename().string() + suffix);
}

std::uint64_t fileSize(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// The page size the log's header records (big-endian at byte 8), 0 when it cannot be read.
std::uint64_t logPageSize(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::array<unsigned char, 12> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return 0;
  return (std::uint64_t{header[8]} << 24) | (std::uint64_t{header[9]} << 16) |
         (std::uint64_t{header[10]} << 8) | std::uint64_t{header[11]};
}

std::uint64_t indexBytesFor(const std::filesystem::path& databaseFile) {
  const std::filesystem::path log = withSuffix(databaseFile, "-wal");
  const std::uint64_t logBytes = fileSize(log);
  const std::uint64_t pageSize = logBytes > kLogHeader ? logPageSize(log) : 0;
  if (pageSize < 512) return kIndexRegion;
  const std::uint64_t frames = (logBytes - kLogHeader) / (pageSize + kFrameHeader);
  if (frames <= kFramesInFirstRegion) return kIndexRegion;
  const std::uint64_t later = (frames - kFramesInFirstRegion + kFramesPerRegion - 1) / kFramesPerRegion;
  return (1 + later) * kIndexRegion;
}

}  // namespace

void installWalIndexGuard() {
  installSqliteMemory();  // first: SQLite takes no allocator once it has started
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    const auto current = reinterpret_cast<MmapCall>(vfs->xGetSystemCall(vfs, "mmap"));
    if (current == nullptr) return;
    systemMmap.store(current);
    vfs->xSetSystemCall(vfs, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(&mapWithBlocks));
  });
}

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) {
  std::filesystem::path existing = path;
  std::error_code error;
  while (!existing.empty() && !std::filesystem::exists(existing, error) &&
         existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct statvfs info {};
  if (existing.empty() || statvfs(existing.c_str(), &info) != 0) return std::nullopt;
  if ((info.f_flag & ST_RDONLY) != 0) return std::nullopt;  // nothing is written there at all
  // The blocks kept for the administrator are this process's too when it runs as root.
  const std::uint64_t blocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
  return blocks * info.f_frsize;
}

std::uint64_t allocatedBytes(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

std::uint64_t spaceToStart(const std::filesystem::path& databaseFile) {
  const std::uint64_t index = indexBytesFor(databaseFile);
  const std::uint64_t held = allocatedBytes(withSuffix(databaseFile, "-shm"));
  return (index > held ? index - held : 0) + kStartWrites;
}

std::uint64_t databaseBytes(const std::filesystem::path& databaseFile) {
  return fileSize(databaseFile) + fileSize(withSuffix(databaseFile, "-wal"));
}

std::string describeBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {  // never "1000 KB"
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 9.95) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace quorvel::db
