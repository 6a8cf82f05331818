// Backups, restores, the page check and the write guard on real files: what each leaves on disk, and that
// a damaged database stops taking writes without losing what it holds.
#include "db/integrity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "db/backup.h"
#include "db/connection.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

using ::testing::HasSubstr;
using testing::kBookkeeping;
using testing::TempFolder;

// Works on real database files: most tests fill app_settings through a Database, damage, back up
// or restore the file, and then read it again through a new connection or the one still open. Rows
// are named after the moment they were written, such as in-backup and after-backup, so the list of
// keys tells which state a file holds. Several steps depend on order: a database is closed before
// its file is overwritten, and a backup is taken between two writes. The last test starts two
// processes on one empty folder.
constexpr char kWrite[] = "INSERT INTO app_settings (key, value_json) VALUES ($1, $2)";
constexpr char kKeys[] = "SELECT key FROM app_settings ORDER BY key";

// Reads in binary so that comparisons are exact to the byte. A file that cannot be opened gives an
// empty string, not an error.
std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Enough rows that the table spans many pages, so one of them can be damaged while the schema stays readable.
void fillSettings(Database& database, int rows) {
  // The value is a quoted JSON string of 1502 bytes. The 60 rows used below make about 90 kB, well
  // above the eight pages that damageLastPage asks for.
  const std::string value = "\"" + std::string(1500, 'x') + "\"";
  for (int i = 0; i < rows; ++i) database.execute(kWrite, {"filler-" + std::to_string(1000 + i), value});
}

// Overwrites the file's last page with bytes no page can hold. The database must be closed (checkpointed).
void damageLastPage(const std::filesystem::path& file) {
  const auto size = std::filesystem::file_size(file);
  constexpr std::size_t kPage = 4096;
  // Requires more than 32768 bytes, so that the last page lies far from the start of the file with
  // its header and schema. When this fails, only the helper returns; the calling test goes on.
  ASSERT_GT(size, 8 * kPage);
  // Opening for both reading and writing keeps the existing content; an output-only stream would
  // truncate the file. For a file of 40960 bytes the write then starts at 36864 and leaves the
  // size unchanged.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size - kPage));
  const std::string garbage(kPage, '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(QuickCheck, FindsDamagedPagesAndPassesASoundFile) {
  TempFolder folder;
  {
    // The inner scope closes the database before the file is checked and damaged, so that the rows
    // are in the main file and no open connection holds its own copy of the pages.
    auto database = Database::open(folder.databaseFile());
    fillSettings(*database, 60);
  }
  EXPECT_EQ(quickCheck(folder.databaseFile()), std::nullopt);
  damageLastPage(folder.databaseFile());
  const std::string before = readBytes(folder.databaseFile());
  const std::optional<std::string> findings = quickCheck(folder.databaseFile());
  ASSERT_TRUE(findings.has_value());
  EXPECT_FALSE(findings->empty());
  EXPECT_EQ(readBytes(folder.databaseFile()), before) << "the check never writes";
}

TEST(WriteGuard, StopsEveryCommitWithOneMessageWhileReadsGoOn) {
  TempFolder folder;
  // Declared before the database because its step is installed on the database's connections; the
  // guard is then destroyed after them.
  WriteGuard guard;
  std::vector<ConnectionSetup> setup = defaultConnectionSetup();
  setup.push_back(guard.setupStep());
  auto database = Database::open(folder.databaseFile(), builtInMigrations(), setup);
  database->execute(kWrite, {"before", "1"});

  // Takes effect on connections that are already open: the write before this line succeeded
  // through the same database.
  guard.stopWrites();
  struct Write {
    const char* name;
    std::function<void()> run;
  };
  const Write kWrites[] = {
      {"single statement",
       [&] {
         database->execute(kWrite, {"single", "1"});
       }},
      {"transaction",
       [&] {
         // Two inserts show that the refusal covers the transaction as a whole; neither row may
         // remain.
         database->runInTransaction([](Executor& tx) {
           tx.execute(kWrite, {"tx-1", "1"});
           tx.execute(kWrite, {"tx-2", "1"});
         });
       }},
      {"update", [&] { database->execute("UPDATE app_settings SET value_json = '2' WHERE key = 'before'"); }},
  };
  for (const Write& write : kWrites) {
    SCOPED_TRACE(write.name);
    try {
      write.run();
      ADD_FAILURE() << "the write went through";
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), kWritesStoppedMessage);
    }
  }
  // One comparison covers all three refused writes: no added keys, and the value of before is
  // still 1 and not 2.
  EXPECT_EQ(database->select("SELECT key, value_json FROM app_settings"),
            Json::parse(R"([{"key": "before", "value_json": "1"}])"));

  guard.allowWrites();
  database->execute(kWrite, {"after", "1"});
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "after"}, {"key": "before"}])"));
}

