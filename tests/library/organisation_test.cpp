// Collections, tags, notes, favourites and reading status: name limits in UTF-16 code units, case-folded
// uniqueness, idempotent links, tag reuse, and checks that run before any statement.
#include "app/library/organisation.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/library/library_queries.h"
#include "common/errors.h"
#include "db/storage_errors.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
using testing::outcome;

// Joins the unit to itself the given number of times, so a name's length in UTF-16 code units is
// the unit's own count times that number. The emoji used below take two code units each, so 40 of
// them make exactly 80.
std::string repeated(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

class OrganisationTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because insertPaper works on the fixture it prepares.
    LibraryTest::SetUp();
    paper_ = insertPaper("Paper", "/x/p.pdf", "a");
  }
  // Id of the one paper each test starts with. GoogleTest builds a new fixture object for each
  // test, so links and notes made in one test do not reach the next.
  std::string paper_;
};

// The cases share one database and run in table order. "Methods" has to be stored before "methods"
// and " METHODS " can be refused as taken, so moving rows changes what they prove.
TEST_F(OrganisationTest, CollectionNames) {
  struct Case {
    const char* name;
    std::string input;
    const char* kind;
    std::string result;
  };
  // Lengths are chosen to tell the possible ways of counting apart. 80 CJK characters are 240
  // bytes in UTF-8 but 80 UTF-16 code units, so a byte count would refuse them. 40 emoji and a
  // letter are only 41 code points but 81 code units, so a code point count would accept them. The
  // blank case also holds an ideographic space, which has to be trimmed like an ASCII one.
  const Case cases[] = {
      {"blank", " \u3000\t", "collection", "Collection name cannot be empty."},
      {"80 ASCII characters", repeated("a", 80), "collection", "ok"},
      {"81 ASCII characters", repeated("b", 81), "collection",
       "Collection name must be 80 characters or fewer."},
      {"80 after trimming", "  " + repeated("c", 80) + "  ", "collection", "ok"},
      // Forty emoji are 80 UTF-16 code units (160 bytes); one more letter is too many.
      {"40 emoji", repeated("\U0001F4DA", 40), "folder", "ok"},
      {"40 emoji and a letter", repeated("\U0001F4DA", 40) + "x", "folder",
       "Collection name must be 80 characters or fewer."},
      {"80 CJK characters", repeated("\u7814", 80), "collection", "ok"},
      {"Methods", "Methods", "collection", "ok"},
      {"methods differs only in case", "methods", "collection",
       "A collection with this name already exists."},
      {"a folder cannot share a collection's name", " METHODS ", "folder",
       "A collection with this name already exists."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { createCollection(db(), c.input, c.kind); }), c.result) << c.name;
  }
  // Five cases expect "ok": the 80 letters a, the trimmed 80 letters c, the 40 emoji, the 80 CJK
  // characters and "Methods". A refused name must leave no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 5);
  // The padded name is stored without its outer spaces, not merely measured without them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections WHERE name = $1", {repeated("c", 80)}), 1);
}

