// The access layer: value conversion both ways, statement results, the error text, transactions on a
// reserved connection, several threads and connections at once, and start-up on bad ground.
#include "db/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "common/errors.h"
#include "db/migrator.h"
#include "db/sqlite_memory.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

// Gives each test a new folder with a freshly migrated database, so that rows and tables of one
// test cannot reach another.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = Database::open(folder_.databaseFile()); }

  // Returns the text of a BareError, or a marker when the call succeeds, so a missing failure
  // shows as a plain mismatch. Exceptions of other types pass through and fail the test by
  // themselves.
  std::string errorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const BareError& error) {
      return error.what();
    }
    return "(no error)";
  }

  // Declared before the database because members are destroyed in reverse order: the connections
  // close first, and the folder goes after them.
  TempFolder folder_;
  std::unique_ptr<Database> database_;
};

// One column of each declared type; each case stores a value and reads it back through `column`.
constexpr char kTypedTable[] =
    "CREATE TABLE typed (i INTEGER, n NUMERIC, r REAL, t TEXT, b BOOLEAN, d DATE, tm TIME, dt DATETIME, bl "
    "BLOB, "
    "lower_case integer)";

// The expected value counts with its JSON type, not just by its content, so 17 and 17.0 are
// different expectations.
struct Conversion {
  const char* name;
  const char* column;
  const char* stored;  // SQL expression inserted into `column`
  Json expected;
};

// 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
// double would give ...992. The text '17' becomes an integer through the column's NUMERIC
// affinity. The byte ff cannot occur in UTF-8, so that text is expected as null. An empty blob
// must stay an empty array, apart from null. The last two cases hold values that do not fit their
// column's type, and there the stored value decides.
const Conversion kConversions[] = {
    {"integer", "i", "42", 42},
    {"large integer keeps 64 bits", "i", "9007199254740993", 9007199254740993LL},
    {"numeric", "n", "'17'", 17},
    {"real", "r", "1.5", 1.5},
    {"text", "t", "'Grüße 文'", "Grüße 文"},
    {"text that is not UTF-8", "t", "CAST(x'66ff6f' AS TEXT)", nullptr},
    {"boolean true", "b", "1", true},
    {"boolean false", "b", "0", false},
    {"date", "d", "'2025-01-31'", "2025-01-31"},
    {"time", "tm", "'09:15:02'", "09:15:02"},
    {"date-time", "dt", "'2025-01-31T09:15:02.123Z'", "2025-01-31T09:15:02.123Z"},
    {"blob", "bl", "x'00ff10'", Json::array({0, 255, 16})},
    {"empty blob", "bl", "x''", Json::array()},
    {"null", "i", "NULL", nullptr},
    {"declared type in lower case", "lower_case", "7", 7},
    {"fraction in an integer column is not truncated", "i", "2.5", 2.5},
    {"text in an integer column stays text", "i", "'n/a'", "n/a"},
};

TEST_F(DatabaseTest, ConvertsResultValuesByDeclaredType) {
  database_->execute(kTypedTable);
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.name);
    // Leaves just the case's own row, which the size check and rows[0] rely on.
    database_->execute("DELETE FROM typed");
    // The value goes in as SQL text, not as a parameter, so that casts and blob literals work and
    // the column's affinity applies as the case expects.
    database_->execute(std::string("INSERT INTO typed (") + c.column + ") VALUES (" + c.stored + ")");
    const Json rows = database_->select(std::string("SELECT ") + c.column + " FROM typed");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][c.column], c.expected);
    // Json compares numbers by value, so 2 equals 2.0; without this line a whole number returned
    // as a double would pass.
    EXPECT_EQ(rows[0][c.column].type(), c.expected.type());
  }
}

TEST_F(DatabaseTest, ExpressionsGoByTheirValue) {
  // Expressions have no declared type, unlike the columns of the table above, so the storage class
  // of each value is all there is to go by.
  const Json row = database_->select(
      "SELECT count(*) AS total, 1.25 AS ratio, 'x' AS label, NULL AS empty, x'01' AS bytes FROM papers")[0];
  EXPECT_EQ(row, Json::parse(R"({"total": 0, "ratio": 1.25, "label": "x", "empty": null, "bytes": [1]})"));
  // The comparison above would also accept 0.0 for the count.
  EXPECT_TRUE(row["total"].is_number_integer());
}

