// Bulk changes over many papers and their undo, removals with their PDFs going to the desktop's Trash and
// coming back, and saved searches with live counts. The Trash is the one under XDG_DATA_HOME, which the
// test run points into the build folder.
#include "app/library/library_changes.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/library/file_upkeep.h"
#include "app/library/import_pipeline.h"
#include "app/library/organisation.h"
#include "app/library/saved_searches.h"
#include "pdf/file_access.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using testing::LibraryTest;
using testing::outcome;
namespace fs = std::filesystem;

// Reads the whole stream buffer in one go. A file that cannot be opened gives an empty string
// instead of an error, so a missing .trashinfo shows up as a failed text search in the test that
// calls this.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a Library of twenty papers in which papers 0 to 4 already carry one piece of organisation
// apiece. A bulk action over the whole list therefore meets papers that need no change, which is
// what makes the expected numbers differ from 20.
class LibraryChangesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    for (int i = 0; i < 20; ++i) {
      const std::string id =
          insertPaper("Paper " + std::to_string(i), (folder() / ("p" + std::to_string(i))).string(),
                      "digest" + std::to_string(i));
      // Odd papers also hold "organizational", so a search for that word matches ten of the
      // twenty; the saved-search counts and the index checks rest on this split.
      insertPage(id, 1, "page text of paper " + std::to_string(i) + (i % 2 ? " organizational" : ""));
      ids_.push_back(id);
    }
    methods_ = createCollection(db(), "Methods");
    // Papers 0 and 1 are in the collection, paper 2 has the tag, paper 3 is read and paper 4 is a
    // favourite. Changing one of these lines shifts the expected counts in the tests below.
    setCollectionMembership(db(), ids_[0], methods_, true);
    setCollectionMembership(db(), ids_[1], methods_, true);
    addPaperTag(db(), ids_[2], "ml");
    setReadingStatus(db(), ids_[3], "read");
    toggleFavorite(db(), ids_[4]);
  }

  // Everything a bulk change may touch, in a fixed order, so two states compare whole.
  json organisation() {
    // The times added_at and updated_at are part of the state, so an undo that restored the values
    // but stamped the rows anew would not compare equal.
    return {db().select("SELECT collection_id, paper_id, added_at FROM collection_papers ORDER BY 1, 2"),
            db().select("SELECT id, name FROM tags ORDER BY id"),
            db().select("SELECT paper_id, tag_id FROM paper_tags ORDER BY 1, 2"),
            db().select("SELECT id, reading_status, favorite, updated_at FROM papers ORDER BY id")};
  }

  // Paper ids in order of insertion, so ids_[n] is the paper titled "Paper n".
  std::vector<std::string> ids_;
  std::string methods_;
};

