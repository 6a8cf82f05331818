// File states, relinking and removal against real files: only changed states are written, a relink needs
// the same fingerprint, and removal honours the project guard and deletes a PDF only while it is unchanged.
#include "app/library/file_upkeep.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/library/import_pipeline.h"
#include "common/errors.h"
#include "db/migrator.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
using testing::outcome;
namespace fixtures = quorvel::testing::pdf;

// Both helpers rely on one file row per paper and on file names being unique within a test:
// importOne finds the new paper by its file name, and fileRow takes the first row and throws from
// at(0) when the paper has none.
class FileUpkeepTest : public LibraryTest {
 protected:
  // Imports one real PDF and returns its paper id.
  std::string importOne(const std::string& name, const std::string& text) {
    const auto path = writePdf(name, {text + " with enough words to need no OCR"});
    const ImportSummary summary = importPdfFiles(db(), {path.string()});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a string.
    EXPECT_EQ(summary.imported, 1);
    return scalar("SELECT paper_id FROM paper_files WHERE filename = $1", {name});
  }
  db::Json fileRow(const std::string& paperId) {
    return db().select("SELECT * FROM paper_files WHERE paper_id = $1", {paperId}).at(0);
  }
};

TEST_F(FileUpkeepTest, VerificationWritesOnlyChangedStates) {
  verifyFileStates(db());  // an empty Library: nothing to ask, nothing written
  const std::string paper = importOne("a.pdf", "alpha");
  const std::string path = fileRow(paper)["path"];
  // The marker is not a time, so a write of this row by the next check would show as a changed
  // value.
  db().execute("UPDATE paper_files SET last_verified_at = 'before'");

  verifyFileStates(db());
  EXPECT_EQ(fileRow(paper)["last_verified_at"], "before");  // unchanged state, row not written

  std::filesystem::rename(path, folder() / "moved-away.pdf");
  verifyFileStates(db());
  EXPECT_EQ(fileRow(paper)["state"], "missing");
  EXPECT_NE(fileRow(paper)["last_verified_at"], "before");

  std::filesystem::rename(folder() / "moved-away.pdf", path);
  verifyFileStates(db());
  EXPECT_EQ(fileRow(paper)["state"], "available");
}

// Three refused relinks run first and must leave the row as it was; then the moved file is
// accepted, because a rename keeps its bytes and therefore its digest.
TEST_F(FileUpkeepTest, RelinkNeedsTheSameFingerprint) {
  const std::string paper = importOne("a.pdf", "alpha");
  const db::Json before = fileRow(paper);
  const auto moved = folder() / "new home" / "renamed.pdf";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::rename(before["path"].get<std::string>(), moved);
  const auto different = writePdf("different.pdf", {"another paper entirely, not the same bytes"});
  fixtures::writeFile(folder() / "notes.txt", "text");

  struct Case {
    const char* name;
    std::string paperId;
    std::string path;
    // What outcome() gives for the call: "ok" when it returns, otherwise the error's message,
    // which some errors carry behind a "bare: " prefix.
    std::string result;
  };
  const Case cases[] = {
      {"a different PDF", paper, different.string(),
       "The selected PDF does not match the original file fingerprint."},
      {"not a PDF", paper, (folder() / "notes.txt").string(), "Only PDF files can be imported."},
      {"no file row", "no-such-paper", moved.string(), "The local file record no longer exists."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] { relinkPaperFile(db(), c.paperId, c.path); }), c.result) << c.name;
  // Comparing the whole row catches a refused relink that changed any column, such as a path
  // written before the fingerprint was compared.
  EXPECT_EQ(fileRow(paper), before);

  // No check ran since the rename, so the row still says 'available'; setting 'missing' here makes
  // the later 'available' prove that the relink wrote it.
  db().execute("UPDATE paper_files SET state = 'missing'");
  relinkPaperFile(db(), paper, moved.string());
  const db::Json after = fileRow(paper);
  EXPECT_EQ(after["path"], std::filesystem::canonical(moved).string());
  EXPECT_EQ(after["filename"], "renamed.pdf");
  EXPECT_EQ(after["state"], "available");
  EXPECT_EQ(after["sha256"], before["sha256"]);
  EXPECT_EQ(after["extraction_status"], "ready");  // pages and extraction stay as they were
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages WHERE paper_id = $1", {paper}), 1);

  // The extraction is 'ready', so relinking to the same path has nothing to queue and answers
  // false; the next test gets true from the same kind of call on a failed extraction.
  EXPECT_FALSE(relinkPaperFile(db(), paper, moved.string()));  // its own current path
  EXPECT_EQ(fileRow(paper)["state"], "available");
}

