// Malformed arguments, one table per kind, sent to quorvel-headless as a confused or hostile caller would:
// each call fails with its own sentence as an application error, and the Library is exactly as it was.
// Arguments at the edge of what is allowed are accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <thread>

#include "db/database.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
using quorvel::testing::HttpAnswer;
namespace fixtures = quorvel::testing::pdf;

// One row of a refusal table. Rows are brace-initialised by position, so reordering the fields
// would silently pair a command with the wrong text. The message is compared whole, not as a
// substring, so a changed comma in the Library's wording fails the row.
struct Refused {
  const char* name;
  const char* command;
  // Written as nested braces, which nlohmann::json turns into an object when the elements are all
  // pairs that start with a string: {{"limit", 0}} becomes {"limit": 0}. Braces around other
  // elements, such as {"paths", {file}}, give an array for the inner part.
  json args;
  std::string message;
};

// The tables a command could write to, each in row order.
const char* const kTables[] = {"papers",       "paper_files",     "paper_pages",   "paper_notes",
                               "tags",         "paper_tags",      "collections",   "collection_papers",
                               "app_settings", "watched_folders", "evidence_items"};

// Gives each test its own folder, its own shell process and a Library with one small paper.
// Commands go through the shell, while a second connection opened straight on the database file
// shows what they really stored, so a refusal is judged by the rows and not only by its answer.
class ArgumentChecksTest : public ::testing::Test {
 protected:
  // Fills the Library with a paper, a tag, a note and a collection, so that a refused command has
  // real rows it could damage and the tests have valid ids to mix with unknown ones. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    std::vector<std::string> pages{fixtures::textOps({"Calibrated trust in decision aids"})};
    const auto pdf = folder_ / "one-page.pdf";
    fixtures::writeFile(pdf, fixtures::simplePdf(pages));
    ASSERT_EQ(call("import_pdf_files", {{"paths", {pdf.string()}}})["imported"], 1);
    const json paper = call("list_library_papers").at(0);
    // The page tests rest on this count: with one page, 1 is the only valid number, and 0 and 2
    // are its nearest invalid neighbours.
    ASSERT_EQ(paper["pageCount"], 1);
    paperId_ = paper["id"];
    call("add_paper_tag", {{"paperId", paperId_}, {"tagName", "trust"}});
    call("add_paper_note", {{"paperId", paperId_}, {"content", "a note"}});
    call("create_collection", {{"name", "Reading"}});
    // The ids are read back from the lists. Taking the first entry is enough because the Library
    // started empty and holds just one paper, one tag, one note and one collection at this point.
    tagId_ = call("list_library_papers").at(0)["tags"].at(0)["id"];
    noteId_ = call("list_paper_notes", {{"paperId", paperId_}}).at(0)["id"];
    collectionId_ = call("list_collections").at(0)["id"];
    database_ = db::Database::open(db::databasePath(folder_ / "config"));
    // Shows that this connection reads the same Library the shell writes. Against some other,
    // empty file the before and after snapshots would agree whatever a command did.
    ASSERT_EQ(snapshot()["paper_pages"].size(), 1u);
    // Work the start queued in the background (a one-time mend, metadata) may still write: wait until two
    // looks a moment apart agree.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // At most 50 rounds of 200 ms, about ten seconds plus the time of the reads; after that the
      // test goes ahead. Without the wait, a late background write could fall between the two
      // snapshots of a case and be blamed on the refused command.
      const json before = snapshot();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (snapshot() == before) break;
    }
  }

  // For calls that must succeed. The status check does not stop the test, so after a failure the
  // error body is returned and a following at() may throw. Refusals go to shell_.call directly,
  // because there a status of 200 is the failure.
  json call(const std::string& command, const json& args = json::object()) {
    const HttpAnswer answer = shell_.call(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return answer.json();
  }

  // Reads the tables whole into one JSON object, so a single comparison notices an added, removed
  // or changed row. The order by rowid makes two reads of unchanged tables equal; a table declared
  // WITHOUT ROWID could therefore not be listed in kTables.
  json snapshot() {
    json tables;
    // A write to a table absent from kTables goes unnoticed, so a new table that these commands
    // can touch has to be added there. The names are joined into the SQL as text, which works
    // because they are constants of this file.
    for (const char* table : kTables) {
      tables[table] = database_->select(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    }
    return tables;
  }

  // Each case fails with its sentence as an application error and leaves every table as it was.
  void expectRefused(const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
      SCOPED_TRACE(c.name);
      // Taken anew for each case, so that a command which does write fails its own case and not
      // those after it.
      const json before = snapshot();
      const HttpAnswer answer = shell_.call(c.command, c.args);
      EXPECT_NE(answer.status, 200);
      const json body = answer.json();
      // Calling value() on something other than an object throws in nlohmann::json. A body of
      // another shape becomes null here instead, and the next check reports it together with the
      // start of the answer.
      const json error = body.is_object() ? body.value("error", json()) : json();
      // ASSERT returns from this function, so an answer without an error object ends the whole
      // table, while the EXPECT checks around it let the remaining cases run.
      ASSERT_TRUE(error.is_object()) << answer.body.substr(0, 300);
      EXPECT_EQ(error.value("message", ""), c.message);
      EXPECT_EQ(error.value("name", ""), "Error");
      EXPECT_EQ(snapshot(), before) << "the refused call wrote to the Library";
    }
  }

  // The order of these members matters: shell_ is built from a path inside folder_, so folder_
  // must come first. Destruction runs backwards, so the database connection closes before the
  // shell goes, and the folder goes last.
  fixtures::TempFolder folder_;
  HeadlessShell shell_{folder_ / "config", {"--memory-secrets"}};
  std::unique_ptr<db::Database> database_;
  std::string paperId_;
  std::string tagId_;
  std::string noteId_;
  std::string collectionId_;
};