// Each action over all twenty papers, then its undo: the change is one operation that counts what it
// changed, and the undo brings back exactly the state before (links, tags, values and times of change).
TEST_F(LibraryChangesTest, EachBulkActionChangesEveryPaperAndItsUndoRestoresTheStateBefore) {
  struct Case {
    const char* name;
    const char* action;
    std::string value;
    // Papers the action really alters, not papers chosen. Adding all twenty to Methods gives 18,
    // since papers 0 and 1 are already in it; clearing the favourite mark gives 1, since only
    // paper 4 has it.
    std::int64_t changed;
    // The collection or tag name as stored, not as typed: "ML" resolves to the existing "ml", and
    // "  survey  " loses its outer spaces. Statuses and favourite marks report an empty name.
    std::string expectedName;
    // For the removal the query subtracts the remaining links from 20, so an emptied collection
    // also reads as 20 and one check serves every case.
    std::string countAfter;  // a query whose count is 20 once the action has applied
  };
  const Case cases[] = {
      {"add to a collection", "add_to_collection", methods_, 18, "Methods",
       "SELECT COUNT(*) FROM collection_papers WHERE collection_id = '" + methods_ + "'"},
      {"remove from a collection", "remove_from_collection", methods_, 2, "Methods",
       "SELECT 20 - COUNT(*) FROM collection_papers"},
      {"an existing tag in other letter case", "add_tag", "ML", 19, "ml",
       "SELECT COUNT(*) FROM paper_tags pt JOIN tags t ON t.id = pt.tag_id WHERE t.name = 'ml'"},
      {"a new tag", "add_tag", "  survey  ", 20, "survey",
       "SELECT COUNT(*) FROM paper_tags pt JOIN tags t ON t.id = pt.tag_id WHERE t.name = 'survey'"},
      {"reading status", "set_reading_status", "read", 19, "",
       "SELECT COUNT(*) FROM papers WHERE reading_status = 'read'"},
      {"favourite", "set_favorite", "true", 19, "", "SELECT COUNT(*) FROM papers WHERE favorite = 1"},
      {"not favourite", "set_favorite", "false", 1, "", "SELECT COUNT(*) FROM papers WHERE favorite = 0"},
  };
  // The cases share one database, so each one starts from the state its predecessor's undo
  // restored. Removing from Methods changes 2 papers only because the 18 links added by the case
  // before are gone again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json before = organisation();
    BulkChange change;
    // An assertion that ends the test, because the checks below need the result and its undo
    // token.
    ASSERT_EQ(outcome([&] { change = changePapers(db(), ids_, bulkActionFrom(c.action, c.value)); }), "ok");
    EXPECT_EQ(change.papers, 20);
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_EQ(change.name, c.expectedName);
    EXPECT_EQ(count(c.countAfter), 20);
    // Shows that the action did alter the compared state; otherwise the equality after the undo
    // would prove nothing.
    EXPECT_NE(organisation(), before);

    const UndoneChange undone = undoLibraryChange(db(), change.undoToken);
    EXPECT_EQ(undone.action, c.action);
    // The undo counts the papers that had changed, so adding to the collection reports 18 here
    // although 20 were chosen.
    EXPECT_EQ(undone.papers, c.changed);
    EXPECT_EQ(organisation(), before);
    // A token works once: using it a second time is refused with a message instead of applying the
    // old state again.
    EXPECT_EQ(outcome([&] { undoLibraryChange(db(), change.undoToken); }),
              "This change can no longer be undone.");
  }
}

// A refusal is decided before anything is written, whichever paper of the list it concerns.
TEST_F(LibraryChangesTest, ARefusedBulkActionWritesNothing) {
  std::vector<std::string> withUnknown = ids_;
  // The unknown id sits at index 10, behind ten valid papers. If papers were written before the
  // whole list had been checked, those ten would show up as changed in the comparison below.
  withUnknown.insert(withUnknown.begin() + 10, "gone");
  struct Case {
    const char* name;
    std::vector<std::string> paperIds;
    const char* action;
    std::string value;
    const char* result;
  };
  // The limits are tested just past their edge: a tag of 41 characters against a maximum of 40,
  // and a tag of two spaces, which counts as empty.
  const Case cases[] = {
      {"an unknown paper among them", withUnknown, "add_to_collection", methods_,
       "The paper is no longer in the local Library."},
      {"an unknown paper, for a tag", withUnknown, "add_tag", "new",
       "The paper is no longer in the local Library."},
      {"an unknown collection", ids_, "add_to_collection", "nope",
       "The collection is no longer in the Library."},
      {"no papers", {}, "set_favorite", "true", "Choose at least one paper."},
      {"an empty tag", ids_, "add_tag", "  ", "Tag name cannot be empty."},
      {"a tag too long", ids_, "add_tag", std::string(41, 'x'), "Tag name must be 40 characters or fewer."},
      {"an unknown status", ids_, "set_reading_status", "done",
       "The reading status must be to_read, reading or read."},
      {"a favourite that is no mark", ids_, "set_favorite", "yes",
       "The favourite mark must be true or false."},
      {"an unknown action", ids_, "delete_everything", "", "Unknown bulk action."},
  };
  const json before = organisation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing the action and applying it both happen inside the lambda, so a refusal from either
    // step is caught and compared in the same way.
    EXPECT_EQ(outcome([&] { changePapers(db(), c.paperIds, bulkActionFrom(c.action, c.value)); }), c.result);
    EXPECT_EQ(organisation(), before);
  }
  // A refused action must not leave an undo record either, as there would be nothing for it to
  // take back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM library_undo"), 0);
}