TEST(Backups, KeepTheNewestThreeAndHoldTheDataAsItWas) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  std::vector<std::filesystem::path> written;
  for (int i = 0; i < 5; ++i) {
    database->execute(kWrite, {"k" + std::to_string(i), "1"});
    // A backup is taken from a raw SQLite handle, so each round opens a connection of its own
    // beside the database.
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    written.push_back(writeBackup(connection->handle(), backups, "test"));
  }
  const std::vector<std::filesystem::path> kept = listBackups(backups);
  ASSERT_EQ(kept.size(), kBackupsKept);
  // The list runs from newest to oldest. Round i adds key ki before its backup, so written[4]
  // holds five rows and written[2] holds three, as the counts below confirm.
  EXPECT_EQ(kept, (std::vector<std::filesystem::path>{written[4], written[3], written[2]}));
  EXPECT_EQ(latestBackup(backups), written[4]);

  // The newest holds all five rows, the oldest kept one three; both are plain files beside no log.
  auto newest = Connection::open(written[4], defaultConnectionSetup());
  EXPECT_EQ(newest->select("SELECT count(*) AS n FROM app_settings")[0]["n"], 5);
  // In this journal mode a database needs no write-ahead log beside it, so a backup is complete as
  // a single file.
  EXPECT_EQ(newest->select("PRAGMA journal_mode")[0]["journal_mode"], "delete");
  auto oldest = Connection::open(written[2], defaultConnectionSetup());
  EXPECT_EQ(oldest->select("SELECT count(*) AS n FROM app_settings")[0]["n"], 3);
  for (const auto& entry : std::filesystem::directory_iterator(backups)) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::EndsWith(".db")) << "no partial or log files";
  }
}

TEST(Backups, DailyBackupOnlyWhenTheNewestIsOld) {
  TempFolder folder;
  { Database::open(folder.databaseFile()); }
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  const auto first = backupIfDue(folder.databaseFile());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(backupIfDue(folder.databaseFile()), std::nullopt) << "one a day";
  // Age is judged by the file's modification time, so setting it back 25 hours makes the backup
  // older than a day without waiting.
  std::filesystem::last_write_time(*first,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_TRUE(backupIfDue(folder.databaseFile()).has_value());
  EXPECT_EQ(listBackups(backups).size(), 2u);
}

TEST(Backups, TakenBeforeMigratingADatabaseThatHoldsData) {
  TempFolder folder;
  {
    // Stops after the first two migrations to get an older database that holds data. The next open
    // has migrations left to apply and must make its copy before it does.
    auto database = Database::open(folder.databaseFile(), testing::firstMigrations(2));
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Paper')");
  }
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  EXPECT_TRUE(listBackups(backups).empty()) << "a fresh database has nothing to keep";
  { Database::open(folder.databaseFile()); }
  const std::vector<std::filesystem::path> kept = listBackups(backups);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].filename().string(), HasSubstr("before-migration"));
  auto copy = Connection::open(kept[0], defaultConnectionSetup());
  // Two bookkeeping rows prove that the copy was taken before the remaining migrations ran, not
  // after.
  EXPECT_EQ(copy->select("SELECT count(*) AS n FROM _schema_migrations")[0]["n"], 2) << "the state before";
  EXPECT_EQ(copy->select("SELECT title FROM papers"), Json::parse(R"([{"title": "Paper"}])"));
  { Database::open(folder.databaseFile()); }
  EXPECT_EQ(listBackups(backups).size(), 1u) << "an up-to-date database is not copied again";
}

