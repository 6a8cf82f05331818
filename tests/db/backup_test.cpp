// Backups: which are kept, which is offered for a restore, when one is taken after an import, that a copy
// of a damaged file never counts as a backup, and that a restore never replaces a sound Library.
#include "db/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>

#include "db/connection.h"
#include "db/integrity.h"
#include "db_test_support.h"
#include "tests/support/small_disk.h"

namespace quorvel::db {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::TempFolder;
using Clock = std::chrono::system_clock;

// "2027-01-20 18:00" (UTC).
Clock::time_point at(const std::string& text) {
  // Zeroed first, so the seconds, which the text does not carry, are 0 in each result.
  std::tm utc{};
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
              &utc.tm_min);
  // std::tm counts years from 1900 and months from 0: "2027-01-20 18:00" becomes year 127, month
  // 0, day 20. Without both shifts timegm would return another date.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm takes the fields as UTC; mktime would apply the machine's time zone and could move a
  // backup near midnight to another day.
  return Clock::from_time_t(timegm(&utc));
}

// Writes a time the way backup names carry it, in UTC: 2027-01-20 18:00 gives
// "20270120T180000.000Z". Only whole seconds survive, so the milliseconds are fixed at .000.
std::string stamp(Clock::time_point time) {
  const std::time_t seconds = Clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S.000Z", &utc);
  return text;
}

// Reads in binary, so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives a backup another time in its name, as if it had been taken then.
std::filesystem::path retime(const std::filesystem::path& backup, Clock::time_point time) {
  // The reason is taken from the old name and put into the new one, so only the time changes.
  const std::optional<BackupInfo> info = parseBackupName(backup);
  EXPECT_TRUE(info.has_value());
  const std::filesystem::path moved =
      backup.parent_path() / ("quorvel-" + stamp(time) + "-" + info->reason + ".db");
  // A rename leaves the content as it was. The tests that follow it with a call to backupIfDue or
  // backupAfterImport therefore rely on the age being read from the name.
  std::filesystem::rename(backup, moved);
  return moved;
}

void addPapers(Database& database, int count) {
  // Static, so the numbers go on from call to call: a second call on the same database gets fresh
  // ids instead of breaking the primary key of papers.
  static int next = 0;
  for (int i = 0; i < count; ++i) {
    database.execute("INSERT INTO papers (id, title) VALUES ($1, 'Paper')",
                     {"paper-" + std::to_string(next++)});
  }
}

