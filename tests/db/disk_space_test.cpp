// A full disk at start: the guard of the log index turns SQLite's mapping of it into an error instead of a
// SIGBUS, on the file system where that happens (ext4, which allocates blocks when pages are written back).
#include "db/disk_space.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "db/connection.h"
#include "db_test_support.h"
#include "tests/support/small_disk.h"

namespace quorvel::db {
namespace {

using quorvel::testing::SmallDisk;
using testing::TempFolder;

// Runs `body` in a child process; its wait status.
template <typename Body>
int inChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The state a crash leaves: a log of committed writes and its index beside the database, then a full disk.
// Opening the file then maps the index; every round must end in an answer, never in a signal.
TEST(WalIndexGuard, AFullDiskFailsTheOpeningInsteadOfEndingTheProcess) {
  constexpr int kRounds = 4;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    const auto disk = SmallDisk::mountExt4(folder.path() / "disk", 8);
    if (!disk) GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
    const std::filesystem::path file = folder.path() / "disk" / "quorvel.db";
    { Database::open(file); }
    const int crashed = inChild([&] {
      auto database = Database::open(file);
      for (int i = 0; i < 20; ++i) {
        database->execute("INSERT INTO app_settings (key, value_json) VALUES ($1, $2)",
                          {"k" + std::to_string(i), std::string(3000, 'x')});
      }
      raise(SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(crashed));
    ASSERT_TRUE(std::filesystem::exists(file.string() + "-shm"));
    disk->fill();

    const int opened = inChild([&] {
      try {
        auto connection = Connection::open(file, defaultConnectionSetup());
        connection->select("SELECT count(*) AS n FROM app_settings");
      } catch (const std::exception&) {
        _exit(1);
      }
    });
    EXPECT_FALSE(WIFSIGNALED(opened)) << "ended by signal " << WTERMSIG(opened);
    if (WIFEXITED(opened) && WEXITSTATUS(opened) == 1) ++refused;
  }
  RecordProperty("refused", refused);
}

TEST(DiskSpace, SizesReadAsPeopleReadThem) {
  const std::pair<std::uint64_t, const char*> kSizes[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1500, "1.5 KB"},
      {999'999, "1.0 MB"},
      {1'048'576, "1.0 MB"},
      {12'400'000, "12 MB"},
      {9'960'000, "10 MB"},
      {12'000'000'000, "12 GB"},
  };
  for (const auto& [bytes, text] : kSizes) EXPECT_EQ(describeBytes(bytes), text) << bytes;
}

TEST(DiskSpace, AStartNeedsTheLogIndexAndRoomForItsFirstWrites) {
  TempFolder folder;
  const std::filesystem::path file = folder.databaseFile();
  EXPECT_EQ(spaceToStart(file), 32 * 1024 + 1024 * 1024) << "no file yet: one region of the index";
  { Database::open(file); }
  EXPECT_TRUE(freeBytes(file).has_value());
  EXPECT_TRUE(freeBytes(folder.path() / "not" / "yet").has_value()) << "asked of the nearest existing folder";
}

}  // namespace
}  // namespace quorvel::db