// Removed papers come back with their pages in the index, notes, tags, collection links and cards.
TEST_F(LibraryChangesTest, UndoOfARemovalBringsBackThePapersAndWhatBelongsToThem) {
  addPaperNote(db(), ids_[1], "a note on the method");
  db().execute("INSERT INTO research_cards (id, paper_id) VALUES ('card', $1)", {ids_[1]});
  // The evidence refers to both the paper and the card, so the undo has to bring back rows that
  // depend on other restored rows.
  db().execute(
      "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim) VALUES ('ev', $1, "
      "'card', "
      "'method', 'a claim')",
      {ids_[1]});
  // The three papers cover different links: 0 and 1 are in Methods, 1 also has the note, card,
  // evidence and an "organizational" page, and 2 has the tag.
  const std::vector<std::string> removed{ids_[0], ids_[1], ids_[2]};
  const auto everything = [&] {
    json state = organisation();
    // Whole rows are selected, so a column lost on the way through the undo record makes the
    // comparison fail.
    for (const char* table : {"paper_files", "paper_notes", "research_cards", "evidence_items"}) {
      state.push_back(db().select(std::string("SELECT * FROM ") + table + " ORDER BY id"));
    }
    state.push_back(db().select("SELECT paper_id, page_number, text_content FROM paper_pages ORDER BY 1, 2"));
    return state;
  };
  const json before = everything();
  // The search result is kept apart from the tables because page rows could be restored while the
  // search index still lacked them.
  const auto foundBefore = pagesFound("organizational");

  const PapersRemoval removal = removePapers(db(), removed, FileDisposal::Keep);
  EXPECT_EQ(removal.removed, 3);
  EXPECT_TRUE(removal.files.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 17);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_items"), 0);
  // Paper 1 is the removed one whose page holds the word, so the result must lose it.
  EXPECT_NE(pagesFound("organizational"), foundBefore);

  const UndoneChange undone = undoLibraryChange(db(), removal.undoToken);
  EXPECT_EQ(undone.papers, 3);
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(pagesFound("organizational"), foundBefore);
}

TEST_F(LibraryChangesTest, ARemovalIsRefusedWholeForAPaperInAProject) {
  db().execute("INSERT INTO projects (id, title) VALUES ('project', 'P')");
  // Only paper 5 is in the project. Papers 0 to 4 come before it in the list, so the count of 20
  // below shows that they were not removed ahead of the refusal.
  db().execute("INSERT INTO project_papers (project_id, paper_id) VALUES ('project', $1)", {ids_[5]});
  EXPECT_EQ(outcome([&] { removePapers(db(), ids_, FileDisposal::Keep); }),
            "Remove this paper from its Projects before removing it from the Library.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 20);
}

// An undo refuses, and changes nothing, when a row it would put back clashes with one written since.
TEST_F(LibraryChangesTest, UndoAfterTheSameFileCameBackIsRefused) {
  // The path is read while the paper still exists, so that the later import can claim the same
  // path and, with "digest0", the same digest.
  const std::string path =
      db().select("SELECT path FROM paper_files WHERE paper_id = $1", {ids_[0]})[0]["path"];
  const PapersRemoval removal = removePapers(db(), {ids_[0]}, FileDisposal::Keep);
  insertPaper("Imported again", path, "digest0");
  EXPECT_EQ(outcome([&] { undoLibraryChange(db(), removal.undoToken); }),
            "The Library has changed since; this change can no longer be undone.");
  // Nineteen papers were left after the removal and the new import makes twenty. The next check
  // tells this apart from an undo that went through in part.
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {ids_[0]}), 0);
}

