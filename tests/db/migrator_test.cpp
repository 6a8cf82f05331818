// The migrator on real files: a fresh database, an up-to-date one, one that lacks the last migration, and
// every way start-up refuses a database, each of which must leave what was committed before untouched.
#include "db/migrator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "db/connection.h"
#include "db/database.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

using testing::firstMigrations;
using ::testing::HasSubstr;
using testing::kBookkeeping;
using testing::TempFolder;

// Opens databases with the full, a shortened or an altered list of migrations, and compares
// bookkeeping, schema and stored rows with what was read earlier. Leaving a scope closes the
// database, so the next open goes through the whole start-up again on what is on disk. Refused
// starts are driven by a table: each entry of kRefusals gives a change to the file, a list for the
// next start and the expected error, and one parameterised test takes them all through the same
// steps. After a refusal the file is read through a bare Connection, which cannot migrate it.
std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Upper case with the high half of each byte first, to equal the text of SQLite's hex() in
// kBookkeeping: 0xAB gives 10 and 11, so "AB".
std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Pins versions, order and descriptions. All are recorded in users' databases, so a change to this
// list should be deliberate.
TEST(BuiltInMigrations, AreTheShippedVersionsInOrder) {
  const std::vector<Migration>& migrations = builtInMigrations();
  // Numbers are taken by the work that needs them, so one may ship before a lower one.
  const std::pair<std::int64_t, const char*> kShipped[] = {
      {1, "create_local_research_workspace"},
      {2, "strengthen_library_management_constraints"},
      {3, "track_pdf_extraction_and_ocr_status"},
      {4, "index_cjk_text_with_bigrams"},
      {5, "prefix_index_page_text_without_copies"},
      {6, "record_paper_metadata_sources_and_edits"},
      {7, "index_words_ending_in_plus_or_hash"},
      {8, "record_how_scanned_pages_were_read"},
      {9, "watch_library_folders"},
      {10, "keep_best_pages_of_frequent_words"},
      {11, "bound_frequent_words_per_block_of_pages"},
      {12, "record_password_protected_pdfs_and_text_consent"},
      {13, "record_ai_card_merges_for_line_tracking_and_undo"},
      {14, "keep_project_questions_and_matrix_layouts"},
      {15, "keep_saved_searches_and_library_undo"},
      {16, "recognise_gaps_proposed_by_a_rule"},
      {17, "keep_citation_keys_and_bound_bibliographies"},
      {19, "index_chinese_in_one_script"},
      {22, "mark_model_edges_by_their_basis"},
  };
  // Must stop the test on a mismatch, since the loop below indexes kShipped by the length of the
  // other list.
  ASSERT_EQ(migrations.size(), std::size(kShipped));
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    EXPECT_EQ(migrations[i].version, kShipped[i].first);
    EXPECT_EQ(migrations[i].description, kShipped[i].second);
    EXPECT_EQ(migrations[i].kind, MigrationKind::Up);
  }
  // The recorded checksum covers the whole text, so losing even this first statement would make
  // databases already migrated refuse to start.
  EXPECT_TRUE(migrations[0].sql.starts_with("PRAGMA foreign_keys = ON;"));
}

TEST(Migrator, FreshDatabaseRecordsEveryMigration) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const Json rows = database->select(kBookkeeping);
  ASSERT_EQ(rows.size(), builtInMigrations().size());
  // Rows arrive sorted by version and the list is in ascending order, so equal positions mean the
  // same migration.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Migration& migration = builtInMigrations()[i];
    SCOPED_TRACE(migration.description);
    EXPECT_EQ(rows[i]["version"], migration.version);
    EXPECT_EQ(rows[i]["description"], migration.description);
    EXPECT_EQ(rows[i]["success"], 1);
    // SHA-384 gives 384 bits, which is 48 bytes, or 96 characters once written as hex.
    EXPECT_EQ(rows[i]["checksum_bytes"], 48);
    EXPECT_EQ(rows[i]["checksum"], hex(sha384(migration.sql)));
    EXPECT_GE(rows[i]["execution_time"].get<std::int64_t>(), 0) << "duration is written after the commit";
    // The dots match any character, so only the layout is tested: 19 characters with the
    // separators in their places.
    EXPECT_THAT(rows[i]["installed_on"].get<std::string>(), ::testing::MatchesRegex("....-..-.. ..:..:.."));
  }
  EXPECT_EQ(database->select("PRAGMA journal_mode")[0]["journal_mode"], "wal");
}

