// Restores, the page check and the write guard on real files: what each leaves on disk, and that a damaged
// database stops taking writes without losing what it holds. (Backups themselves: backup_test.cpp.)
#include "db/integrity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "db/backup.h"
#include "db/connection.h"
#include "db/folder_lock.h"
#include "db/startup_report.h"
#include "db_test_support.h"
#include "tests/support/lock_holder.h"

namespace quorvel::db {
namespace {

using ::testing::HasSubstr;
using testing::kBookkeeping;
using testing::TempFolder;
using LockHoldingProcess = quorvel::testing::LockHolder;

// Each test builds a database in a TempFolder of its own, then damages, locks, guards or restores
// it and compares verdicts, rows or raw bytes with the earlier state. Rows in app_settings are the
// markers: one written before a backup and one after it show which state survived. Braces around
// an open database matter, because the last connection to close moves the log into the main file,
// and only then do direct edits and byte reads see everything. Lock holders and simultaneous
// starts run as separate processes, as they would between programs.
constexpr char kWrite[] = "INSERT INTO app_settings (key, value_json) VALUES ($1, $2)";
constexpr char kKeys[] = "SELECT key FROM app_settings ORDER BY key";

// Reads in binary mode, so two results can be compared byte for byte. A file that cannot be opened
// reads as an empty string, not as an error.
std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Enough rows that the table spans many pages, so one of them can be damaged while the schema stays readable.
void fillSettings(Database& database, int rows) {
  const std::string value = "\"" + std::string(1500, 'x') + "\"";
  // Counting from 1000 keeps the keys equally long, so filler-1000 to filler-1059 sort in the
  // order they were inserted. Sixty rows of about 1500 bytes come to some 90 KB, more than 20
  // pages of 4096 bytes.
  for (int i = 0; i < rows; ++i) database.execute(kWrite, {"filler-" + std::to_string(1000 + i), value});
}

// Overwrites the file's last page with bytes no page can hold. The database must be closed (checkpointed).
void damageLastPage(const std::filesystem::path& file) {
  const auto size = std::filesystem::file_size(file);
  constexpr std::size_t kPage = 4096;
  // Also keeps the unsigned subtraction below from wrapping on a tiny file. A failed ASSERT here
  // leaves only this helper; the calling test runs on.
  ASSERT_GT(size, 8 * kPage);
  // Opening for reading as well as writing keeps the content; a stream opened for output alone
  // would empty the file first.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size - kPage));
  const std::string garbage(kPage, '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// The same file is checked twice, sound and then damaged, so the only difference between the two
// answers is the last page.
TEST(QuickCheck, FindsDamagedPagesAndPassesASoundFile) {
  TempFolder folder;
  {
    auto database = Database::open(folder.databaseFile());
    fillSettings(*database, 60);
  }
  EXPECT_EQ(quickCheck(folder.databaseFile()), std::nullopt);
  damageLastPage(folder.databaseFile());
  // Taken after the damage, so the comparison below shows only what the check itself did to the
  // file.
  const std::string before = readBytes(folder.databaseFile());
  const std::optional<std::string> findings = quickCheck(folder.databaseFile());
  ASSERT_TRUE(findings.has_value());
  EXPECT_FALSE(findings->empty());
  EXPECT_EQ(readBytes(folder.databaseFile()), before) << "the check never writes";
}

// Every case starts from the same closed database of 60 filler rows, and prepare then changes the
// file. Unchecked is kept apart from Damaged: a file that is not there gives no grounds to report
// damage.
TEST(CheckIntegrity, CallsAFileDamagedOnlyWhenItIs) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    Verdict verdict;
  };
  const Case kCases[] = {
      {"sound", [](const std::filesystem::path&) {}, Verdict::Sound},
      {"a damaged page", [](const std::filesystem::path& file) { damageLastPage(file); }, Verdict::Damaged},
      {"random bytes over page 1",
       [](const std::filesystem::path& file) {
         // Overwrites the first 4096 bytes only; the later pages and the file size stay as they
         // were.
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         std::string noise(4096, '\0');
         unsigned state = 7;
         // A fixed seed makes the noise the same on every run, and unsigned overflow simply wraps.
         // From 7 the first state is 3429651764; shifted right by 16 it is 52332, whose low byte
         // is 0x6C, so the file no longer begins with the S of SQLite's header.
         for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
         out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
       },
       Verdict::Damaged},
      {"not a database",
       [](const std::filesystem::path& file) {
         // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
         // before the check reads them.
         std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(10000, 'Z');
       },
       Verdict::Damaged},
      {"missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); },
       Verdict::Unchecked},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    TempFolder folder;
    {
      auto database = Database::open(folder.databaseFile());
      fillSettings(*database, 60);
    }
    test.prepare(folder.databaseFile());
    const IntegrityReport report = checkIntegrity(folder.databaseFile());
    EXPECT_EQ(report.verdict, test.verdict) << report.findings;
    // quickCheck must have findings for Damaged alone; the missing file gives nullopt just as the
    // sound one does.
    EXPECT_EQ(quickCheck(folder.databaseFile()).has_value(), test.verdict == Verdict::Damaged);
  }
}

// Another program holding the database: start-up stops with Locked and names it; nothing calls the file
// damaged, and no backup is offered.
TEST(StartupReport, ADatabaseHeldByAnotherProgramIsLockedAndNamed) {
  // A write transaction leaves the database readable by others, while exclusive locking mode shuts
  // readers out too. The opening must be refused in both.
  for (const auto mode : {LockHoldingProcess::Mode::LogWriter, LockHoldingProcess::Mode::Exclusive}) {
    SCOPED_TRACE(mode == LockHoldingProcess::Mode::LogWriter ? "write transaction"
                                                             : "exclusive locking mode");
    TempFolder folder;
    { Database::open(folder.databaseFile()); }
    // A backup has to exist here, or its absence from the report further down would prove nothing.
    ASSERT_TRUE(backupIfDue(folder.databaseFile()).has_value());
    // Declared after the folder, so it is destroyed before the folder is removed.
    const LockHoldingProcess holder(folder.databaseFile(), mode);
    ASSERT_TRUE(holder.held());

    const std::optional<LockHolder> found = databaseLockHolder(folder.databaseFile());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, holder.pid());
    EXPECT_EQ(found->program, "lock-holder");
    // Asserted for Exclusive only: with a write-ahead log, a writer does not keep the page check
    // from reading.
    if (mode == LockHoldingProcess::Mode::Exclusive) {
      EXPECT_EQ(checkIntegrity(folder.databaseFile()).verdict, Verdict::Locked);
    }
    try {
      Database::open(folder.databaseFile());
      // FAIL returns from the test instead of throwing, so the handler below is not what ends this
      // path.
      FAIL() << "opened a database another program holds";
    } catch (const StartupError& error) {
      EXPECT_EQ(error.problem(), StartupProblem::Locked) << error.what();
      const StartupReport report = diagnoseStartup(error, folder.databaseFile());
      EXPECT_EQ(report.problem, StartupProblem::Locked);
      ASSERT_TRUE(report.holder.has_value());
      EXPECT_EQ(report.holder->pid, holder.pid());
      // The backup made above exists but must not be offered: restoring is no answer to a file
      // that is merely in use.
      EXPECT_FALSE(report.backup.has_value());
      EXPECT_THAT(describeReport(report), HasSubstr("lock-holder, process " + std::to_string(holder.pid())));
    }
  }
}

// Damage named by SQLite's code alone is not enough: the file must fail the page check.
TEST(StartupReport, DamagedOnlyWhenTheCheckFailsAndThenWithTheBestBackup) {
  TempFolder folder;
  {
    auto database = Database::open(folder.databaseFile());
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Paper')");
    ASSERT_TRUE(backupIfDue(folder.databaseFile()).has_value());
  }
  // Built by hand and used for both diagnoses, so the claim of damage stays the same and only the
  // state of the file can change the outcome.
  const StartupError saidDamaged("unable to open the database: malformed", StartupProblem::Damaged);
  const StartupReport sound = diagnoseStartup(saidDamaged, folder.databaseFile());
  EXPECT_EQ(sound.problem, StartupProblem::Other) << "the page check passes";
  EXPECT_FALSE(sound.backup.has_value());

  std::ofstream(folder.databaseFile(), std::ios::binary | std::ios::trunc) << std::string(10000, 'Z');
  const StartupReport damaged = diagnoseStartup(saidDamaged, folder.databaseFile());
  EXPECT_EQ(damaged.problem, StartupProblem::Damaged);
  ASSERT_TRUE(damaged.backup.has_value());
  // The count comes from the backup, which was taken after p1 was stored; the database file itself
  // is unreadable by now.
  EXPECT_EQ(damaged.backup->papers, 1);
  EXPECT_THAT(describeReport(damaged), HasSubstr("with 1 papers"));
}

TEST(WriteGuard, StopsEveryCommitWithOneMessageWhileReadsGoOn) {
  TempFolder folder;
  // Declared before the database, so it outlives the connections that were set up with its step.
  WriteGuard guard;
  std::vector<ConnectionSetup> setup = defaultConnectionSetup();
  // Added after the default steps, so the guarded connections are otherwise set up as usual.
  setup.push_back(guard.setupStep());
  auto database = Database::open(folder.databaseFile(), builtInMigrations(), setup);
  database->execute(kWrite, {"before", "1"});

  // The database is already open and has written once, so the stop must reach connections that
  // exist, not just later ones.
  guard.stopWrites();
  struct Write {
    const char* name;
    std::function<void()> run;
  };
  // Three routes to a commit: a statement on its own, a transaction of two inserts, and a change
  // to a row that already exists.
  const Write kWrites[] = {
      {"single statement",
       [&] {
         database->execute(kWrite, {"single", "1"});
       }},
      {"transaction",
       [&] {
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
      // Unlike FAIL, this records the failure and goes on, so the remaining routes are still
      // tried.
      ADD_FAILURE() << "the write went through";
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), kWritesStoppedMessage);
    }
  }
  // One read proves three things: reading still works, neither tx row was left behind, and the
  // update did not change the value from 1.
  EXPECT_EQ(database->select("SELECT key, value_json FROM app_settings"),
            Json::parse(R"([{"key": "before", "value_json": "1"}])"));