// Works with real PDF files brought in through the import pipeline, because these tests follow the
// bytes on disk as well as the rows.
class TrashTest : public LibraryTest {
 protected:
  // Writes a one-page PDF, imports it and returns the id of the paper recorded for exactly that
  // path. The given text becomes searchable page text, which the undo test relies on.
  std::string importAt(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    quorvel::testing::pdf::writeFile(
        path,
        quorvel::testing::pdf::simplePdf({quorvel::testing::pdf::textOps({text + " with enough words"})}));
    EXPECT_EQ(importPdfFiles(db(), {path.string()}).imported, 1);
    return scalar("SELECT paper_id FROM paper_files WHERE path = $1", {path.string()});
  }

  static fs::path trashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A null pointer must not reach the path constructor, hence the empty fallback.
    return fs::path(data ? data : "") / "Trash";
  }
};

// "Delete PDF" puts the verified file in the Trash with a .trashinfo naming where it was; the undo puts the
// paper and the file back and the Trash forgets it.
TEST_F(TrashTest, ADeletedPdfGoesToTheTrashAndTheUndoBringsItBack) {
  // Without this variable the desktop's rules place the Trash in the user's home folder, so the
  // test stops before it moves anything.
  ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr) << "the tests must run with a Trash of their own";
  // The PDF gets a folder to itself so that the folder can be checked for emptiness after the
  // removal, and a space in its name so that the escaping in the .trashinfo is exercised.
  const fs::path path = folder() / "papers" / "Smith 2020.pdf";
  const std::string paper = importAt(path, "trash me");
  const std::string bytes = quorvel::testing::pdf::readFile(path);
  EXPECT_EQ(trashSupport(db(), {paper}), (std::vector<std::pair<std::string, bool>>{{paper, true}}));

  const PaperRemoval removal = removePaper(db(), paper, true);
  EXPECT_TRUE(removal.fileDeleted);
  EXPECT_TRUE(removal.fileTrashed);
  EXPECT_EQ(removal.fileError, std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(path.parent_path())) << "no holding folder is left beside the file";

  // The undo record tells where the file went. The name inside the Trash is read from it rather
  // than assumed, and the .trashinfo must be named after that same file.
  const json record =
      json::parse(scalar("SELECT record_json FROM library_undo WHERE token = $1", {removal.undoToken})
                      .get<std::string>());
  ASSERT_EQ(record["files"].size(), 1u);
  const fs::path trashed = record["files"][0]["trashedPath"].get<std::string>();
  const fs::path info = record["files"][0]["infoPath"].get<std::string>();
  EXPECT_EQ(trashed.parent_path(), trashFolder() / "files");
  EXPECT_EQ(info, trashFolder() / "info" / (trashed.filename().string() + ".trashinfo"));
  EXPECT_EQ(quorvel::testing::pdf::readFile(trashed), bytes);
  const std::string infoText = readText(info);
  EXPECT_NE(infoText.find("[Trash Info]"), std::string::npos);
  // Where the file managers' Restore puts it: the paper's own path, the space escaped.
  std::string escapedPath = path.string();
  // The ten characters "Smith 2020" become "Smith%202020": the space turns into %20 and the year
  // follows directly.
  escapedPath.replace(escapedPath.find("Smith 2020"), 10, "Smith%202020");
  // The newline in the searched text makes sure the path ends there, with nothing added after the
  // name.
  EXPECT_NE(infoText.find("Path=" + escapedPath + "\n"), std::string::npos) << infoText;

  const UndoneChange undone = undoLibraryChange(db(), removal.undoToken);
  EXPECT_EQ(undone.filesRestored, 1);
  EXPECT_TRUE(undone.fileErrors.empty());
  EXPECT_EQ(quorvel::testing::pdf::readFile(path), bytes);
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_FALSE(fs::exists(info));
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {paper}), 1);
  // The word comes from the PDF's own text, so finding page 1 again shows that the restored paper
  // is back in the index too.
  EXPECT_EQ(pagesFound("trash"), std::vector<std::string>{"Smith 2020#1"});
}