// Overwrites a closed database's last page with bytes no page can hold.
void damageLastPage(const std::filesystem::path& file) {
  const auto size = std::filesystem::file_size(file);
  // Opened for reading as well as writing because std::ios::out alone would empty the file first.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  // Counts on 4,096-byte pages and on a file of at least one page. In a file of 40,960 bytes the
  // write starts at 36,864 and ends exactly at the old end, so the size does not change.
  out.seekp(static_cast<std::streamoff>(size - 4096));
  // SQLite marks the kind of a b-tree page in its first byte, as 2, 5, 10 or 13; 0xA5 is none of
  // them.
  const std::string garbage(4096, '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// One backup of a retention case. The time is in the form that at() reads and also serves as the
// backup's file name there, so times must differ within a case.
struct Taken {
  std::string time;
  std::string reason;
};

// The times in kept may stand in any order, since the test sorts both sides before it compares
// them.
struct RetentionCase {
  const char* name;
  std::vector<Taken> backups;
  std::vector<std::string> kept;
};

TEST(Backups, RetentionKeepsThreeDaysTwoWeeksAndTheLastMigration) {
  std::vector<Taken> everyDay;
  // The day is padded to two digits, as in "2027-01-07 12:00", because the expected times are
  // compared as text.
  for (int day = 1; day <= 20; ++day) {
    everyDay.push_back(
        {"2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 12:00", kDailyReason});
  }
  // Worked through for one a day over twenty days: the 20th, 19th and 18th are the three newest
  // days. The week of the 11th to the 17th then gives the 17th and the week of the 4th to the 10th
  // gives the 10th; older ones go. In the last case the 12th beats the 11th, as both lie in one
  // week, and 2026-12-30 falls in a third week back and is dropped.
  const RetentionCase kCases[] = {
      {"none", {}, {}},
      // 2027-01-18 is a Monday: the week of the 18th is left for the daily ones, then two weeks back.
      {"one a day for twenty days",
       everyDay,
       {"2027-01-20 12:00", "2027-01-19 12:00", "2027-01-18 12:00", "2027-01-17 12:00", "2027-01-10 12:00"}},
      {"several in one day: the newest",
       {{"2027-01-10 09:00", kImportReason},
        {"2027-01-10 18:00", kImportReason},
        {"2027-01-10 12:00", kDailyReason}},
       {"2027-01-10 18:00"}},
      {"days that have a backup count, not calendar days",
       {{"2027-01-01 12:00", kDailyReason},
        {"2027-01-05 12:00", kDailyReason},
        {"2027-01-20 12:00", kDailyReason}},
       {"2027-01-01 12:00", "2027-01-05 12:00", "2027-01-20 12:00"}},
      {"the newest copy before a migration stays beside them",
       {{"2027-01-02 08:00", kMigrationReason},
        {"2027-01-09 08:00", kMigrationReason},
        {"2027-01-10 08:00", kMigrationReason},
        {"2027-01-10 10:00", kImportReason},
        {"2027-01-10 12:00", kDailyReason}},
       {"2027-01-02 08:00", "2027-01-09 08:00", "2027-01-10 08:00", "2027-01-10 12:00"}},
      {"weeks before the days: the newest of each of two",
       {{"2027-01-20 12:00", kDailyReason},
        {"2027-01-19 12:00", kDailyReason},
        {"2027-01-18 12:00", kDailyReason},
        {"2027-01-12 12:00", kDailyReason},
        {"2027-01-11 12:00", kDailyReason},
        {"2027-01-06 12:00", kDailyReason},
        {"2026-12-30 12:00", kDailyReason}},
       {"2027-01-20 12:00", "2027-01-19 12:00", "2027-01-18 12:00", "2027-01-12 12:00", "2027-01-06 12:00"}},
  };
  for (const RetentionCase& test : kCases) {
    SCOPED_TRACE(test.name);
    std::vector<BackupInfo> backups;
    // The time's text stands in for the file, which lets the loop below tell which backups were
    // kept. No file is needed on disk, and the paper count is 0 throughout, so it cannot sway the
    // result.
    for (const Taken& taken : test.backups) backups.push_back({taken.time, at(taken.time), taken.reason, 0});
    const std::vector<bool> kept = backupsKept(backups);
    // The answer is one flag per backup, in the order given. The sizes must agree before the loop
    // reads both lists by the same index.
    ASSERT_EQ(kept.size(), backups.size());
    std::vector<std::string> keptTimes;
    for (std::size_t i = 0; i < backups.size(); ++i) {
      if (kept[i]) keptTimes.push_back(backups[i].file.string());
    }
    std::sort(keptTimes.begin(), keptTimes.end());
    std::vector<std::string> expected = test.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keptTimes, expected);
  }
}

TEST(Backups, RestoreNeverOffersAWorseBackupFirst) {
  // A backup as the restore sees it. No value in papers means that the copy could not be counted,
  // which is different from a copy that holds 0 papers.
  struct Held {
    const char* label;
    const char* time;
    std::optional<std::int64_t> papers;
  };
  struct OrderCase {
    const char* name;
    std::vector<Held> backups;
    // Papers in the Library that is to be replaced, or no value when it cannot be counted.
    std::optional<std::int64_t> live;
    std::vector<std::string> order;
  };
  // With 11 live papers, "yesterday" (11) and "older" (12) both hold enough, so the newer goes
  // first and the empty one of today goes last. Without a live count the order is by papers alone:
  // 12, 11, 0. With 5 live papers neither 3 nor 4 is enough, so 4 goes first although it is older.
  // An uncounted copy is left out of the list, not put at its end.
  const OrderCase kCases[] = {
      {"the newest holds fewer papers than the Library still counts",
       {{"first-start", "2027-01-20 09:00", 0},
        {"yesterday", "2027-01-19 12:00", 11},
        {"older", "2027-01-10 12:00", 12}},
       11,
       {"yesterday", "older", "first-start"}},
      {"the Library cannot be counted: most papers first",
       {{"first-start", "2027-01-20 09:00", 0},
        {"yesterday", "2027-01-19 12:00", 11},
        {"older", "2027-01-10 12:00", 12}},
       std::nullopt,
       {"older", "yesterday", "first-start"}},
      {"equal papers: the newest",
       {{"old", "2027-01-10 12:00", 4}, {"new", "2027-01-19 12:00", 4}},
       std::nullopt,
       {"new", "old"}},
      {"none holds them all: most papers first",
       {{"new", "2027-01-19 12:00", 3}, {"old", "2027-01-10 12:00", 4}},
       5,
       {"old", "new"}},
      {"a copy that cannot be read is never offered",
       {{"unreadable", "2027-01-20 12:00", std::nullopt}, {"sound", "2027-01-10 12:00", 3}},
       std::nullopt,
       {"sound"}},
  };
  for (const OrderCase& test : kCases) {
    SCOPED_TRACE(test.name);
    std::vector<BackupInfo> backups;
    for (const Held& held : test.backups)
      backups.push_back({held.label, at(held.time), kDailyReason, held.papers});
    std::vector<std::string> order;
    for (const BackupInfo& backup : restoreOrder(backups, test.live)) order.push_back(backup.file.string());
    // Compares order and length together, so a backup that should have been left out fails the
    // case too.
    EXPECT_THAT(order, ElementsAreArray(test.order));
  }
}

TEST(Backups, ACopyHoldsTheDataAsItWasAndReplacesOlderOnesOfTheDay) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  std::vector<std::filesystem::path> written;
  // Each round adds one paper before it copies, so the copies hold 1, 2 and 3 papers and the count
  // tells them apart.
  for (int i = 0; i < 3; ++i) {
    addPapers(*database, 1);
    // The copy is read through a connection of its own while the database stays open. New rows may
    // still be in the write-ahead log at that point, and the count of 3 below shows that the copy
    // includes them.
    auto connection = Connection::open(folder.databaseFile(), defaultConnectionSetup());
    written.push_back(writeBackup(connection->handle(), backups, "test"));
  }
  EXPECT_EQ(listBackups(backups), std::vector<std::filesystem::path>{written[2]}) << "one a day is kept";
  const std::vector<BackupInfo> described = describeBackups(backups);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].papers, 3);
  EXPECT_EQ(described[0].reason, "test");
  auto copy = Connection::open(written[2], defaultConnectionSetup());
  // In "delete" mode a backup is complete as a single file. In WAL mode opening it would create
  // log files beside it.
  EXPECT_EQ(copy->select("PRAGMA journal_mode")[0]["journal_mode"], "delete");
  for (const auto& entry : std::filesystem::directory_iterator(backups)) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::EndsWith(".db")) << "no partial or log files";
  }
}