TEST(Restore, BeforeOpenKeepsTheDamagedFileAndBringsBackTheBackup) {
  TempFolder folder;
  std::filesystem::path backup;
  {
    auto database = Database::open(folder.databaseFile());
    database->execute(kWrite, {"in-backup", "1"});
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    backup = writeBackup(connection->handle(), backupFolder(folder.databaseFile()), "test");
    // Written after the backup, so this key must be missing once the backup is restored.
    database->execute(kWrite, {"after-backup", "1"});
  }
  // Not a database any more: the header itself is gone.
  { std::ofstream(folder.databaseFile(), std::ios::binary | std::ios::trunc) << std::string(8192, 'Z'); }
  try {
    Database::open(folder.databaseFile());
    FAIL() << "a file that is not a database opened";
  } catch (const StartupError& error) {
    EXPECT_EQ(error.problem(), StartupProblem::Damaged);
  }

  // The returned path is where the damaged file was put, checked next against the 8192 bytes
  // written above. The database is opened only after the restore, since opening the damaged file
  // fails.
  const std::optional<std::filesystem::path> aside = restoreBackupBeforeOpen(folder.databaseFile(), backup);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(readBytes(*aside), std::string(8192, 'Z')) << "the damaged file is kept as it was";
  auto database = Database::open(folder.databaseFile());
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "in-backup"}])"));
}

TEST(Restore, InPlaceReachesConnectionsAlreadyOpen) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  database->execute(kWrite, {"in-backup", "1"});
  std::filesystem::path backup;
  {
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    backup = writeBackup(connection->handle(), backupFolder(folder.databaseFile()), "test");
  }
  database->execute(kWrite, {"after-backup", "1"});

  // The database object stays open throughout. Its next read must show the restored content, and
  // its next write must succeed without reopening.
  const std::filesystem::path copy = restoreBackupInPlace(folder.databaseFile(), backup);
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "in-backup"}])"));
  database->execute(kWrite, {"after-restore", "1"});
  EXPECT_EQ(database->select(kKeys).size(), 2u);
  EXPECT_EQ(quickCheck(folder.databaseFile()), std::nullopt);

  // The copy holds what the database held before the restore, its log included.
  auto kept = Connection::open(copy, defaultConnectionSetup());
  // The key after-backup exists only in the state just before the restore, so finding it here
  // shows that even the latest write went into the copy.
  EXPECT_EQ(kept->select(kKeys), Json::parse(R"([{"key": "after-backup"}, {"key": "in-backup"}])"));
}

// Two programs starting at once on an empty folder: both must come up, and each migration is applied once.
TEST(Migrator, TwoFirstStartsAtOnceNeverApplyAMigrationTwice) {
  // Whether two starts collide depends on timing, so the race is run several times, each round in
  // a new folder.
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    std::vector<pid_t> children;
    // The pipe serves as a starting gate: nothing is ever written to it, and a read on it returns
    // once every copy of its write end is closed.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    for (int i = 0; i < 2; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A child inherits the write end as well. If it kept its copy open, the read below would
        // never see the end of the pipe and the child would wait for itself.
        close(gate[1]);
        char go = 0;
        (void)read(gate[0], &go, 1);  // both start together when the gate closes
        try {
          Database::open(folder.databaseFile());
          // Ends the child on the spot. Returning into the test would run the destructor of folder
          // and delete the files that the other process is using.
          _exit(0);
        } catch (const std::exception& error) {
          fprintf(stderr, "%s\n", error.what());
          _exit(1);
        }
      }
      children.push_back(child);
    }
    close(gate[0]);
    // Closing the last write end releases both children together, so this must come after both
    // forks and before waiting for them.
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start failed";
    }
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    // One bookkeeping row per shipped migration: a larger number would mean a migration recorded
    // twice, a smaller one that a start left some out.
    EXPECT_EQ(connection->select(kBookkeeping).size(), builtInMigrations().size());
  }
}

}  // namespace
}  // namespace quorvel::db