TEST_F(DatabaseTest, UnknownDeclaredTypeFailsTheWholeQuery) {
  database_->execute("CREATE TABLE odd (name VARCHAR(20), v TEXT)");
  const std::string expected = "unsupported datatype: VARCHAR(20)";
  // The table is still empty, so the failure must come from the column's declaration and not from
  // a value.
  EXPECT_EQ(errorOf([&] { database_->select("SELECT v, name FROM odd"); }), expected) << "also with no rows";
  database_->execute("INSERT INTO odd VALUES ('a', 'b')");
  EXPECT_EQ(errorOf([&] { database_->select("SELECT v, name FROM odd"); }), expected);
  // The same table can be read as long as the result leaves out the column of unknown type.
  EXPECT_EQ(database_->select("SELECT v FROM odd"), Json::parse(R"([{"v": "b"}])"));
}

TEST_F(DatabaseTest, ColumnsWithoutADeclaredTypeConvertByTheirValues) {
  database_->execute("INSERT INTO papers (id, title) VALUES ('p', 'Typed title')");
  database_->execute(
      "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('g', 'p', 7, 'x')");
  // The rows were written to papers and paper_pages and are read from the full-text table, whose
  // columns declare no type. The page number must still come back as the number 7 and not as "7".
  EXPECT_EQ(database_->select("SELECT paper_id, page_number, title FROM paper_text_fts"),
            Json::parse(R"([{"paper_id": "p", "page_number": 7, "title": "Typed title"}])"));
}

TEST_F(DatabaseTest, BindsParametersByTheirNumber) {
  // SQLite numbers names such as $2 by first appearance, so $2 would be its parameter 1 here.
  // Binding in that order would give "a" for second; the number in the name has to pick the value,
  // and a repeated one gets the same value again.
  EXPECT_EQ(database_->select("SELECT $2 AS second, $1 AS first, $2 AS again", {"a", 7}),
            Json::parse(R"([{"second": 7, "first": "a", "again": 7}])"));
  database_->execute(kTypedTable);
  // -9000000000 does not fit in 32 bits, so a narrower binding would show. The typeof() below
  // proves that 3 was stored as an integer and not as text or a real.
  database_->execute("INSERT INTO typed (i, r, t, n) VALUES ($1, $2, $3, $4)",
                     {3, 0.25, nullptr, -9000000000LL});
  EXPECT_EQ(database_->select("SELECT typeof(i) AS ti, i, r, t, n FROM typed"),
            Json::parse(R"([{"ti": "integer", "i": 3, "r": 0.25, "t": null, "n": -9000000000}])"));
  // $2 is skipped on purpose: the highest number counts, not how many parameters appear. $3 with
  // two values fails instead of being bound as NULL.
  EXPECT_EQ(errorOf([&] {
              database_->select("SELECT $1, $3", {1, 2});
            }),
            "wrong number of parameters: $3 requested but only 2 given");
  // A name without a number gives no position in the list, so it is refused even though one value
  // was passed.
  EXPECT_THAT(errorOf([&] { database_->select("SELECT :name", {1}); }),
              HasSubstr("unsupported parameter :name"));
}

TEST_F(DatabaseTest, ExecuteReportsRowsAffectedAndLastInsertId) {
  database_->execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
  const ExecuteResult created = database_->execute("CREATE TABLE other (x)");
  // SQLite's own change counter is set by INSERT, UPDATE and DELETE and keeps its value across
  // other statements, so a CREATE TABLE could otherwise report the rows of an earlier write.
  EXPECT_EQ(created.rowsAffected, 0);

  const ExecuteResult inserted = database_->execute("INSERT INTO items (id, name) VALUES (41, $1)", {"a"});
  EXPECT_EQ(inserted.rowsAffected, 1);
  // The id is the table's INTEGER PRIMARY KEY and thus its rowid, so the 41 given in the statement
  // comes back.
  EXPECT_EQ(inserted.lastInsertId, 41);
  EXPECT_EQ(database_->execute("INSERT INTO items (name) VALUES ('b'), ('c')").rowsAffected, 2);
  // Only 'b' and 'c' match; the row with 'a' is left out, which makes 2 of 3.
  EXPECT_EQ(database_->execute("UPDATE items SET name = 'z' WHERE name <> 'a'").rowsAffected, 2);
  // An update that matches nothing reports 0 and not the 2 of the statement before.
  EXPECT_EQ(database_->execute("UPDATE items SET name = 'z' WHERE id = -1").rowsAffected, 0);
  EXPECT_EQ(database_->execute("DELETE FROM items").rowsAffected, 3);
}