  // Lifting the stop takes effect on the same open database; no reopening is needed.
  guard.allowWrites();
  database->execute(kWrite, {"after", "1"});
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "after"}, {"key": "before"}])"));
}

TEST(Backups, TakenBeforeMigratingADatabaseThatHoldsData) {
  TempFolder folder;
  {
    // Stopping at two migrations leaves the rest pending, which is what makes the next open a
    // migration of existing data.
    auto database = Database::open(folder.databaseFile(), testing::firstMigrations(2));
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Paper')");
  }
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  EXPECT_TRUE(listBackups(backups).empty()) << "a fresh database has nothing to keep";
  { Database::open(folder.databaseFile()); }
  const std::vector<std::filesystem::path> kept = listBackups(backups);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].filename().string(), HasSubstr("before-migration"));
  // Opened through Connection because Database::open would migrate the copy, and the count of 2
  // would be lost.
  auto copy = Connection::open(kept[0], defaultConnectionSetup());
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
    // A connection of its own supplies the SQLite handle that writeBackup needs. It sees the row
    // committed through the database just before.
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    backup = writeBackup(connection->handle(), backupFolder(folder.databaseFile()), "test");
    // Written after the backup, so its absence at the end shows that the content came from the
    // backup.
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

  // The database must be closed at this point. The returned path is where the unreadable file was
  // put.
  const std::optional<std::filesystem::path> aside = restoreBackupBeforeOpen(folder.databaseFile(), backup);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(readBytes(*aside), std::string(8192, 'Z')) << "the damaged file is kept as it was";
  auto database = Database::open(folder.databaseFile());
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "in-backup"}])"));
}

