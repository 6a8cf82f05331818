// How storage failures are named: the table from SQLite's result codes (and the errno of a failed system
// call) to the application's error kinds, and real failures provoked on real files, each raised as its kind
// by the connection while every other database failure stays SQLite's own text.
#include "db/storage_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "db/connection.h"
#include "db/integrity.h"
#include "db/migrator.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

struct CodeCase {
  const char* what;
  int code;
  int systemErrno;
  const char* name;  // "" when the failure is not a storage failure
};

TEST(StorageErrors, ClassifiesResultCodesAndSystemErrors) {
  const CodeCase cases[] = {
      {"disk full", SQLITE_FULL, 0, "DiskFullError"},
      {"write failed, no space", SQLITE_IOERR_WRITE, ENOSPC, "DiskFullError"},
      {"write-ahead index cannot grow", SQLITE_IOERR_SHMSIZE, ENOSPC, "DiskFullError"},
      {"sync failed, quota", SQLITE_IOERR_FSYNC, EDQUOT, "DiskFullError"},
      {"write failed, read-only file system", SQLITE_IOERR_WRITE, EROFS, "ReadOnlyError"},
      {"journal cannot be created", SQLITE_CANTOPEN, EACCES, "ReadOnlyError"},
      {"read-only database", SQLITE_READONLY, 0, "ReadOnlyError"},
      {"read-only folder", SQLITE_READONLY_DIRECTORY, 0, "ReadOnlyError"},
      {"file moved away", SQLITE_READONLY_DBMOVED, 0, "ReadOnlyError"},
      {"permission", SQLITE_PERM, 0, "ReadOnlyError"},
      {"busy after the time-out", SQLITE_BUSY, 0, "DatabaseBusyError"},
      {"snapshot out of date", SQLITE_BUSY_SNAPSHOT, 0, "DatabaseBusyError"},
      {"table locked", SQLITE_LOCKED, 0, "DatabaseBusyError"},
      {"damaged page", SQLITE_CORRUPT, 0, "DatabaseDamagedError"},
      {"damaged index", SQLITE_CORRUPT_INDEX, 0, "DatabaseDamagedError"},
      {"not a database", SQLITE_NOTADB, 0, "DatabaseDamagedError"},
      {"file system reports damage", SQLITE_IOERR_CORRUPTFS, 0, "DatabaseDamagedError"},
      {"write guard refused the commit", SQLITE_CONSTRAINT_COMMITHOOK, 0, "DatabaseDamagedError"},
      {"write failed, device error", SQLITE_IOERR_WRITE, EIO, ""},
      {"file cannot be found", SQLITE_CANTOPEN, ENOENT, ""},
      {"an errno without an I/O error", SQLITE_ERROR, ENOSPC, ""},
      {"unique index", SQLITE_CONSTRAINT_UNIQUE, 0, ""},
      {"check constraint", SQLITE_CONSTRAINT_CHECK, 0, ""},
      {"interrupted search", SQLITE_INTERRUPT, 0, ""},
      {"syntax", SQLITE_ERROR, 0, ""},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const StorageProblem problem = classifyStorageFailure(c.code, c.systemErrno);
    EXPECT_STREQ(storageErrorName(problem), c.name);
    EXPECT_EQ(problem == StorageProblem::None, *c.name == '\0');
  }
}

TEST(StorageErrors, EachKindHasItsOwnSentence) {
  std::set<std::string> sentences;
  for (const StorageProblem problem :
       {StorageProblem::DiskFull, StorageProblem::ReadOnly, StorageProblem::Busy, StorageProblem::Damaged}) {
    sentences.insert(storageErrorMessage(problem));
  }
  EXPECT_EQ(sentences.size(), 4u);
  EXPECT_THAT(kDiskFullMessage, HasSubstr("disk"));
  EXPECT_STREQ(storageErrorMessage(StorageProblem::Damaged), kWritesStoppedMessage);
}

// What a provoked failure was raised as: its kind and sentence, or "bare: " and SQLite's text.
std::string raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const StorageError& error) {
    return error.name() + ": " + error.what();
  } catch (const DatabaseError& error) {
    return "bare: " + std::string(error.what());
  }
  return "ok";
}

std::string expected(StorageProblem problem) {
  return std::string(storageErrorName(problem)) + ": " + storageErrorMessage(problem);
}

constexpr char kInsert[] = "INSERT INTO app_settings (key, value_json) VALUES ($1, $2)";

TEST(StorageErrors, RealFailuresAreRaisedAsTheirKindAndTheDatabaseWorksOnAfterwards) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::string large = "\"" + std::string(256 * 1024, 'x') + "\"";

  // The writing connection may not grow the file past its current pages: SQLite's own "disk full".
  database->execute("PRAGMA max_page_count = 1");
  EXPECT_EQ(raised([&] {
              database->execute(kInsert, {"large", large});
            }),
            expected(StorageProblem::DiskFull));
  database->execute("PRAGMA max_page_count = 1073741823");
  EXPECT_EQ(raised([&] { database->execute(kInsert, {"large", large}); }), "ok");

  database->execute("PRAGMA query_only = 1");
  EXPECT_EQ(raised([&] {
              database->execute(kInsert, {"refused", "1"});
            }),
            expected(StorageProblem::ReadOnly));
  database->execute("PRAGMA query_only = 0");

  // Another connection holds the write lock past this one's (shortened) busy time-out.
  auto holder = Connection::open(folder.databaseFile(), {});
  holder->runScript("BEGIN IMMEDIATE");
  auto waiting = Connection::open(folder.databaseFile(), {});
  sqlite3_busy_timeout(waiting->handle(), 50);
  EXPECT_EQ(raised([&] { waiting->execute(kInsert, {"waited", "1"}); }), expected(StorageProblem::Busy));
  holder->runScript("ROLLBACK");
  EXPECT_EQ(raised([&] { waiting->execute(kInsert, {"waited", "1"}); }), "ok");

  // Every other failure keeps SQLite's text and code, and a taken key is the one "already exists".
  try {
    database->execute(kInsert, {"waited", "2"});
    ADD_FAILURE() << "a second row with the same key was stored";
  } catch (const DatabaseError& error) {
    EXPECT_TRUE(isUniqueViolation(error.code())) << error.what();
    EXPECT_THAT(error.what(), HasSubstr("UNIQUE constraint failed"));
  }
  EXPECT_THAT(raised([&] { database->execute("SELECT * FROM no_such_table"); }), HasSubstr("bare: "));
  EXPECT_EQ(database->select("SELECT count(*) AS n FROM app_settings").at(0)["n"], 2);
}

TEST(StorageErrors, AFileThatIsNoDatabaseIsDamagedAndStartUpKeepsSqlitesWords) {
  TempFolder folder;
  std::filesystem::create_directories(folder.databaseFile().parent_path());
  std::ofstream(folder.databaseFile(), std::ios::binary) << std::string(8192, 'Z');
  EXPECT_EQ(raised([&] { Connection::open(folder.databaseFile(), {}); }), expected(StorageProblem::Damaged));
  try {
    Database::open(folder.databaseFile());
    ADD_FAILURE() << "a file of garbage opened as a database";
  } catch (const StartupError& error) {
    EXPECT_EQ(error.problem(), StartupProblem::Damaged);
    EXPECT_THAT(error.what(), HasSubstr("file is not a database"));
  }
}

}  // namespace
}  // namespace quorvel::db