TEST_F(FileUpkeepTest, RelinkOfAFailedPaperQueuesItsExtractionAgain) {
  const std::string paper = importOne("a.pdf", "alpha");
  db().execute(
      "UPDATE paper_files SET extraction_status = 'failed', extraction_error = 'Unable to access file: x'");
  // The path is the one already recorded, so it is the 'failed' status that gives this call
  // something to do: the status goes to 'pending' and the old error is cleared.
  EXPECT_TRUE(relinkPaperFile(db(), paper, fileRow(paper)["path"].get<std::string>()));
  EXPECT_EQ(fileRow(paper)["extraction_status"], "pending");
  EXPECT_TRUE(fileRow(paper)["extraction_error"].is_null());
}

TEST_F(FileUpkeepTest, RelinkEdgeCases) {
  const std::string a = importOne("a.pdf", "alpha");
  const std::string b = importOne("b.pdf", "beta");
  // Without a recorded digest any valid PDF is accepted...
  db().execute("UPDATE paper_files SET sha256 = NULL WHERE paper_id = $1", {a});
  // No row has this path until the first relink below gives it to paper a, which is what makes the
  // second relink collide.
  const auto fresh = writePdf("fresh.pdf", {"a fresh replacement with its own fingerprint"});
  EXPECT_EQ(outcome([&] { relinkPaperFile(db(), a, fresh.string()); }), "ok");
  // ...but not one whose path another paper already has: the unique index refuses and nothing changes.
  db().execute("UPDATE paper_files SET sha256 = NULL WHERE paper_id = $1", {b});
  const std::string bPath = fileRow(b)["path"];
  // Finding the prefix at position 0 is all that is asked, so the database's own wording after it
  // is left open.
  EXPECT_EQ(outcome([&] { relinkPaperFile(db(), b, fresh.string()); }).rfind("bare: ", 0), 0u);
  EXPECT_EQ(fileRow(b)["path"], bPath);
}

TEST_F(FileUpkeepTest, RemovalGuardsAndVerifiedDeletion) {
  const std::string inProject = importOne("project.pdf", "in a project");
  const std::string changed = importOne("changed.pdf", "changed later");
  const std::string kept = importOne("kept.pdf", "kept on disk");
  const std::string deleted = importOne("deleted.pdf", "deleted with the paper");
  db().execute("INSERT INTO projects (id, title) VALUES ('project', 'P')");
  db().execute("INSERT INTO project_papers (project_id, paper_id) VALUES ('project', $1)", {inProject});
  // The note belongs to a paper that is removed, so the count of zero at the end shows that notes
  // go with their paper.
  db().execute("INSERT INTO paper_notes (id, paper_id, content) VALUES ('n', $1, 'note')", {kept});
  // Overwriting the path changes the digest on disk while the row keeps the one from the import,
  // which is the mismatch the deletion must notice.
  writePdf("changed.pdf", {"edited after the import, so a different fingerprint"});

  struct Case {
    const char* name;
    std::string paperId;
    bool deleteFile;
    std::string result;
    bool paperRemains;
    bool fileRemains;
  };
  const Case cases[] = {
      {"in a project", inProject, false,
       "Remove this paper from its Projects before removing it from the Library.", true, true},
      {"in a project, with the file", inProject, true,
       "Remove this paper from its Projects before removing it from the Library.", true, true},
      {"changed on disk", changed, true, "bare: The local PDF changed after import and was not deleted.",
       true, true},
      {"without the file", kept, false, "ok", false, true},
      {"with the file", deleted, true, "ok", false, false},
      {"unknown paper", "nope", false, "The paper is no longer in the local Library.", false, false},
      {"unknown paper, with the file", "nope", true, "The paper is no longer in the local Library.", false,
       false},
  };
  // The cases share one database but do not depend on each other: each known paper has its own
  // case, and the project paper, tried twice, is refused both times.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path has to be read before the removal, since the file row disappears with the paper.
    const auto files = db().select("SELECT path FROM paper_files WHERE paper_id = $1", {c.paperId});
    const std::string path = files.empty() ? std::string() : files[0]["path"].get<std::string>();
    EXPECT_EQ(outcome([&] { removePaper(db(), c.paperId, c.deleteFile); }), c.result);
    EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {c.paperId}), c.paperRemains ? 1 : 0);
    if (!path.empty()) {
      EXPECT_EQ(std::filesystem::exists(path), c.fileRemains);
    }
  }
  // The cascade took the notes, pages and file rows of removed papers.
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_notes"), 0);
  // Four papers of one page each were imported; "kept" and "deleted" are gone, which leaves the
  // project paper and the changed one, hence 2 here and in the page and full-text tables.
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_text_fts"), 2);
}