// Undo never replaces a file that took the PDF's name meanwhile, nor puts back a file edited in the Trash;
// the papers come back all the same, their file recorded as missing.
TEST_F(TrashTest, UndoLeavesInTheTrashAFileItCannotPutBackSafely) {
  const fs::path path = folder() / "taken.pdf";
  const std::string paper = importAt(path, "name taken");
  const PaperRemoval removal = removePaper(db(), paper, true);
  ASSERT_TRUE(removal.fileTrashed);
  // The removal has freed the name, and a different file takes it before the undo runs.
  quorvel::testing::pdf::writeFile(path, "another file now");
  const UndoneChange undone = undoLibraryChange(db(), removal.undoToken);
  // The clash is reported in the result and does not make the undo fail: the file count stays 0
  // while the paper's row returns.
  EXPECT_EQ(undone.filesRestored, 0);
  EXPECT_EQ(undone.fileErrors,
            std::vector<std::string>{"Another file now has the PDF's name; the PDF stays in the Trash."});
  EXPECT_EQ(quorvel::testing::pdf::readFile(path), "another file now");
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {paper}), 1);
}

// Where the file system has no Trash (a system mount such as /dev/shm), the core says so beforehand; a
// removal then keeps the file unless the researcher agreed to delete it for good.
TEST_F(TrashTest, WithoutATrashTheFileIsKeptUnlessPermanentDeletionWasAgreed) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path shm = fs::path("/dev/shm") / ("quorvel-trash-test-" + std::to_string(::getpid()));
  if (!fs::is_directory("/dev/shm") || pdf::canTrashLocalPdf("/dev/shm"))
    GTEST_SKIP() << "no Trash-less mount";
  fs::create_directories(shm);
  // This folder is created directly under /dev/shm, so it is removed by a destructor, which also
  // runs when the test returns early.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { fs::remove_all(folder); }
  } cleanup{shm};
  const std::string kept = importAt(shm / "kept.pdf", "kept for lack of a trash");
  const std::string gone = importAt(shm / "gone.pdf", "gone for good");
  EXPECT_EQ(trashSupport(db(), {kept}), (std::vector<std::pair<std::string, bool>>{{kept, false}}));

  // No agreement to permanent deletion is passed, so the missing Trash leads to an error message
  // and the file stays.
  const PaperRemoval refused = removePaper(db(), kept, true);
  EXPECT_FALSE(refused.fileDeleted);
  EXPECT_EQ(refused.fileError, "This file system has no Trash; the PDF was not deleted.");
  EXPECT_TRUE(fs::exists(shm / "kept.pdf"));

  // The fourth argument is the agreement to delete for good. The file then counts as deleted but
  // not as trashed, and no error is reported.
  const PaperRemoval agreed = removePaper(db(), gone, true, true);
  EXPECT_TRUE(agreed.fileDeleted);
  EXPECT_FALSE(agreed.fileTrashed);
  EXPECT_EQ(agreed.fileError, std::nullopt);
  EXPECT_FALSE(fs::exists(shm / "gone.pdf"));
  // Nothing to put back from a Trash: the paper returns, its file missing.
  EXPECT_EQ(undoLibraryChange(db(), agreed.undoToken).filesRestored, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {gone}), 1);
}

// Inherits the twenty prepared papers, so the expected counts below follow from that setup.
class SavedSearchTest : public LibraryChangesTest {};