// Only the unique index means the name is taken: a write the database cannot make at all says why.
TEST_F(OrganisationTest, ACollectionNameIsTakenOnlyWhenTheIndexSaysSo) {
  db().execute("PRAGMA query_only = 1");  // on the writing connection, as a read-only file would be
  // No collection exists yet and the three names differ, so none of them can be taken. Reporting
  // any failed insert as a duplicate would show up here.
  for (const char* name : {"Methods", "Theory", "Reading"}) {
    EXPECT_EQ(outcome([&] { createCollection(db(), name); }), db::kReadOnlyMessage) << name;
  }
  // Writing has to be switched back on before the second half, which needs a real row for the
  // unique index to object to.
  db().execute("PRAGMA query_only = 0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 0);
  EXPECT_EQ(outcome([&] { createCollection(db(), "Methods"); }), "ok");
  EXPECT_EQ(outcome([&] { createCollection(db(), "methods"); }),
            "A collection with this name already exists.");
}

TEST_F(OrganisationTest, CollectionListAndMembership) {
  const std::string beta = createCollection(db(), "beta");
  const std::string alpha = createCollection(db(), "Alpha", "folder");
  const std::string second = insertPaper("Second", "/x/s.pdf", "b");
  setCollectionMembership(db(), paper_, beta, true);
  setCollectionMembership(db(), paper_, beta, true);  // twice: still one link
  setCollectionMembership(db(), second, beta, true);
  // Alpha's count of 0 below confirms that removing a missing link neither fails nor creates one.
  setCollectionMembership(db(), paper_, alpha, false);  // not a member: nothing happens

  const auto collections = listCollections(db());
  ASSERT_EQ(collections.size(), 2u);
  // Compares the whole serialised object, so a renamed, added or dropped key fails the test. Alpha
  // is listed first although beta was created first. A collection without a parent gives null for
  // parentId, not an empty string.
  EXPECT_EQ(toJson(collections[0]).dump(),
            R"({"id":")" + alpha + R"(","kind":"folder","name":"Alpha","paperCount":0,"parentId":null})");
  EXPECT_EQ(collections[1].name, "beta");
  // Two papers, although three adds were made, because the repeated add did not count again.
  EXPECT_EQ(collections[1].paperCount, 2);

  setCollectionMembership(db(), paper_, beta, false);
  EXPECT_EQ(listCollections(db())[1].paperCount, 1);
}

TEST_F(OrganisationTest, CollectionsAreRenamedMovedAndDeletedWhilePapersStay) {
  const std::string methods = createCollection(db(), "Methods");
  const std::string reading = createCollection(db(), "Reading", "folder");
  const std::string inner = createCollection(db(), "Inner", "folder");
  createCollection(db(), "Theory");
  setCollectionMembership(db(), paper_, methods, true);
  // Reads the list afresh on each call and gives the parent's id, "top" when the collection has no
  // parent, or "gone" when the id is no longer listed.
  auto parentOf = [&](const std::string& id) {
    for (const auto& collection : listCollections(db()))
      if (collection.id == id) return collection.parentId.value_or("top");
    return std::string("gone");
  };

  struct Case {
    const char* name;
    std::function<void()> run;
    std::string result;
  };
  // The rows build on each other. The first rename frees the name "Methods" and leaves "Methods
  // 2", which the refused renames must not alter. Inner has to be nested in reading before moving
  // reading into inner would close a loop. The move into methods fails because it was created with
  // the default kind, not as a folder.
  const Case cases[] = {
      {"rename trims", [&] { renameCollection(db(), methods, "  Methods 2 "); }, "ok"},
      {"rename to a taken name", [&] { renameCollection(db(), methods, "theory"); },
       "A collection with this name already exists."},
      {"rename to blank", [&] { renameCollection(db(), methods, " "); }, "Collection name cannot be empty."},
      {"rename too long", [&] { renameCollection(db(), methods, repeated("x", 81)); },
       "Collection name must be 80 characters or fewer."},
      {"rename an unknown id", [&] { renameCollection(db(), "nope", "x"); },
       "The collection is no longer in the Library."},
      {"move into a collection", [&] { moveCollection(db(), reading, methods); },
       "Collections can only be moved into a folder."},
      {"move a folder into itself", [&] { moveCollection(db(), reading, reading); },
       "A folder cannot be moved into itself or a folder inside it."},
      {"move into a folder", [&] { moveCollection(db(), methods, reading); }, "ok"},
      {"nest a folder", [&] { moveCollection(db(), inner, reading); }, "ok"},
      {"move a folder into one inside it", [&] { moveCollection(db(), reading, inner); },
       "A folder cannot be moved into itself or a folder inside it."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.run), c.result) << c.name;
  EXPECT_EQ(parentOf(methods), reading);
  EXPECT_EQ(parentOf(inner), reading);
  // The refused renames left the name set by the first row in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections WHERE name = 'Methods 2'"), 1);

  // A name taken at the top level keeps a folder's entries from moving up: nothing changes.
  createCollection(db(), "methods 2");
  // Deleting reading would lift "Methods 2" to the top level, where "methods 2" now stands. That
  // second name could be created at all because names only have to differ within one parent. The
  // clash must undo the whole deletion, so the folder and its entries stay where they were.
  EXPECT_EQ(outcome([&] { deleteCollection(db(), reading); }), "A collection with this name already exists.");
  EXPECT_EQ(parentOf(reading), "top");
  EXPECT_EQ(parentOf(methods), reading);

  // Back to the top level, then the folder goes and its other entry moves up; the paper stays.
  EXPECT_EQ(outcome([&] { moveCollection(db(), methods, ""); }),
            "A collection with this name already exists.");
  renameCollection(db(), methods, "Methods 3");
  EXPECT_EQ(outcome([&] { moveCollection(db(), methods, ""); }), "ok");
  EXPECT_EQ(outcome([&] { deleteCollection(db(), reading); }), "ok");
  EXPECT_EQ(parentOf(reading), "gone");
  EXPECT_EQ(parentOf(inner), "top");
  EXPECT_EQ(outcome([&] { deleteCollection(db(), methods); }), "ok");
  // Deleting the collection takes its membership row with it, while the paper itself remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_papers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {paper_}), 1);
  // A second delete of the same id is reported as an error, not passed over silently.
  EXPECT_EQ(outcome([&] { deleteCollection(db(), methods); }), "The collection is no longer in the Library.");
}

TEST_F(OrganisationTest, TagsAreSharedAndCaseFolded) {
  const std::string other = insertPaper("Other", "/x/o.pdf", "b");
  struct Case {
    const char* name;
    std::string paper;
    std::string tag;
    std::string result;
  };
  // The limit here is 40 code units, so 20 emoji just fit and one more letter makes 41. The last
  // three rows depend on their order: "ml" creates the tag, "ML" links the same tag to the other
  // paper, and "Ml" finds the link already there.
  const Case cases[] = {
      {"blank", paper_, "  ", "Tag name cannot be empty."},
      {"41 characters", paper_, repeated("t", 41), "Tag name must be 40 characters or fewer."},
      {"20 emoji and a letter", paper_, repeated("\U0001F3F7", 20) + "x",
       "Tag name must be 40 characters or fewer."},
      {"40 characters", paper_, " " + repeated("t", 40) + " ", "ok"},
      {"20 emoji", paper_, repeated("\U0001F3F7", 20), "ok"},
      {"first spelling", paper_, "ml", "ok"},
      {"other case reuses the tag", other, "ML", "ok"},
      {"already on the paper", paper_, "Ml", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { addPaperTag(db(), c.paper, c.tag); }), c.result) << c.name;
  }
  // Three tags: the 40 letters, the 20 emoji and "ml". They have four links, three on the first
  // paper and one on the other.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 3);
  // The first spelling is the one kept; reusing the tag as "ML" or "Ml" does not rewrite it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name = 'ml'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_tags"), 4);

  const std::string ml = scalar("SELECT id FROM tags WHERE name = 'ml'");
  removePaperTag(db(), other, ml);
  removePaperTag(db(), paper_, ml);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE id = $1", {ml}), 1);  // the tag outlives its last use
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_tags"), 2);
}