TEST(Backups, ACopyOfADamagedFileIsRemovedAndNeverCounts) {
  TempFolder folder;
  {
    auto database = Database::open(folder.databaseFile());
    // A JSON string of 1,502 characters. Sixty of them come to about 90 KB, over twenty pages, so
    // that the damage can hit a page in use; an integrity check need not notice garbage in a free
    // page.
    const std::string value = "\"" + std::string(1500, 'x') + "\"";
    for (int i = 0; i < 60; ++i) {
      database->execute("INSERT INTO app_settings (key, value_json) VALUES ($1, $2)",
                        {"filler-" + std::to_string(i), value});
    }
  }
  // Must come after the block above has closed the database. Closing the last connection moves the
  // log into the file; with pages still in the log, a later checkpoint could write over the
  // damage.
  damageLastPage(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  auto source = Connection::open(folder.databaseFile(), defaultConnectionSetup());
  try {
    writeBackup(source->handle(), backups, "test");
    FAIL() << "a damaged file was backed up";
  } catch (const DatabaseError& error) {
    // Code and text are both checked: the text shows that the integrity check refused the copy,
    // and not some read that failed on the way.
    EXPECT_EQ(error.code(), SQLITE_CORRUPT);
    EXPECT_THAT(error.what(), HasSubstr("integrity check"));
  }
  // With an error code the iterator does not throw when the folder is missing but equals the end
  // iterator. The distance is then 0, so a folder that was never made passes as well as an empty
  // one.
  std::error_code none;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups, none),
                          std::filesystem::directory_iterator()),
            0)
      << "nothing is left of the copy";
}