// 9,223,372,036,854,775,808, one more than the largest signed 64-bit integer. JSON carries it as
// an unsigned number, but read as a signed one it would turn into the lowest negative value, so
// the checks must refuse it before such a conversion. The shifted 1 has to be 64 bits wide, since
// shifting a plain int by 63 is undefined.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

TEST_F(ArgumentChecksTest, PagesOutsideThePaperAreRefused) {
  const std::string noPage = "This page is not in the paper.";
  const std::string gone = "The paper is no longer in the local Library.";
  // Builds arguments that are valid except for what the case varies. The page is a json value so
  // that it can be negative, fractional or null, and an empty paper name stands for the fixture's
  // own paper.
  const auto store = [&](json page, const std::string& paper = "") {
    return json{{"paperId", paper.empty() ? paperId_ : paper},
                {"pageNumber", std::move(page)},
                {"text", "Text the reader captured from its page"}};
  };
  const auto read = [&](json page, const std::string& paper = "") {
    return json{{"paperId", paper.empty() ? paperId_ : paper}, {"pageNumber", std::move(page)}};
  };
  // Passing nullptr sends pageNumber as null; the key itself stays in the arguments. The unknown
  // papers are asked for page 1, a valid number, so that the paper's sentence is the one expected.
  // In the overlong text both paper and page are valid, leaving the length, one character over
  // 1,000,000, as the only ground for refusal.
  expectRefused({
      {"store page 0", "store_captured_page_text", store(0), noPage},
      {"store page 2 of a one-page paper", "store_captured_page_text", store(2), noPage},
      {"store page 99999", "store_captured_page_text", store(99999), noPage},
      {"store page -1", "store_captured_page_text", store(-1), noPage},
      {"store page 1.5", "store_captured_page_text", store(1.5), noPage},
      {"store without a page", "store_captured_page_text", store(nullptr), noPage},
      {"store page 2^63", "store_captured_page_text", store(kTwoTo63), noPage},
      {"store for an unknown paper", "store_captured_page_text", store(1, "no-such-paper"), gone},
      {"store a million and one characters", "store_captured_page_text",
       json{{"paperId", paperId_}, {"pageNumber", 1}, {"text", std::string(1'000'001, 'x')}},
       "Page text must be 1,000,000 characters or fewer."},
      {"read page 0", "read_page_text", read(0), noPage},
      {"read page 2 of a one-page paper", "read_page_text", read(2), noPage},
      {"read page 2^63", "read_page_text", read(kTwoTo63), noPage},
      {"read a page of an unknown paper", "read_page_text", read(1, "no-such-paper"), gone},
  });
}

