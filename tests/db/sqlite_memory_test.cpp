// SQLite's allocations through the thread cache: every size SQLite asks for keeps its bytes through growth
// and shrinking, blocks may end on another thread than the one they came from, and the count of bytes held
// comes back to where it was.
#include "db/sqlite_memory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

class SqliteMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = Database::open(folder_.databaseFile()); }

 private:
  testing::TempFolder folder_;
  std::unique_ptr<Database> database_;
};

// A block's bytes, each one its offset's low byte mixed with a seed.
void fill(void* block, int size, unsigned seed) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed) & 0xFF);
}

bool holds(const void* block, int size, unsigned seed) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>((i * 31 + seed) & 0xFF)) return false;
  }
  return true;
}

TEST_F(SqliteMemoryTest, EverySizeKeepsItsBytesThroughGrowthAndShrinking) {
  ASSERT_GT(sqliteMemoryInUse(), 0) << "the database's connections are open through the cache";
  const std::int64_t before = sqliteMemoryInUse();
  // Either side of each size class's edges, and beyond the largest.
  for (const int size : {1, 100, 1024, 1025, 2047, 2048, 2049, 4000, 4096, 4097, 65536, 65537, 1 << 20}) {
    SCOPED_TRACE(size);
    void* block = sqlite3_malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(sqlite3_msize(block), static_cast<sqlite3_uint64>(size));
    const auto seed = static_cast<unsigned>(size);  // no two sizes leave the same bytes behind
    fill(block, size, seed);
    void* grown = sqlite3_realloc(block, size * 3);
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(sqlite3_msize(grown), static_cast<sqlite3_uint64>(size) * 3);
    EXPECT_TRUE(holds(grown, size, seed));
    void* shrunk = sqlite3_realloc(grown, size / 2 + 1);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_TRUE(holds(shrunk, size / 2 + 1, seed));
    sqlite3_free(shrunk);
  }
  EXPECT_EQ(sqliteMemoryInUse(), before);
}

TEST_F(SqliteMemoryTest, BlocksFreedOnOtherThreadsAndByEndedThreadsAreCountedOnce) {
  const std::int64_t before = sqliteMemoryInUse();
  std::vector<void*> made;
  std::thread maker([&made] {
    // More than a thread keeps of one class, freed here and made again, so some come from its cache.
    for (int round = 0; round < 3; ++round) {
      std::vector<void*> blocks;
      for (int i = 0; i < 20; ++i) blocks.push_back(sqlite3_malloc(4096));
      for (void* block : blocks) sqlite3_free(block);
    }
    for (int i = 0; i < 20; ++i) {
      void* block = sqlite3_malloc(3000 + i);
      fill(block, 3000 + i, static_cast<unsigned>(i));
      made.push_back(block);
    }
  });
  maker.join();  // the thread has ended with its cache
  EXPECT_GE(sqliteMemoryInUse() - before, 20 * 3000);
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(holds(made[static_cast<std::size_t>(i)], 3000 + i, static_cast<unsigned>(i)));
    sqlite3_free(made[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(sqliteMemoryInUse(), before);
}

}  // namespace
}  // namespace quorvel::db