TEST(Backups, DailyWhenTheNewestIsOldOrHoldsOtherPapers) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  // With no backup there yet, the first call is due at once, even for a Library without papers.
  const auto first = backupIfDue(folder.databaseFile());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(backupIfDue(folder.databaseFile()), std::nullopt) << "one a day";
  // 25 hours puts the copy past the one-a-day limit, so the next call is due although the papers
  // are the same.
  retime(*first, Clock::now() - std::chrono::hours(25));
  const auto second = backupIfDue(folder.databaseFile());
  ASSERT_TRUE(second.has_value()) << "a day later";
  EXPECT_EQ(backupIfDue(folder.databaseFile()), std::nullopt);
  // The second copy is moments old and holds 0 papers. Two new ones make a backup due again
  // without any wait.
  addPapers(*database, 2);
  const auto third = backupIfDue(folder.databaseFile());
  ASSERT_TRUE(third.has_value()) << "the papers changed";
  // The list starts with the newest, so front() is the third copy.
  EXPECT_EQ(describeBackups(backups).front().papers, 2);
}

TEST(Backups, AfterAnImportWhenItsPapersAreNotInTheNewest) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  // The daily copy of the first start holds no paper; the first import is copied at once.
  ASSERT_TRUE(backupIfDue(folder.databaseFile()).has_value());
  // The newest copy holds 0 papers and the Library now 3, which is what makes the import's copy
  // due.
  addPapers(*database, 3);
  const auto imported = backupAfterImport(folder.databaseFile());
  ASSERT_TRUE(imported.has_value());
  EXPECT_THAT(imported->filename().string(), HasSubstr(kImportReason));
  EXPECT_EQ(backupAfterImport(folder.databaseFile()), std::nullopt) << "nothing new";
  // The Library now holds 4 papers and the copy 3, so the count alone would ask for another one;
  // the gap since the last import's copy holds it back.
  addPapers(*database, 1);
  EXPECT_EQ(backupAfterImport(folder.databaseFile()), std::nullopt) << "an import's copy minutes ago";
  // One minute past the gap, so the test does not hang on how the exact limit is treated.
  retime(*imported, Clock::now() - kImportBackupGap - std::chrono::minutes(1));
  const auto later = backupAfterImport(folder.databaseFile());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(describeBackups(backups).front().papers, 4);
}

TEST(Backups, TheOneToRestoreIsTheBestThatPassesItsCheck) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  const std::filesystem::path backups = backupFolder(folder.databaseFile());
  addPapers(*database, 2);
  // Moved back 50 hours, to another day than the next copy, so that the daily thinning does not
  // remove it when that one is written.
  const std::filesystem::path good =
      retime(*backupIfDue(folder.databaseFile()), Clock::now() - std::chrono::hours(50));
  addPapers(*database, 60);
  // Holds 62 papers against 2 in the good one and is a day newer. By count or by age it would be
  // chosen first, so only its failed check can rule it out.
  const std::filesystem::path bad =
      retime(*backupIfDue(folder.databaseFile()), Clock::now() - std::chrono::hours(26));
  // The newest of the three by its name, but its content is no database at all. It is written
  // last, after both calls to backupIfDue, so that it cannot influence whether they are due.
  const std::filesystem::path empty = backups / ("quorvel-" + stamp(Clock::now()) + "-daily.db");
  { std::ofstream(empty, std::ios::binary) << std::string(8192, 'Z'); }
  damageLastPage(bad);
  ASSERT_EQ(checkIntegrity(bad).verdict, Verdict::Damaged);
  // If the count failed here, the backup would drop out as unreadable and the test would no longer
  // reach the integrity check.
  ASSERT_EQ(countPapers(bad), 62) << "the damage is where counting the papers does not see it";

  // Passing no count stands for a Library that cannot be read, so the candidates are tried by
  // their papers: first 62, which fails its check, then 2.
  const std::optional<BackupInfo> chosen = backupToRestore(folder.databaseFile(), std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->file, good);
  EXPECT_EQ(chosen->papers, 2);
}