TEST(Migrator, SecondOpenChangesNothing) {
  TempFolder folder;
  // Includes the SQL text of each table, index and trigger, so a changed definition shows as well
  // as an added or missing object.
  constexpr char kSchema[] = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  Json before;
  Json schemaBefore;
  {
    auto database = Database::open(folder.databaseFile());
    before = database->select(kBookkeeping);
    schemaBefore = database->select(kSchema);
  }
  auto database = Database::open(folder.databaseFile());
  // The rows include installed_on and execution_time, so a migration recorded afresh would be
  // likely to show even where version and checksum agree.
  EXPECT_EQ(database->select(kBookkeeping), before);
  EXPECT_EQ(database->select(kSchema), schemaBefore);
}

TEST(Migrator, DatabaseWithTwoMigrationsReceivesTheRestWithDefaultsForExistingRows) {
  TempFolder folder;
  {
    // Leaves a database as a program with only two migrations would have, with a paper and a file
    // already in it.
    auto database = Database::open(folder.databaseFile(), firstMigrations(2));
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Paper')");
    database->execute(
        "INSERT INTO paper_files (id, paper_id, path, filename) VALUES ('f1', 'p1', '/a.pdf', 'a.pdf')");
    EXPECT_EQ(database->select(kBookkeeping).size(), 2u);
  }
  auto database = Database::open(folder.databaseFile());
  const Json rows = database->select(kBookkeeping);
  ASSERT_EQ(rows.size(), builtInMigrations().size());
  // Index 2 is the first migration added by the second open; the two before it were already
  // recorded.
  EXPECT_EQ(rows[2]["version"], 3);
  // The insert above names none of these columns, so each value must come from a default: pending
  // and not_required for the states, null for what is not known yet.
  EXPECT_EQ(
      database->select("SELECT extraction_status, page_count, extraction_error, extracted_at, ocr_status "
                       "FROM paper_files WHERE id = 'f1'"),
      Json::parse(R"([{"extraction_status": "pending", "page_count": null, "extraction_error": null,
                             "extracted_at": null, "ocr_status": "not_required"}])"));
}

TEST(Migrator, FailureOnAFreshDatabaseKeepsTheMigrationsBeforeIt) {
  TempFolder folder;
  std::vector<Migration> migrations = firstMigrations(1);
  // The first CREATE succeeds and the second fails on the same name, so the migration breaks
  // halfway with something to undo.
  migrations.push_back({2, "broken", "CREATE TABLE half (id TEXT); CREATE TABLE half (id TEXT);"});
  EXPECT_THROW(Database::open(folder.databaseFile(), migrations), StartupError);

  auto connection = Connection::open(folder.databaseFile(), {});
  EXPECT_EQ(connection->select("SELECT CAST(version AS INTEGER) AS v FROM _schema_migrations"),
            Json::parse(R"([{"v": 1}])"));
  // One query tests both sides: papers, from migration 1, must still be there, and half must have
  // been rolled back.
  EXPECT_EQ(connection->select("SELECT name FROM sqlite_master WHERE name IN ('papers', 'half')"),
            Json::parse(R"([{"name": "papers"}])"));
}

// A database is migrated, a paper is stored, then something changes and the next start must refuse it.
struct Refusal {
  const char* name;
  // Left empty when the file itself needs no change.
  std::function<void(Database&)> tamperDatabase;                  // changes the file before the next start
  std::function<std::vector<Migration>()> migrationsAtNextStart;  // the list the next start uses
  // Matched as a part of the error text, which must also contain the path of the database.
  std::string message;
  StartupProblem problem;
};

// The version after the newest this program ships: one only a newer program can have applied.
std::string nextVersion() {
  // With 22 as the newest shipped version this is "23". Derived from the list, so the expected
  // messages follow when a migration is added.
  return std::to_string(builtInMigrations().back().version + 1);
}

std::vector<Migration> withChangedSecondMigration() {
  std::vector<Migration> migrations = builtInMigrations();
  // Index 1 is version 2. A trailing space leaves the SQL's effect the same but changes its
  // checksum, so even a harmless edit must be refused.
  migrations[1].sql += " ";
  return migrations;
}