// The record goes first, in its own transaction; the PDF is deleted only once that has committed.
TEST_F(FileUpkeepTest, AFailedRecordRemovalNeverDeletesTheFile) {
  const std::string paper = importOne("a.pdf", "alpha");
  const std::string path = fileRow(paper)["path"];
  // The trigger aborts the delete of the paper row, so removePaper fails at the database step
  // while the PDF is unchanged and would otherwise qualify for deletion.
  db().execute(
      "CREATE TRIGGER refuse_removal BEFORE DELETE ON papers BEGIN SELECT RAISE(ABORT, 'database or disk is "
      "full'); END");
  EXPECT_EQ(outcome([&] { removePaper(db(), paper, true); }).rfind("bare: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {paper}), 1);
}

// A file edited after the check but before the deletion stays on disk, the removal of the record stands,
// and the answer says what became of the file.
TEST_F(FileUpkeepTest, AFileChangedDuringTheRemovalIsKeptAndReported) {
  const std::string paper = importOne("a.pdf", "alpha");
  const std::string path = fileRow(paper)["path"];
  const std::string edited = fixtures::readFile(path) + "% edited meanwhile\n";
  // A second handle on the same file whose connections can edit the PDF from inside the removal.
  std::vector<db::ConnectionSetup> setup = db::defaultConnectionSetup();
  // SQLite takes a plain function pointer, so the lambda registered below can capture nothing;
  // static variables are reachable from it without a capture.
  static std::string editPath, editBytes;
  editPath = path;
  editBytes = edited;
  setup.push_back([](sqlite3* connection) {
    sqlite3_create_function(
        connection, "edit_pdf", 0, SQLITE_UTF8, nullptr,
        [](sqlite3_context* context, int, sqlite3_value**) {
          fixtures::writeFile(editPath, editBytes);
          sqlite3_result_null(context);
        },
        nullptr, nullptr);
  });
  auto editing = db::Database::open(db().file(), db::builtInMigrations(), setup);
  // A temporary trigger belongs to the connection that made it, so db() is unaffected. It fires
  // inside the delete of the paper row, after the digest check has passed and before the PDF would
  // be deleted.
  editing->execute("CREATE TEMP TRIGGER edit_on_removal AFTER DELETE ON papers BEGIN SELECT edit_pdf(); END");

  PaperRemoval removal;
  EXPECT_EQ(outcome([&] { removal = removePaper(*editing, paper, true); }), "ok");
  EXPECT_FALSE(removal.fileDeleted);
  EXPECT_EQ(removal.fileError, pdf::kDeleteChangedMessage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE id = $1", {paper}), 0);
  // Equal bytes show both that the trigger really edited the PDF and that the removal left it
  // there.
  EXPECT_EQ(fixtures::readFile(path), edited);
}

TEST_F(FileUpkeepTest, DeletionNeedsExactlyOneFingerprintedFile) {
  const std::string paper = importOne("a.pdf", "alpha");
  // Relinking tolerates an absent digest, as RelinkEdgeCases shows; a removal that is to delete
  // the file has nothing to compare then and is refused as a whole.
  db().execute("UPDATE paper_files SET sha256 = '' WHERE paper_id = $1", {paper});
  EXPECT_EQ(outcome([&] { removePaper(db(), paper, true); }),
            "The original PDF cannot be safely verified for deletion.");
  // fileRow throws when the row is gone, so this line also checks that the record survived the
  // refusal.
  EXPECT_TRUE(std::filesystem::exists(fileRow(paper)["path"].get<std::string>()));
}

}  // namespace
}  // namespace quorvel::library