// A saved search counts the papers its query finds that pass its filters, and the count follows the Library.
TEST_F(SavedSearchTest, CountsFollowTheQueryTheFiltersAndTheLibrary) {
  const std::string tagged = ids_[7];  // paper 7 holds "organizational"
  addPaperTag(db(), tagged, "keep");
  // The filter takes tag ids, not names, so the id of the new tag is looked up first.
  const std::string keepTag = scalar("SELECT id FROM tags WHERE name = 'keep'");
  struct Case {
    const char* name;
    std::string query;
    json filters;
    std::int64_t count;
  };
  // Query and filters must both hold. Methods has papers 0 and 1, but only paper 1 contains
  // "organizational", so that case gives 1; an empty query leaves the filters alone to decide.
  const Case cases[] = {
      {"every paper", "", json::object(), 20},
      {"a query", "organizational", json::object(), 10},
      {"a query and a collection", "organizational", {{"collectionId", methods_}}, 1},
      {"a query and a tag", "organizational", {{"tagIds", {keepTag}}}, 1},
      {"favourites", "", {{"favoritesOnly", true}}, 1},
      {"a status", "", {{"status", "read"}}, 1},
      {"a query nothing holds", "zebra", json::object(), 0},
  };
  for (const auto& c : cases) createSavedSearch(db(), c.name, c.query, searchFiltersFrom(c.filters));
  // Lists the searches anew on every call, with a fresh executor, so the second call sees the
  // paper added in between.
  const auto countsNow = [&] {
    std::map<std::string, std::int64_t> counts;
    db::SearchExecutor searches(db(), "");
    for (const auto& saved : listSavedSearches(db(), searches)) counts[saved.name] = saved.paperCount;
    return counts;
  };
  auto counts = countsNow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counts[c.name], c.count);
  }
  // The new paper matches the query but has no tag: the total goes from 20 to 21 and the query
  // from 10 to 11, while the search with the tag stays at 1.
  const std::string added = insertPaper("Paper new", (folder() / "new").string(), "digest-new");
  insertPage(added, 1, "an organizational study");
  counts = countsNow();
  EXPECT_EQ(counts["every paper"], 21);
  EXPECT_EQ(counts["a query"], 11);
  EXPECT_EQ(counts["a query and a tag"], 1);
}

TEST_F(SavedSearchTest, NamesAreCheckedAndSearchesRenamedAndDeleted) {
  const std::string id = createSavedSearch(db(), "Methods papers", "method", {});
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* result;
  };
  // The order matters. The duplicate name needs the first search to exist still, the rename and
  // the delete act on that same search, and the last case needs it gone.
  const Case cases[] = {
      {"the same name in other case", [&] { createSavedSearch(db(), "methods PAPERS", "", {}); },
       "A saved search with this name already exists."},
      {"an empty name", [&] { createSavedSearch(db(), " ", "", {}); }, "Saved search name cannot be empty."},
      {"a long name", [&] { renameSavedSearch(db(), id, std::string(81, 'n')); },
       "Saved search name must be 80 characters or fewer."},
      {"bad filters",
       [&] {
         searchFiltersFrom({{"status", "finished"}});
       },
       "The saved search's filters are not valid."},
      {"filters of the wrong kind",
       [&] {
         searchFiltersFrom({{"tagIds", "one"}});
       },
       "The saved search's filters are not valid."},
      {"a rename", [&] { renameSavedSearch(db(), id, "Method papers"); }, "ok"},
      {"a delete", [&] { deleteSavedSearch(db(), id); }, "ok"},
      {"a rename of a deleted one", [&] { renameSavedSearch(db(), id, "x"); },
       "The saved search is no longer in the Library."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.run), c.result);
  }
}

TEST_F(SavedSearchTest, TagCountsFollowBulkTagging) {
  // Paper 2 already has "ml" and now gets a second tag, so it counts under both.
  changePapers(db(), {ids_[0], ids_[1], ids_[2]}, bulkActionFrom("add_tag", "Survey"));
  std::vector<std::string> listed;
  for (const auto& tag : listTagCounts(db()))
    listed.push_back(tag.name + "=" + std::to_string(tag.paperCount));
  // The tag keeps the capital it was typed with. Plain byte order would put "Survey" before "ml",
  // so the expected list is not sorted that way.
  EXPECT_EQ(listed, (std::vector<std::string>{"ml=1", "Survey=3"}));
}

}  // namespace
}  // namespace quorvel::library