std::vector<Migration> withFailingNextMigration() {
  std::vector<Migration> migrations = builtInMigrations();
  // Creates a table before it fails, so a leftover extra would reveal a migration that was not
  // rolled back. Being the only one pending, it is reached after all the shipped ones are
  // recorded.
  migrations.push_back({migrations.back().version + 1, "broken",
                        "CREATE TABLE extra (id TEXT); INSERT INTO nowhere VALUES (1);"});
  return migrations;
}

// The two cases of an unknown version differ only in where it lies: above the newest it means
// NewerDatabase, while 0 lies below and stays Other. In the success case every row from 2 upwards
// is marked false, and the message must name the lowest, 2.
const Refusal kRefusals[] = {
    {"changed text of an applied migration",
     {},
     withChangedSecondMigration,
     "migration 2 was previously applied but has been modified",
     StartupProblem::Other},
    {"recorded version missing from the list",
     [](Database& db) {
       db.execute(
           "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
           "VALUES ($1, 'from a newer program', TRUE, x'00', 1)",
           {builtInMigrations().back().version + 1});
     },
     [] { return builtInMigrations(); },
     "migration " + nextVersion() + " was previously applied but is missing in the resolved migrations",
     StartupProblem::NewerDatabase},
    {"recorded version below the newest missing from the list",
     [](Database& db) {
       db.execute(
           "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
           "VALUES (0, 'never shipped', TRUE, x'00', 1)");
     },
     [] { return builtInMigrations(); },
     "migration 0 was previously applied but is missing in the resolved migrations", StartupProblem::Other},
    {"row left with success false",
     [](Database& db) { db.execute("UPDATE _schema_migrations SET success = FALSE WHERE version >= 2"); },
     [] { return builtInMigrations(); },
     "migration 2 is partially applied; fix and remove row from `_schema_migrations` table",
     StartupProblem::Other},
    {"failing statement",
     {},
     withFailingNextMigration,
     "error occurred while executing migration " + nextVersion() +
         ": error returned from database: (code: 1) no such table: nowhere",
     StartupProblem::Other},
};

// GoogleTest finds this by argument type and prints the case's name; otherwise it would print the
// raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class MigratorRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(MigratorRefusal, StopsWithItsMessageAndKeepsCommittedWork) {
  const Refusal& refusal = GetParam();
  TempFolder folder;
  Json bookkeepingBefore;
  {
    auto database = Database::open(folder.databaseFile());
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Kept')");
    // An empty std::function tests as false; calling it would throw std::bad_function_call.
    if (refusal.tamperDatabase) refusal.tamperDatabase(*database);
    // Read after the tampering, so the later comparison expects the altered rows too: a refusal
    // must not repair or remove them.
    bookkeepingBefore = database->select(kBookkeeping);
  }
  // Read once the database is closed, when the log has been moved into the main file and the bytes
  // are complete.
  const std::string bytesBefore = fileBytes(folder.databaseFile());

  try {
    // The list is built only now, for this one start; the first open above used the shipped
    // migrations.
    Database::open(folder.databaseFile(), refusal.migrationsAtNextStart());
    FAIL() << "start-up should have been refused";
  } catch (const StartupError& error) {
    EXPECT_THAT(error.what(), HasSubstr(refusal.message));
    EXPECT_THAT(error.what(), HasSubstr(folder.databaseFile().string()));
    EXPECT_EQ(error.problem(), refusal.problem);
  }

  // Looked at through a bare connection, which runs no migrator: nothing committed before may be lost, and a
  // database this program cannot migrate is left byte for byte as it was.
  if (refusal.problem == StartupProblem::NewerDatabase) {
    EXPECT_EQ(fileBytes(folder.databaseFile()), bytesBefore) << "a newer database is never touched";
  }
  // Opened after the byte comparison, so this connection cannot influence it.
  auto connection = Connection::open(folder.databaseFile(), {});
  EXPECT_EQ(connection->select("SELECT title FROM papers"), Json::parse(R"([{"title": "Kept"}])"));
  EXPECT_EQ(connection->select(kBookkeeping), bookkeepingBefore);
  EXPECT_TRUE(connection->select("SELECT name FROM sqlite_master WHERE name = 'extra'").empty())
      << "a failed migration is rolled back as a whole";
}

// GoogleTest allows only letters, digits and underscores in these names, so "failing statement"
// becomes "failing_statement". Names must still differ after the replacement.
INSTANTIATE_TEST_SUITE_P(Refusals, MigratorRefusal, ::testing::ValuesIn(kRefusals), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace quorvel::db