TEST(Restore, InPlaceReachesConnectionsAlreadyOpen) {
  TempFolder folder;
  // Stays open through the whole test, so the restore has to work beneath connections that already
  // exist.
  auto database = Database::open(folder.databaseFile());
  database->execute(kWrite, {"in-backup", "1"});
  std::filesystem::path backup;
  {
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    backup = writeBackup(connection->handle(), backupFolder(folder.databaseFile()), "test");
  }
  database->execute(kWrite, {"after-backup", "1"});

  const std::filesystem::path copy = restoreBackupInPlace(folder.databaseFile(), backup);
  // Read through the same database object, without reopening: the row written after the backup
  // must be gone at once.
  EXPECT_EQ(database->select(kKeys), Json::parse(R"([{"key": "in-backup"}])"));
  database->execute(kWrite, {"after-restore", "1"});
  // The restored database also accepts new writes: in-backup and after-restore make two.
  EXPECT_EQ(database->select(kKeys).size(), 2u);
  EXPECT_EQ(quickCheck(folder.databaseFile()), std::nullopt);

  // The copy holds what the database held before the restore, its log included.
  auto kept = Connection::open(copy, defaultConnectionSetup());
  EXPECT_EQ(kept->select(kKeys), Json::parse(R"([{"key": "after-backup"}, {"key": "in-backup"}])"));
}

// Two programs starting at once on an empty folder: both must come up, and each migration is applied once.
TEST(Migrator, TwoFirstStartsAtOnceNeverApplyAMigrationTwice) {
  // Whether the two starts really overlap depends on scheduling, so the race is run several times.
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    std::vector<pid_t> children;
    // The pipe is a starting gate. Nothing is written to it; a child's read returns at end of
    // file, which comes once every copy of the write end is closed.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    for (int i = 0; i < 2; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Without this the child would hold the write end open itself and wait in read forever.
        close(gate[1]);
        char go = 0;
        (void)read(gate[0], &go, 1);  // both start together when the gate closes
        try {
          Database::open(folder.databaseFile());
          // _exit skips the destructors of objects copied by fork. A normal exit from the test
          // would run TempFolder's and delete the folder while the other child is using it.
          _exit(0);
        } catch (const std::exception& error) {
          fprintf(stderr, "%s\n", error.what());
          _exit(1);
        }
      }
      children.push_back(child);
    }
    close(gate[0]);
    // Closing the parent's write end opens the gate. It must come after both forks and before the
    // waiting, or the children would never finish.
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start failed";
    }
    // A plain connection runs no migrator, so the rows counted are those the two children left.
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    EXPECT_EQ(connection->select(kBookkeeping).size(), builtInMigrations().size());
  }
}

}  // namespace
}  // namespace quorvel::db