TEST_F(ArgumentChecksTest, LimitsAndOffsetsOutsideTheirBoundsAreRefused) {
  const std::string limit = "The list limit must be between 1 and 100,000.";
  const std::string offset = "The list offset must be between 0 and 10,000,000.";
  const std::string search = "The search limit must be between 1 and 10,000.";
  // Most cases lie one step outside a range: 0 and 100,001 for a limit of 1 to 100,000, or 501 for
  // one of 1 to 500. The other arguments of a case are valid or left out, so the sentence must
  // name the value at fault. The ranges differ between commands, and so do their sentences.
  expectRefused({
      {"limit -1", "list_library_papers", {{"limit", -1}}, limit},
      {"limit 0", "list_library_papers", {{"limit", 0}}, limit},
      {"limit 100,001", "list_library_papers", {{"limit", 100'001}}, limit},
      {"limit 2^63", "list_library_papers", {{"limit", kTwoTo63}}, limit},
      {"offset -5", "list_library_papers", {{"limit", 10}, {"offset", -5}}, offset},
      {"offset 2^63", "list_library_papers", {{"offset", kTwoTo63}}, offset},
      {"search limit -1", "search_full_text", {{"query", "trust"}, {"limit", -1}}, search},
      {"search limit 10,001", "search_full_text", {{"query", "trust"}, {"limit", 10'001}}, search},
      {"search limit 2^63", "search_full_text", {{"query", "trust"}, {"limit", kTwoTo63}}, search},
      {"papers limit 0",
       "search_library_papers",
       {{"query", "trust"}, {"limit", 0}},
       "The paper limit must be between 1 and 500."},
      {"papers limit 501",
       "search_library_papers",
       {{"query", "trust"}, {"limit", 501}},
       "The paper limit must be between 1 and 500."},
      {"papers offset -1",
       "search_library_papers",
       {{"query", "trust"}, {"offset", -1}},
       "The paper offset must be between 0 and 10,000,000."},
      {"pages limit 0",
       "search_paper_pages",
       {{"query", "trust"}, {"paperId", paperId_}, {"limit", 0}},
       "The page limit must be between 1 and 500."},
      {"pages offset 2^63",
       "search_paper_pages",
       {{"query", "trust"}, {"paperId", paperId_}, {"offset", kTwoTo63}},
       "The page offset must be between 0 and 10,000,000."},
  });
}

TEST_F(ArgumentChecksTest, IdsThatNameNothingAreRefused) {
  const std::string gone = "The paper is no longer in the local Library.";
  const std::string nobody = "no-such-paper";
  // The lists that put the known paper before the unknown one check that such a change happens
  // wholly or not at all: applied one by one, the first paper would already be altered when the
  // second is refused, and the snapshots would differ. In the same way a tag created before the
  // paper is looked up would show as a new row in tags.
  expectRefused({
      {"reading status of an unknown paper",
       "set_reading_status",
       {{"paperId", nobody}, {"status", "read"}},
       gone},
      {"favourite of an unknown paper", "toggle_favorite", {{"paperId", nobody}}, gone},
      {"opening an unknown paper", "mark_paper_opened", {{"paperId", nobody}}, gone},
      {"removing an unknown paper", "remove_paper", {{"paperId", nobody}, {"deleteFile", false}}, gone},
      {"removing an unknown paper and its file",
       "remove_paper",
       {{"paperId", nobody}, {"deleteFile", true}},
       gone},
      {"a tag for an unknown paper (no tag is made)",
       "add_paper_tag",
       {{"paperId", nobody}, {"tagName", "orphan"}},
       gone},
      {"a tag off an unknown paper", "remove_paper_tag", {{"paperId", nobody}, {"tagId", tagId_}}, gone},
      {"an unknown tag off a paper",
       "remove_paper_tag",
       {{"paperId", paperId_}, {"tagId", "no-such-tag"}},
       "The tag is no longer in the Library."},
      {"a note for an unknown paper", "add_paper_note", {{"paperId", nobody}, {"content", "lost"}}, gone},
      {"deleting an unknown note",
       "delete_paper_note",
       {{"noteId", "no-such-note"}},
       "The note is no longer in the Library."},
      {"an unknown paper into a collection",
       "set_collection_membership",
       {{"paperId", nobody}, {"collectionId", collectionId_}, {"member", true}},
       gone},
      {"a paper into an unknown collection",
       "set_collection_membership",
       {{"paperId", paperId_}, {"collectionId", "no-such-collection"}, {"member", true}},
       "The collection is no longer in the Library."},
      {"a paper out of an unknown collection",
       "set_collection_membership",
       {{"paperId", paperId_}, {"collectionId", "no-such-collection"}, {"member", false}},
       "The collection is no longer in the Library."},
      {"a bulk change naming an unknown paper among known ones",
       "bulk_update_papers",
       {{"paperIds", json::array({paperId_, nobody})},
        {"action", "add_to_collection"},
        {"value", collectionId_}},
       gone},
      {"a bulk change into an unknown collection",
       "bulk_update_papers",
       {{"paperIds", json::array({paperId_})},
        {"action", "add_to_collection"},
        {"value", "no-such-collection"}},
       "The collection is no longer in the Library."},
      {"removing papers, one of them unknown",
       "remove_papers",
       {{"paperIds", json::array({paperId_, nobody})}, {"deleteFiles", false}},
       gone},
      {"undoing a change that was never made",
       "undo_library_change",
       {{"undoToken", "no-such-change"}},
       "This change can no longer be undone."},
      {"renaming an unknown saved search",
       "rename_saved_search",
       {{"savedSearchId", "no-such-search"}, {"name", "Renamed"}},
       "The saved search is no longer in the Library."},
      {"deleting an unknown saved search",
       "delete_saved_search",
       {{"savedSearchId", "no-such-search"}},
       "The saved search is no longer in the Library."},
  });
}

TEST_F(ArgumentChecksTest, ValuesOfTheWrongSizeTypeOrRangeAreRefused) {
  // Wrong types and values out of range share one sentence for each setting. The 15 MB note must
  // get the same answer as the one of 100,001 characters, so the request has to reach the
  // Library's own check. The value of 1024 * 1024 letters is over the limit through its JSON form:
  // the two quotes make it 1,048,578 bytes against 1,048,576. The empty paper list is spelled
  // json::array() because empty braces would not produce an array.
  expectRefused({
      {"a note of 15 MB",
       "add_paper_note",
       {{"paperId", paperId_}, {"content", std::string(15'000'000, 'n')}},
       "Note must be 100,000 characters or fewer."},
      {"a note of 100,001 characters",
       "add_paper_note",
       {{"paperId", paperId_}, {"content", std::string(100'001, 'n')}},
       "Note must be 100,000 characters or fewer."},
      {"a reading status outside the three",
       "set_reading_status",
       {{"paperId", paperId_}, {"status", "done"}},
       "The reading status must be to_read, reading or read."},
      {"a collection of another kind",
       "create_collection",
       {{"name", "Shelf"}, {"kind", "shelf"}},
       "A collection's kind must be collection or folder."},
      {"watch_settle_ms as a word",
       "write_setting",
       {{"key", "watch_settle_ms"}, {"value", "fast"}},
       "watch_settle_ms must be a whole number from 0 to 3,600,000."},
      {"watch_settle_ms as a fraction",
       "write_setting",
       {{"key", "watch_settle_ms"}, {"value", 2.5}},
       "watch_settle_ms must be a whole number from 0 to 3,600,000."},
      {"watch_max_watches below zero",
       "write_setting",
       {{"key", "watch_max_watches"}, {"value", -1}},
       "watch_max_watches must be a whole number from 0 to 1,048,576."},
      {"watch_max_watches 2^63",
       "write_setting",
       {{"key", "watch_max_watches"}, {"value", kTwoTo63}},
       "watch_max_watches must be a whole number from 0 to 1,048,576."},
      {"watch_poll_ms of 10 ms",
       "write_setting",
       {{"key", "watch_poll_ms"}, {"value", 10}},
       "watch_poll_ms must be a whole number from 1,000 to 86,400,000."},
      {"watch_poll_ms as null",
       "write_setting",
       {{"key", "watch_poll_ms"}, {"value", nullptr}},
       "watch_poll_ms must be a whole number from 1,000 to 86,400,000."},
      {"a language the interface lacks",
       "write_setting",
       {{"key", "ui_language"}, {"value", "fr"}},
       "ui_language must be one of en, zh-Hans or zh-Hant."},
      {"a language in other letter case",
       "write_setting",
       {{"key", "ui_language"}, {"value", "ZH-HANS"}},
       "ui_language must be one of en, zh-Hans or zh-Hant."},
      {"an input language as a number",
       "write_setting",
       {{"key", "ai_input_language"}, {"value", 3}},
       "ai_input_language must be one of auto, en, zh-Hans, zh-Hant or original."},
      {"an output language the analysis lacks",
       "write_setting",
       {{"key", "ai_output_language"}, {"value", "original"}},
       "ai_output_language must be one of en, zh-Hans or zh-Hant."},
      {"a recognition model named twice",
       "write_setting",
       {{"key", "ocr_languages"}, {"value", "eng+eng"}},
       "ocr_languages must be eng, chi_sim or chi_tra joined by +, each at most once."},
      {"a setting without a name",
       "write_setting",
       {{"key", ""}, {"value", 1}},
       "A setting's name must be 1 to 128 bytes long."},
      {"a setting of more than 1 MiB",
       "write_setting",
       {{"key", "anything"}, {"value", std::string(1024 * 1024, 'v')}},
       "A setting's value must be 1 MiB or less."},
      {"a bulk action the Library lacks",
       "bulk_update_papers",
       {{"paperIds", json::array({paperId_})}, {"action", "delete_everything"}, {"value", ""}},
       "Unknown bulk action."},
      {"a bulk change over no papers",
       "bulk_update_papers",
       {{"paperIds", json::array()}, {"action", "set_favorite"}, {"value", "true"}},
       "Choose at least one paper."},
      {"a saved search filtering by a status the Library lacks",
       "create_saved_search",
       {{"name", "Done"}, {"query", ""}, {"filters", {{"status", "done"}}}},
       "The saved search's filters are not valid."},
      {"a saved search named with 81 characters",
       "create_saved_search",
       {{"name", std::string(81, 's')}, {"query", ""}, {"filters", json::object()}},
       "Saved search name must be 80 characters or fewer."},
  });
}

TEST_F(ArgumentChecksTest, OnlyRealFoldersCanBeWatched) {
  const std::string system = "System folders such as /proc, /sys and /dev cannot be watched.";
  const auto link = folder_ / "looks-like-a-folder";
  // The link itself lies in the test's ordinary folder, so a check of the path's first letters
  // would let it through. It is refused only if the link is followed to its target before the
  // decision.
  std::filesystem::create_directory_symlink("/proc/self", link);
  std::vector<Refused> cases{
      {"/proc/self/fd", "add_watched_folder", {{"path", "/proc/self/fd"}}, system},
      {"/proc", "add_watched_folder", {{"path", "/proc/"}}, system},
      {"/sys/kernel", "add_watched_folder", {{"path", "/sys/kernel"}}, system},
      {"/dev", "add_watched_folder", {{"path", "/dev"}}, system},
      {"a link to /proc/self", "add_watched_folder", {{"path", link.string()}}, system},
  };
  // This folder does not exist on every system, and the sentence expected here is the one for
  // system folders, so the case is added only where the folder is present.
  if (std::filesystem::is_directory("/dev/shm")) {
    cases.push_back({"/dev/shm", "add_watched_folder", {{"path", "/dev/shm"}}, system});
  }
  expectRefused(cases);
}

// What lies just inside each bound is accepted.
TEST_F(ArgumentChecksTest, ArgumentsAtTheirBoundsAreAccepted) {
  // The cases run in this order on one Library and build on each other. The first remove_paper_tag
  // takes off the tag that SetUp added, and the second meets a paper without it, yet both must
  // succeed. Removing from a collection the paper is not in is likewise no error, whereas an
  // unknown tag or collection is refused in the tests above.
  const struct {
    const char* name;
    const char* command;
    json args;
  } kAccepted[] = {
      {"the last page",
       "store_captured_page_text",
       {{"paperId", paperId_}, {"pageNumber", 1}, {"text", "Text the reader captured from its page"}}},
      {"page 1.0", "read_page_text", {{"paperId", paperId_}, {"pageNumber", 1.0}}},
      {"the largest list", "list_library_papers", {{"limit", 100'000}, {"offset", 10'000'000}}},
      {"the largest search", "search_full_text", {{"query", "trust"}, {"limit", 10'000}}},
      {"the most papers",
       "search_library_papers",
       {{"query", "trust"}, {"limit", 500}, {"offset", 10'000'000}}},
      {"the most pages", "search_paper_pages", {{"query", "trust"}, {"paperId", paperId_}, {"limit", 500}}},
      // 50,000 characters outside the Basic Multilingual Plane are 100,000 UTF-16 code units.
      {"a note of 100,000 code units",
       "add_paper_note",
       {{"paperId", paperId_},
        {"content",
         [] {
           std::string note;
           // The character takes four bytes in UTF-8 and two code units in UTF-16, so the note has
           // 200,000 bytes and 100,000 units. A limit that counted bytes would refuse it. It is
           // appended in a loop because the repeating constructor of std::string takes a single
           // char.
           for (int i = 0; i < 50'000; ++i) note += "\U0001F4DA";
           return note;
         }()}}},
      {"a tag the paper does not carry", "remove_paper_tag", {{"paperId", paperId_}, {"tagId", tagId_}}},
      {"the same tag again", "remove_paper_tag", {{"paperId", paperId_}, {"tagId", tagId_}}},
      {"a paper out of a collection it is not in",
       "set_collection_membership",
       {{"paperId", paperId_}, {"collectionId", collectionId_}, {"member", false}}},
      {"the shortest settle time", "write_setting", {{"key", "watch_settle_ms"}, {"value", 0}}},
      {"the longest poll", "write_setting", {{"key", "watch_poll_ms"}, {"value", 86'400'000}}},
      {"a whole number written with a point",
       "write_setting",
       {{"key", "watch_max_watches"}, {"value", 7.0}}},
      {"a setting of another program part", "write_setting", {{"key", "anything"}, {"value", {1, "two"}}}},
      {"a real folder", "add_watched_folder", {{"path", (folder_ / "papers").string()}}},
  };
  // The table above holds this folder only as a path, so it is enough to create it before the loop
  // sends the first command.
  std::filesystem::create_directory(folder_ / "papers");
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = shell_.call(c.command, c.args);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
  }
  // The value was sent as 7.0, which JSON would write back as "7.0". The stored text must be "7",
  // so the setting is turned into a whole number before it is saved, not merely accepted.
  EXPECT_EQ(database_->select("SELECT value_json FROM app_settings WHERE key = 'watch_max_watches'")
                .at(0)["value_json"],
            "7");
  // The note from SetUp and the one of 100,000 code units: the long note was really stored, not
  // just answered with 200.
  EXPECT_EQ(call("list_paper_notes", {{"paperId", paperId_}}).size(), 2u);
}

}  // namespace
}  // namespace quorvel::library