TEST_F(DatabaseTest, PageInsertCountsOnlyThePageNotTheIndexRowItsTriggerWrites) {
  database_->execute("INSERT INTO papers (id, title) VALUES ('p1', 'T')");
  // The insert also makes a trigger write to the full-text index. Counting those changes too would
  // give more than 1.
  const ExecuteResult result = database_->execute(
      "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg', 'p1', 1, 'x')");
  EXPECT_EQ(result.rowsAffected, 1);
  // The page's id is text, so its rowid is a separate number. The result must carry this rowid and
  // not that of the index row written after it.
  EXPECT_EQ(database_->select("SELECT rowid AS r FROM paper_pages")[0]["r"], result.lastInsertId);
}

TEST_F(DatabaseTest, FailuresCarryTheExtendedCodeAndSqliteMessage) {
  EXPECT_EQ(errorOf([&] { database_->select("SELECT * FROM nowhere"); }),
            "error returned from database: (code: 1) no such table: nowhere");
  database_->execute("INSERT INTO tags (id, name) VALUES ('t1', 'AI')");
  const char* kInsertTag = "INSERT INTO tags (id, name) VALUES ($1, $2)";
  // "ai" clashes with "AI", so tag names are unique without regard to case. 2067 is the extended
  // code: the general constraint code 19 plus 8 times 256. The plain code would not tell a unique
  // index from a primary key, which gives 1555 further down.
  EXPECT_EQ(errorOf([&] {
              database_->execute(kInsertTag, {"t2", "ai"});
            }),
            "error returned from database: (code: 2067) UNIQUE constraint failed: tags.name");
  // The cached statement that failed is ready again for its next use.
  EXPECT_EQ(database_->execute(kInsertTag, {"t3", "ML"}).rowsAffected, 1);
  // The two are t1 and t3; t2 left nothing behind.
  EXPECT_EQ(database_->select("SELECT count(*) AS n FROM tags")[0]["n"], 2);
}

TEST_F(DatabaseTest, RunsEveryStatementOfAText) {
  // All statements draw on one parameter list: the first INSERT takes $1 and the second $2. The
  // affected rows are added up, 0 + 1 + 1, and the comment after the last semicolon must not count
  // as a statement or fail as an empty one.
  const ExecuteResult result = database_->execute(
      "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES ($1); INSERT INTO a VALUES ($2); -- done", {1, 2});
  EXPECT_EQ(result.rowsAffected, 2);
  EXPECT_EQ(database_->select("SELECT x FROM a ORDER BY x"), Json::parse(R"([{"x": 1}, {"x": 2}])"));
}

// A type the database code does not know. Catching exactly this type shows that the exception came
// through unchanged and was not wrapped in a database error.
struct BodyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(DatabaseTest, TransactionCommitsOrLeavesNoTrace) {
  constexpr char kInsert[] = "INSERT INTO papers (id, title) VALUES ($1, 'T')";
  database_->runInTransaction([&](Executor& tx) {
    tx.execute(kInsert, {"kept"});
    EXPECT_EQ(tx.select("SELECT count(*) AS n FROM papers")[0]["n"], 1) << "the body sees its own writes";
  });
  try {
    // Writes to two tables before it throws, so the rollback has to undo both.
    database_->runInTransaction([&](Executor& tx) {
      tx.execute(kInsert, {"dropped"});
      tx.execute("INSERT INTO paper_notes (id, paper_id, content) VALUES ('n', 'dropped', 'x')");
      throw BodyFailure("the body's own failure");
    });
    FAIL() << "the body's failure must reach the caller";
  } catch (const BodyFailure& failure) {
    EXPECT_STREQ(failure.what(), "the body's own failure");
  }
  // Only the row of the first transaction is left, so the failed one neither kept its paper nor
  // harmed what was committed before it.
  EXPECT_EQ(database_->select("SELECT id FROM papers"), Json::parse(R"([{"id": "kept"}])"));
  EXPECT_EQ(database_->select("SELECT count(*) AS n FROM paper_notes")[0]["n"], 0);
  // A database failure inside the body reaches the caller as it was raised.
  EXPECT_EQ(
      errorOf([&] { database_->runInTransaction([&](Executor& tx) { tx.execute(kInsert, {"kept"}); }); }),
      "error returned from database: (code: 1555) UNIQUE constraint failed: papers.id");
}

