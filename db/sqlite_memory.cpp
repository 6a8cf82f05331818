// The full-text index reads each leaf page of a term's list into a block of its own, a few KB, and frees it
// once read: a search ranking many pages on many threads at once asks for tens of thousands of such blocks a
// second. glibc serves blocks this size from an arena under its lock, and the program keeps a single arena
// (common/freed_memory.h), so the threads of a search would queue on that lock, and before it on the lock
// SQLite takes to count its memory. Each thread keeps a few freed blocks of each size class from 2 KB to
// 64 KB and hands them out again; smaller blocks are glibc's own thread cache's, larger ones are rare.
// Measured on the 12-word search of a million pages in ten parts: 157-188 ms with SQLite's allocator and
// one arena, 130-155 ms with this cache.
#include "db/sqlite_memory.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvel::db {
namespace {

// Each block starts with its usable size, padded so that what SQLite gets stays 16-byte aligned.
constexpr std::size_t kHeader = 16;
constexpr int kSmallestClass = 11;  // 2 KB
constexpr int kLargestClass = 16;   // 64 KB
constexpr std::size_t kClasses = kLargestClass - kSmallestClass + 1;
constexpr std::size_t kBlocksPerClass = 8;

std::atomic<bool> installed{false};
std::atomic<std::int64_t> inUse{0};

// The class a request of `size` bytes falls in, or -1 when it is left to malloc as it is.
int classOf(std::size_t size) {
  if (size <= (std::size_t{1} << (kSmallestClass - 1)) || size > (std::size_t{1} << kLargestClass)) return -1;
  int shift = kSmallestClass;
  while ((std::size_t{1} << shift) < size) ++shift;
  return shift - kSmallestClass;
}

std::size_t classSize(int sizeClass) {
  return std::size_t{1} << (sizeClass + kSmallestClass);
}

std::size_t& usableSize(void* block) {
  return *static_cast<std::size_t*>(block);
}

// A thread's cached blocks. Trivially destructible, so that a block freed while the thread ends (by another
// thread-local object's destructor) still finds it; the closer below empties it first.
struct ThreadBlocks {
  std::array<std::array<void*, kBlocksPerClass>, kClasses> blocks;
  std::array<std::size_t, kClasses> counts;
  bool closed;
};
thread_local ThreadBlocks cache{};

struct ThreadBlocksCloser {
  ThreadBlocksCloser() = default;
  ThreadBlocksCloser(const ThreadBlocksCloser&) = delete;
  ThreadBlocksCloser& operator=(const ThreadBlocksCloser&) = delete;
  ~ThreadBlocksCloser() {
    cache.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      for (std::size_t i = 0; i < cache.counts[c]; ++i) std::free(cache.blocks[c][i]);
      cache.counts[c] = 0;
    }
  }
};

// Started by a thread's first cached block, so that it ends (and empties the cache) with the thread.
void keepThreadCache() {
  thread_local ThreadBlocksCloser closer;
}

void* allocate(int size) {
  if (size <= 0) return nullptr;
  const auto wanted = static_cast<std::size_t>(size);
  const int sizeClass = classOf(wanted);
  const std::size_t usable = sizeClass >= 0 ? classSize(sizeClass) : wanted;
  void* block = nullptr;
  if (sizeClass >= 0 && cache.counts[static_cast<std::size_t>(sizeClass)] > 0) {
    const auto c = static_cast<std::size_t>(sizeClass);
    block = cache.blocks[c][--cache.counts[c]];
  } else {
    block = std::malloc(usable + kHeader);
    if (block == nullptr) return nullptr;
    usableSize(block) = usable;
  }
  inUse.fetch_add(static_cast<std::int64_t>(usable), std::memory_order_relaxed);
  return static_cast<char*>(block) + kHeader;
}

void release(void* memory) {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kHeader;
  const std::size_t usable = usableSize(block);
  inUse.fetch_sub(static_cast<std::int64_t>(usable), std::memory_order_relaxed);
  const int sizeClass = classOf(usable);
  if (sizeClass >= 0 && usable == classSize(sizeClass) && !cache.closed) {
    const auto c = static_cast<std::size_t>(sizeClass);
    if (cache.counts[c] < kBlocksPerClass) {
      keepThreadCache();
      cache.blocks[c][cache.counts[c]++] = block;
      return;
    }
  }
  std::free(block);
}

int sizeOf(void* memory) {
  return memory == nullptr ? 0 : static_cast<int>(usableSize(static_cast<char*>(memory) - kHeader));
}

void* reallocate(void* memory, int size) {
  if (memory == nullptr) return allocate(size);
  if (size <= sizeOf(memory)) return memory;
  void* grown = allocate(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, memory, static_cast<std::size_t>(sizeOf(memory)));
  release(memory);
  return grown;
}

int roundUp(int size) {
  const int sizeClass = size > 0 ? classOf(static_cast<std::size_t>(size)) : -1;
  return sizeClass >= 0 ? static_cast<int>(classSize(sizeClass)) : size;
}

int initialize(void* /*unused*/) {
  return SQLITE_OK;
}

void shutDown(void* /*unused*/) {}

}  // namespace

void installSqliteMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const sqlite3_mem_methods methods{allocate, release,    reallocate, sizeOf,
                                             roundUp,  initialize, shutDown,   nullptr};
    // SQLITE_MISUSE when SQLite was used first in this process: its own allocator then stays.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) return;
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    installed = true;
  });
}

std::int64_t sqliteMemoryInUse() {
  return installed ? inUse.load(std::memory_order_relaxed) : 0;
}

}  // namespace quorvel::db