TEST_F(OrganisationTest, NotesNewestFirst) {
  EXPECT_EQ(outcome([&] { addPaperNote(db(), paper_, "\n \u3000"); }), "Note cannot be empty.");
  addPaperNote(db(), paper_, "  first  ");
  addPaperNote(db(), paper_, "second");
  // 25,000 characters are accepted: notes have no limit like those of names and tags.
  addPaperNote(db(), paper_, repeated("long ", 5000));
  auto notes = listPaperNotes(db(), paper_);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1].content, "second");
  // The oldest note comes last, and its outer spaces were trimmed before it was stored.
  EXPECT_EQ(notes[2].content, "first");
  EXPECT_EQ(toJson(notes[2])["pageNumber"], nullptr);

  // Order follows the time of the last update, not of creation: a far-future stamp lifts the
  // oldest note to the front.
  db().execute("UPDATE paper_notes SET updated_at = '2999-01-01T00:00:00.000Z' WHERE content = 'first'");
  EXPECT_EQ(listPaperNotes(db(), paper_)[0].content, "first");
  // The notes vector was read before the update, so index 1 still refers to "second".
  deletePaperNote(db(), notes[1].id);
  EXPECT_EQ(listPaperNotes(db(), paper_).size(), 2u);
  EXPECT_EQ(listLibraryPapers(db(), 10)[0].noteCount, 2);
}

TEST_F(OrganisationTest, FavouriteAndReadingStatus) {
  toggleFavorite(db(), paper_);
  EXPECT_EQ(scalar("SELECT favorite FROM papers"), 1);
  toggleFavorite(db(), paper_);
  EXPECT_EQ(scalar("SELECT favorite FROM papers"), 0);

  setReadingStatus(db(), paper_, "reading");
  EXPECT_EQ(scalar("SELECT reading_status FROM papers"), "reading");
  // An unknown status is refused before it replaces anything, so the earlier "reading" is still
  // stored afterwards.
  EXPECT_EQ(outcome([&] { setReadingStatus(db(), paper_, "skimmed"); }),
            "The reading status must be to_read, reading or read.");
  EXPECT_EQ(scalar("SELECT reading_status FROM papers"), "reading");
}

}  // namespace
}  // namespace quorvel::library