TEST_F(DatabaseTest, WriterWaitsForAnotherConnectionsTransactionWithinTheBusyTimeout) {
  std::latch locked(1);
  // Declared outside the body because the destructor of a future from std::async waits for its
  // thread. Inside, it would wait while the transaction is still open, and the writer in turn
  // waits for that transaction to end.
  std::future<void> writer;
  database_->runInTransaction([&](Executor& tx) {
    tx.execute("INSERT INTO papers (id, title) VALUES ('first', 'T')");
    // A plain statement runs on another pooled connection and meets this transaction's write lock.
    writer = std::async(std::launch::async, [&] {
      // Holds the writer back until the transaction has made its insert and so has the write lock;
      // otherwise the second insert could go first and nothing would be tested.
      locked.wait();
      database_->execute("INSERT INTO papers (id, title) VALUES ('second', 'T')");
    });
    locked.count_down();
    // Keeps the transaction open long enough for the writer to run into it, yet far below the busy
    // timeout of 5,000 ms, so waiting must end in success.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  // get() rethrows what the thread threw, so a "database is locked" error would show up here.
  EXPECT_NO_THROW(writer.get());
  EXPECT_EQ(database_->select("SELECT id FROM papers ORDER BY id"),
            Json::parse(R"([{"id": "first"}, {"id": "second"}])"));
}

// Every write goes through the one writing connection; a body that writes through the database instead of
// its own executor would wait for itself, so it fails at once and the transaction leaves no trace.
TEST_F(DatabaseTest, AWriteOutsideTheBodysExecutorFailsInsteadOfWaitingForItself) {
  const std::string error = errorOf([&] {
    database_->runInTransaction([&](Executor& tx) {
      tx.execute("INSERT INTO papers (id, title) VALUES ('inside', 'T')");
      database_->execute("INSERT INTO papers (id, title) VALUES ('outside', 'T')");
    });
  });
  EXPECT_EQ(error, "a statement inside a transaction must run on the transaction's own executor");
  // The row written through the body's own executor is gone too: the error left the body as an
  // exception, and that rolls the transaction back.
  EXPECT_EQ(database_->select("SELECT count(*) AS n FROM papers")[0]["n"], 0);
  // Reads through the database are fine inside a body: they never wait for the writer.
  database_->runInTransaction([&](Executor& tx) {
    tx.execute("INSERT INTO papers (id, title) VALUES ('inside', 'T')");
    // The read runs on another connection and sees the last committed state, so it finds 0 where
    // tx itself would find 1. Code in a body that needs its own writes has to read through tx.
    EXPECT_EQ(database_->select("SELECT count(*) AS n FROM papers")[0]["n"], 0);
  });
  EXPECT_EQ(database_->select("SELECT count(*) AS n FROM papers")[0]["n"], 1);
}

TEST_F(DatabaseTest, EveryPooledConnectionHasTheConnectionSettings) {
  // While a transaction holds one connection, plain calls are served by another one.
  database_->runInTransaction([&](Executor& tx) {
    // The casts give both list entries one type, which a braced list in a for loop needs.
    for (Executor* executor : {static_cast<Executor*>(&tx), static_cast<Executor*>(database_.get())}) {
      // SQLite keeps both settings per connection and not in the file, so each new connection has
      // to set them again. Without foreign_keys the references between tables would go unchecked
      // there.
      EXPECT_EQ(executor->select("PRAGMA foreign_keys")[0]["foreign_keys"], 1);
      EXPECT_EQ(executor->select("PRAGMA busy_timeout")[0]["timeout"], 5000);
    }
  });
}

TEST_F(DatabaseTest, ConnectionSetupRunsOnEveryConnectionIncludingTheMigrators) {
  TempFolder folder;
  // Declared before the database, since the setup step keeps a reference to it for as long as
  // connections can be opened. It is atomic because that may happen on another thread.
  std::atomic<int> opened = 0;
  // Added to the program's own steps, which the shipped migrations may rely on.
  std::vector<ConnectionSetup> setup = defaultConnectionSetup();
  setup.push_back([&](sqlite3*) { ++opened; });
  auto database = Database::open(folder.databaseFile(), builtInMigrations(), setup);
  EXPECT_EQ(opened, 1) << "the migrator's connection";
  // The transaction occupies the first connection, so the read inside it forces the pool to open a
  // second. Both must have gone through the setup step.
  database->runInTransaction([&](Executor&) { database->select("SELECT 1"); });
  EXPECT_EQ(opened, 2) << "a second pooled connection";
}

TEST_F(DatabaseTest, ManyThreadsShareThePool) {
  database_->execute("CREATE TABLE hits (thread INTEGER, n INTEGER)");
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; by reference,
    // several threads could write under the same number.
    workers.push_back(std::async(std::launch::async, [&, t] {
      for (int n = 0; n < kEach; ++n) {
        database_->execute("INSERT INTO hits VALUES ($1, $2)", {t, n});
        // Reads back at once, perhaps on a different connection from the one that wrote. After
        // insert n the thread must see n + 1 rows of its own, so a committed write has to be
        // visible to the next read.
        const Json mine = database_->select("SELECT count(*) AS c FROM hits WHERE thread = $1", {t});
        // Thrown instead of asserted: the future carries the exception to the test's own thread,
        // where get() reports it.
        if (mine[0]["c"] != n + 1) throw std::runtime_error("lost a write");
      }
    }));
  }
  for (auto& worker : workers) EXPECT_NO_THROW(worker.get());
  // 8 threads with 40 rows each make 320.
  EXPECT_EQ(database_->select("SELECT count(*) AS c FROM hits")[0]["c"], kThreads * kEach);
}

// A read that runs for seconds and stops at once when interrupted.
constexpr char kLongRead[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
    "SELECT count(*) AS n FROM c";

// Turns the outcome of a search into a short text that a test can compare. An exception that is no
// AppError keeps its message behind "other: ", so a failed comparison shows what went wrong. It
// uses up the future's result, so call it once for each future.
std::string failureNameOf(std::future<Json>& pending) {
  try {
    pending.get();
  } catch (const AppError& error) {
    return error.name();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "none";
}

TEST_F(DatabaseTest, SearchesNeverHoldOrdinaryReadsAndANewerOneReplacesTheOlder) {
  using Clock = std::chrono::steady_clock;
  // Two long searches of different views take every search connection.
  constexpr std::chrono::minutes kNoBudget{10};
  // The budget of ten minutes lies far beyond the test's own limits, so an early end of these
  // searches can only come from being replaced.
  auto library = std::async(std::launch::async,
                            [&] { return database_->selectSearch(kLongRead, {}, "library", kNoBudget); });
  auto other = std::async(std::launch::async,
                          [&] { return database_->selectSearch(kLongRead, {}, "reader", kNoBudget); });
  // Gives both threads time to start their search; otherwise the reads below might meet idle
  // connections and prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Ordinary reads go on, on their own connections.
  for (int i = 0; i < 10; ++i) {
    const auto started = Clock::now();
    EXPECT_EQ(database_->select("SELECT 1 AS one")[0]["one"], 1);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  }

  // A newer search of the library view ends the older one at once and runs in its place.
  const auto started = Clock::now();
  // Bears the same view name as the first search, and that name decides which one is ended. It
  // runs on this thread, so it returns only once it got a connection.
  const Json newer = database_->selectSearch("SELECT 7 AS n", {}, "library");
  EXPECT_EQ(newer[0]["n"], 7);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  // Checked before failureNameOf(), whose get() would otherwise block for as long as the long read
  // runs.
  ASSERT_EQ(library.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(failureNameOf(library), "SupersededError");

  // The other view's search was left alone; end it the same way.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Also needed for the test to end soon: the future's destructor would otherwise wait for the
  // long read to finish.
  database_->selectSearch("SELECT 1 AS n", {}, "reader");
  EXPECT_EQ(failureNameOf(other), "SupersededError");
}

TEST_F(DatabaseTest, ASearchPastItsBudgetStopsWithItsOwnErrorAndTheConnectionServesTheNext) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // Run on another thread so that a budget that does not work fails the wait below instead of
  // blocking this thread inside the call.
  auto search = std::async(std::launch::async, [&] {
    return database_->selectSearch(kLongRead, {}, "library", std::chrono::milliseconds(200));
  });
  ASSERT_EQ(search.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(failureNameOf(search), "SearchTimeoutError");
  // Measured from before the start, so it covers the 200 ms budget and the time the interrupt
  // takes to act.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  // Neither the budget nor its handler stays on the connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(database_->selectSearch("SELECT 7 AS n", {}, "library")[0]["n"], 7);
}

// What a large read brought into the connections' page caches is given back while they stay open; a later
// read fills them again from the file.
TEST_F(DatabaseTest, ReleaseMemoryEmptiesThePageCachesOfIdleConnections) {
  database_->execute("CREATE TABLE filler (id INTEGER PRIMARY KEY, body TEXT)");
  database_->runInTransaction([](Executor& tx) {
    // The format repeats the x 1,000 times, so 3,000 rows hold 3,000,000 characters, the total
    // expected below. One transaction saves 3,000 separate commits.
    for (int i = 0; i < 3000; ++i) tx.execute("INSERT INTO filler (body) VALUES (printf('%.1000c', 'x'))");
  });
  constexpr const char* kReadAll = "SELECT sum(length(body)) AS total FROM filler";
  // Does two jobs: it checks the data and reads the whole table, which fills the page cache just
  // before it is measured.
  ASSERT_EQ(database_->select(kReadAll)[0]["total"], 3'000'000);
  const std::int64_t filled = sqliteMemoryInUse();
  database_->releaseMemory();
  const std::int64_t released = sqliteMemoryInUse();
  // Asks for 1 MB and not for the full 3 MB, because a cache need not hold all that was read
  // through it.
  EXPECT_LT(released, filled - 1'000'000) << "of " << filled << " bytes";
  EXPECT_EQ(database_->select(kReadAll)[0]["total"], 3'000'000);
}

// Once commits leave the log past SQLite's usual checkpoint, it is copied into the database on a
// connection of its own, opened on a thread that is not the writer's; every row stays, the database whole.
TEST(DatabaseCheckpoints, RunOffTheWritingThreadAndLoseNothing) {
  TempFolder folder;
  std::mutex mutex;
  // Collects the threads that open connections. The setup step can run on several of them at once,
  // hence the mutex; both are declared before the database because the step refers to them.
  std::set<std::thread::id> openers;
  std::vector<ConnectionSetup> setup = defaultConnectionSetup();
  setup.push_back([&](sqlite3*) {
    std::lock_guard lock(mutex);
    openers.insert(std::this_thread::get_id());
  });
  constexpr int kRows = 100;  // 64 KiB each: 1,600 pages of log and more, past the 1,000 of a checkpoint
  {
    auto database = Database::open(folder.databaseFile(), builtInMigrations(), setup);
    database->execute("CREATE TABLE filler (id INTEGER PRIMARY KEY, body TEXT)");
    for (int i = 0; i < kRows; ++i) {
      // One commit per row, as the log is checked against the limit when something commits. Each
      // row needs at least 16 pages of 4,096 bytes, so the 1,000 pages are reached by the 63rd
      // commit at the latest.
      database->runInTransaction([&](Executor& tx) {
        tx.execute("INSERT INTO filler (body) VALUES ($1)", {std::string(64 * 1024, 'a' + i % 26)});
      });
    }
    // The checkpoint runs on its own thread and gives the test no signal, so the loop asks every 5
    // ms and gives up after 30 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        // Locked in a scope of its own and released before the sleep; otherwise the opening thread
        // would wait in its setup step for the mutex held here.
        std::lock_guard lock(mutex);
        if (openers.size() > 1 || std::chrono::steady_clock::now() > until) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Declared after the database and so released before it is destroyed, which keeps the mutex
    // free if closing still runs a setup step. Exactly 2 means this thread and one other.
    std::lock_guard lock(mutex);
    EXPECT_EQ(openers.size(), 2u) << "only the test's own thread opened connections";
  }
  // Opened after the block has closed the first one, so the rows are read from what is on disk and
  // not from its caches.
  auto reopened = Database::open(folder.databaseFile());
  EXPECT_EQ(reopened->select("SELECT count(*) AS n FROM filler")[0]["n"], kRows);
  EXPECT_EQ(reopened->select("PRAGMA integrity_check")[0]["integrity_check"], "ok");
}

TEST(ParseJsonOr, ReturnsTheValueOrTheFallback) {
  struct Case {
    const char* text;
    Json expected;
  };
  // The first text carries its own quotes and is therefore JSON; the same word without them is not
  // and gives the fallback. The text null is valid JSON, so it gives null and not the fallback.
  const Case kCases[] = {
      {R"("zh-Hans")", "zh-Hans"},
      {"[1, 2]", Json::array({1, 2})},
      {"null", nullptr},
      {"zh-Hans", "fallback"},
      {"", "fallback"},
      {"{\"a\":", "fallback"},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseJsonOr(c.text, "fallback"), c.expected) << c.text;
}

TEST(DatabasePath, LivesInTheConfigurationFolderNamedAfterTheApplication) {
  EXPECT_EQ(databasePath("/data"), "/data/com.quorvel.desktop/quorvel.db");

  // The environment belongs to the whole process, so the old values are kept for the tests that
  // run later. getenv returns a null pointer for a missing variable, which std::string must not be
  // given.
  const std::string savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/researcher", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(databasePath(), "/xdg/com.quorvel.desktop/quorvel.db");
  // The XDG rules accept only absolute paths, so a relative one is ignored and the folder falls
  // back to .config under HOME, the same result as with the variable unset below.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(databasePath(), "/home/researcher/.config/com.quorvel.desktop/quorvel.db");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(databasePath(), "/home/researcher/.config/com.quorvel.desktop/quorvel.db");
  setenv("HOME", savedHome.c_str(), 1);
  // The variable is unset at this point, so it needs restoring only if it had a value before.
  if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST(DatabaseStartup, CreatesTheFolderAndTheFile) {
  TempFolder folder;
  // Neither "a" nor "b" exists yet, so more than one level has to be created.
  const auto file = folder.path() / "a" / "b" / "quorvel.db";
  auto database = Database::open(file);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(database->file(), file);
}

TEST(DatabaseStartup, RefusesAFileThatIsNotADatabaseAndLeavesItAlone) {
  TempFolder folder;
  // The folder has to be made by hand, as no database has been opened here that would create it.
  std::filesystem::create_directories(folder.databaseFile().parent_path());
  // Longer than one 4,096-byte page, so SQLite finds a full first page with a wrong header. An
  // empty file would not do: SQLite takes it for a new database.
  const std::string content = "These are my notes, not a database.\n" + std::string(5000, 'x');
  std::ofstream(folder.databaseFile(), std::ios::binary) << content;

  try {
    Database::open(folder.databaseFile());
    FAIL() << "a file that is not a database must stop start-up";
  } catch (const StartupError& error) {
    EXPECT_EQ(std::string(error.what()),
              "unable to open the database " + folder.databaseFile().string() +
                  ": error returned from database: (code: 26) file is not a database");
  }
  std::ifstream in(folder.databaseFile(), std::ios::binary);
  // Compares the whole content, so a header written over the notes would be noticed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.databaseFile().parent_path()), {}), 1)
      << "no journal or WAL file left beside it";
}

TEST(DatabaseStartup, RefusesAFolderThatCannotBeCreated) {
  TempFolder folder;
  // An ordinary file takes the name that the path below needs as a folder, so creating the folders
  // fails even for root, whom missing permissions would not stop.
  std::ofstream(folder.path() / "blocker") << "a file where the folder should go";
  const auto file = folder.path() / "blocker" / "com.quorvel.desktop" / "quorvel.db";
  try {
    Database::open(file);
    FAIL() << "start-up must stop";
  } catch (const StartupError& error) {
    // Matches only the start of the message up to the colon, since the reason after it comes from
    // the system and can differ.
    EXPECT_THAT(error.what(), HasSubstr("unable to create the folder " + file.parent_path().string() + ": "));
  }
}

}  // namespace
}  // namespace quorvel::db