TEST(Restore, NeverReplacesASoundLibrary) {
  TempFolder folder;
  std::filesystem::path backup;
  {
    auto database = Database::open(folder.databaseFile());
    // Taken before the papers are added, so the backup holds 0 and the Library 5; a restore that
    // went ahead would show in the count.
    backup = *backupIfDue(folder.databaseFile());
    addPapers(*database, 5);
  }
  // Read after the block has closed the database, since closing can still move pages from the log
  // into the file.
  const std::string before = readBytes(folder.databaseFile());
  try {
    restoreBackupBeforeOpen(folder.databaseFile(), backup);
    FAIL() << "a sound Library was replaced";
  } catch (const BareError& error) {
    EXPECT_THAT(error.what(), HasSubstr("is sound; no backup was restored"));
  }
  EXPECT_EQ(readBytes(folder.databaseFile()), before);
  // A restore that began would have set the old file aside under a name with "damaged" in it.
  for (const auto& entry : std::filesystem::directory_iterator(folder.databaseFile().parent_path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("damaged")));
  }
  EXPECT_EQ(countPapers(folder.databaseFile()), 5);
}

TEST(Restore, ARestoreCutShortByAFullDiskLeavesTheDamagedFileWhereItWas) {
  TempFolder folder;
  // Only 4 MB, so that fill() can use up the space. The mount gives nothing without the needed
  // rights, and the test is then skipped, not failed.
  const auto disk = quorvel::testing::SmallDisk::mount(folder.path() / "disk", "4m");
  if (!disk) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::filesystem::path file = folder.path() / "disk" / "quorvel.db";
  std::filesystem::path backup;
  {
    auto database = Database::open(file);
    addPapers(*database, 3);
    backup = *backupIfDue(file);
  }
  // Replaces the database with bytes that are no database, since a sound one would be refused
  // before the disk matters. The temporary stream closes at the end of the statement, so the bytes
  // are written before the disk is filled.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(10000, 'Z');
  disk->fill();
  EXPECT_THROW(restoreBackupBeforeOpen(file, backup), std::exception);
  EXPECT_EQ(readBytes(file), std::string(10000, 'Z'));
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    // The final dot matters: "quorvel.db" itself does not match, while a partial copy or a file
    // set aside as "quorvel.db.something" does.
    EXPECT_FALSE(name.starts_with("quorvel.db.")) << name << " left behind";
  }
  // The same call then succeeds with the same backup, which shows that the failed attempt used up
  // neither of the two files.
  disk->freeSpace();
  ASSERT_TRUE(restoreBackupBeforeOpen(file, backup).has_value());
  EXPECT_EQ(countPapers(file), 3);
}

TEST(Restore, AfterRandomBytesOverPageOneTheBestBackupComesBackWithItsPapers) {
  TempFolder folder;
  {
    auto database = Database::open(folder.databaseFile());
    ASSERT_TRUE(backupIfDue(folder.databaseFile()).has_value());  // the first start's, no paper
    addPapers(*database, 11);
    ASSERT_TRUE(backupAfterImport(folder.databaseFile()).has_value());
  }
  {
    std::fstream out(folder.databaseFile(), std::ios::binary | std::ios::in | std::ios::out);
    // One page long, so it covers the database header as well as the root of the schema.
    std::string noise(4096, '\0');
    // A fixed start value gives the same bytes in each run, so a failure can be repeated.
    unsigned state = 12345;
    // Unsigned arithmetic wraps by definition, and the shift picks bits 16 to 23, which vary
    // better than the lowest ones. The first state is 3554416254, which gives 0xDC, where SQLite's
    // header has to begin with "S" (0x53).
    for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  ASSERT_EQ(checkIntegrity(folder.databaseFile()).verdict, Verdict::Damaged);
  // This is why no live count is passed below.
  ASSERT_EQ(countPapers(folder.databaseFile()), std::nullopt);
  const std::optional<BackupInfo> chosen = backupToRestore(folder.databaseFile(), std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->papers, 11);
  // The result is the place where the damaged file was put; without a value nothing was set aside.
  const auto aside = restoreBackupBeforeOpen(folder.databaseFile(), chosen->file);
  ASSERT_TRUE(aside.has_value());
  auto database = Database::open(folder.databaseFile());
  EXPECT_EQ(database->select("SELECT count(*) AS n FROM papers")[0]["n"], 11);
}

}  // namespace
}  // namespace quorvel::db
