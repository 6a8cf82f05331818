// PDFs that open only with a password, on files encrypted by qpdf at test time: the import records them as
// protected and stores none of their text; captured text is refused until the researcher consents, is
// stored and searchable after it, and is deleted with its index rows when the consent is revoked. Text an
// earlier version stored for such a paper is marked by the migration, kept out of the reader until the
// researcher keeps it, and deleted when declined.
#include <gtest/gtest.h>

#include "app/library/extraction_resume.h"
#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/library/text_consent.h"
#include "db/migrator.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
using testing::outcome;
namespace fixtures = quorvel::testing::pdf;

// The exact text stored as the extraction error. The migration test also writes it into old rows,
// where it separates a protected file from one that failed for another reason.
constexpr const char* kEncryptedMessage =
    "Unable to parse PDF: the document is encrypted and cannot be opened without a password";

// Helpers that look at the page rows, the search index and its vocabulary separately, since text
// could linger in one after it has left the others.
class ProtectedTextTest : public LibraryTest {
 public:
  // A one-page PDF holding `text`, encrypted with `userPassword` ("" leaves it readable by anyone and only
  // restricts it, which needs no password to open).
  std::filesystem::path encryptedPdf(const std::string& name, const std::string& text,
                                     const std::string& userPassword) {
    const auto plain = writePdf("plain-" + name, {text});
    const auto locked = folder() / name;
    // ADD_FAILURE records the failure and goes on, which a function that returns a path needs;
    // FAIL would return without a value.
    if (!fixtures::encryptWithQpdf(plain, locked, userPassword, "owner-secret")) {
      ADD_FAILURE() << "qpdf could not encrypt " << name << " (scripts/install-deps installs qpdf)";
    }
    // Only the encrypted copy stays in the folder, so a test cannot pick up the readable one by
    // mistake.
    std::filesystem::remove(plain);
    return locked;
  }

  // Looks the paper up by file name alone, so file names must differ within a test.
  std::string paperOf(const std::filesystem::path& file) {
    return scalar("SELECT paper_id FROM paper_files WHERE filename = $1", {file.filename().string()});
  }

  // Everything of the paper's text the database holds: its page rows, and index rows a search reaches.
  std::int64_t storedPages(const std::string& paperId) {
    return count("SELECT COUNT(*) FROM paper_pages WHERE paper_id = $1", {paperId});
  }
  std::int64_t indexRows(const std::string& word) {
    return count("SELECT COUNT(*) FROM paper_text_fts WHERE paper_text_fts MATCH $1", {word});
  }
  // The index's own vocabulary: a word of the paper's text that no row holds any more is gone from it.
  std::int64_t vocabularyRows(const std::string& word) {
    // Terms are compared exactly, unlike a MATCH query, so the word has to be given in the lower
    // case the index keeps.
    return count("SELECT COUNT(*) FROM paper_text_vocab WHERE term = $1", {word});
  }
};

// Runs the same import twice, with extraction ahead switched off and on, because both paths have
// to withhold the text.
class ProtectedImportTest : public ProtectedTextTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(ExtractAhead, ProtectedImportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ahead" : "inOrder"; });

TEST_P(ProtectedImportTest, ImportRecordsAPasswordAndStoresNoText) {
  const auto plain = writePdf("open.pdf", {"Open findings about soil"});
  const auto locked = encryptedPdf("locked.pdf", "Confidential soil carbon estimates", "user-secret");
  const auto restricted = encryptedPdf("restricted.pdf", "Restricted grazing results", "");
  ImportOptions options;
  options.extractAhead = GetParam();
  const ImportSummary summary =
      importPdfFiles(db(), {plain.string(), locked.string(), restricted.string()}, options);
  // The locked file still becomes a paper and counts as imported. It is counted under
  // passwordNeeded and not under extractionFailed, although its row has the status "failed" below.
  // The two indexed pages belong to the open and the restricted file.
  EXPECT_EQ(summary.imported, 3);
  EXPECT_EQ(summary.passwordNeeded, 1);
  EXPECT_EQ(summary.extractionFailed, 0);
  EXPECT_EQ(summary.indexedPages, 2);

  struct Expected {
    std::filesystem::path file;
    int passwordProtected;
    const char* status;
    std::int64_t pages;
  };
  // The restricted file is encrypted as well but opens without a password, so it has to come out
  // like the plain one. This keeps the flag tied to needing a password, not to encryption as such.
  for (const Expected& expected : {Expected{plain, 0, "ready", 1}, Expected{locked, 1, "failed", 0},
                                   Expected{restricted, 0, "ready", 1}}) {
    SCOPED_TRACE(expected.file.filename().string());
    const db::Json row = db().select(
        "SELECT password_protected, text_index_consented_at, extraction_status FROM paper_files "
        "WHERE filename = $1",
        {expected.file.filename().string()})[0];
    EXPECT_EQ(row["password_protected"], expected.passwordProtected);
    EXPECT_TRUE(row["text_index_consented_at"].is_null());
    EXPECT_EQ(row["extraction_status"], expected.status);
    EXPECT_EQ(storedPages(paperOf(expected.file)), expected.pages);
  }
  // Only one row carries the flag, so the query needs no paper id.
  EXPECT_EQ(scalar("SELECT extraction_error FROM paper_files WHERE password_protected = 1"),
            kEncryptedMessage);
  EXPECT_EQ(indexRows("confidential"), 0);
  EXPECT_EQ(vocabularyRows("confidential"), 0);
  EXPECT_EQ(pagesFound("grazing"), std::vector<std::string>{"restricted#1"});

  // The list and the reader tell the protected paper apart.
  const std::string paperId = paperOf(locked);
  const ReaderPaper reader = loadReaderPaper(db(), paperId);
  EXPECT_TRUE(reader.passwordProtected);
  EXPECT_FALSE(reader.textIndexConsentedAt.has_value());
  EXPECT_EQ(reader.storedPageCount, 0);
  // Comparing the flag with the id test checks both directions: set on the locked paper, clear on
  // the other two.
  for (const LibraryPaper& paper : listLibraryPapers(db(), 10)) {
    EXPECT_EQ(paper.passwordProtected, paper.id == paperId) << paper.title;
  }

  // Importing it again, or asking for another extraction, cannot read more of it: nothing is queued.
  std::vector<std::string> resumed;
  // Collects the ids the import would hand over for another extraction, so an empty list shows
  // that the duplicate queued nothing.
  options.resumeExtraction = [&](const std::string& id) { resumed.push_back(id); };
  EXPECT_EQ(importPdfFiles(db(), {locked.string()}, options).duplicates, 1);
  EXPECT_TRUE(resumed.empty());
  EXPECT_FALSE(requeueExtraction(db(), paperId));
}

TEST_F(ProtectedTextTest, AnExtractionResumedInTheBackgroundRecordsThePasswordToo) {
  const auto locked = encryptedPdf("resumed.pdf", "Confidential interview notes", "user-secret");
  // The paper is stored with the hash of the encrypted bytes but without an import, so the
  // background extraction is the first to open the file.
  const std::string paperId =
      insertPaper("Resumed", locked.string(), fixtures::sha256Of(fixtures::readFile(locked)));
  CancelFlag stop;
  ExtractionResumer resumer(db(), stop, nullptr);
  ASSERT_EQ(resumer.resumeInterrupted(), 1u);
  // The work runs in the background, so the row may only be read after this wait.
  resumer.waitUntilIdle();
  EXPECT_EQ(scalar("SELECT password_protected FROM paper_files WHERE paper_id = $1", {paperId}), 1);
  EXPECT_EQ(scalar("SELECT extraction_error FROM paper_files WHERE paper_id = $1", {paperId}),
            kEncryptedMessage);
  EXPECT_EQ(storedPages(paperId), 0);
}

TEST_F(ProtectedTextTest, CapturedTextIsStoredOnlyWithConsentAndRevokingDeletesIt) {
  const auto locked = encryptedPdf("locked.pdf", "Confidential soil carbon estimates", "user-secret");
  ASSERT_EQ(importPdfFiles(db(), {locked.string()}).passwordNeeded, 1);
  const std::string paperId = paperOf(locked);
  const std::string page1 = "Confidential soil carbon estimates for the northern plots";
  const std::string page2 = "Appendix: confidential sampling sites";

  // Without consent every capture is refused, also blank text, and nothing reaches the database.
  for (const std::string& text : {page1, std::string("  "), std::string("x")}) {
    EXPECT_EQ(outcome([&] { storeCapturedPageText(db(), paperId, 1, text); }), kProtectedTextMessage);
  }
  EXPECT_EQ(storedPages(paperId), 0);
  EXPECT_EQ(indexRows("confidential"), 0);
  // Reading a page that has no row gives an empty string, not an error.
  EXPECT_EQ(readPageText(db(), paperId, 1), "");

  const std::string consentedAt = consentToPaperText(db(), paperId);
  EXPECT_FALSE(consentedAt.empty());
  EXPECT_EQ(consentToPaperText(db(), paperId), consentedAt) << "asking again keeps the first time";
  EXPECT_EQ(loadReaderPaper(db(), paperId).textIndexConsentedAt, consentedAt);
  // The same call that was refused above now stores the page; the consent time is the only thing
  // that has changed.
  EXPECT_TRUE(storeCapturedPageText(db(), paperId, 1, page1));
  EXPECT_TRUE(storeCapturedPageText(db(), paperId, 2, page2));
  EXPECT_EQ(readPageText(db(), paperId, 1), page1);
  EXPECT_EQ(pagesFound("confidential"), (std::vector<std::string>{"locked#1", "locked#2"}));
  EXPECT_EQ(loadReaderPaper(db(), paperId).storedPageCount, 2);
  // Both pages contain the word, but the vocabulary has one row for each term, however many pages
  // hold it.
  EXPECT_EQ(vocabularyRows("confidential"), 1);

  // Revoking returns the number of pages deleted. The vocabulary check below matters because a
  // term left there would still reveal a word of the text.
  EXPECT_EQ(revokePaperTextConsent(db(), paperId), 2);
  EXPECT_EQ(storedPages(paperId), 0);
  EXPECT_EQ(indexRows("confidential"), 0);
  EXPECT_EQ(vocabularyRows("confidential"), 0);
  EXPECT_TRUE(
      scalar("SELECT text_index_consented_at FROM paper_files WHERE paper_id = $1", {paperId}).is_null());
  // Revoking also clears the consent time, so captures are refused again as at the start.
  EXPECT_EQ(outcome([&] { storeCapturedPageText(db(), paperId, 1, page1); }), kProtectedTextMessage);
  // With nothing left to delete the second call returns 0 and does not throw.
  EXPECT_EQ(revokePaperTextConsent(db(), paperId), 0);
}

TEST_F(ProtectedTextTest, ConsentIsOnlyForProtectedPapers) {
  const auto plain = writePdf("open.pdf", {"Open findings about soil"});
  ASSERT_EQ(importPdfFiles(db(), {plain.string()}).imported, 1);
  const std::string paperId = paperOf(plain);
  // Both calls are refused for a paper that opens freely. If revoking went ahead here, it would
  // delete text that came from an ordinary import.
  EXPECT_EQ(outcome([&] { consentToPaperText(db(), paperId); }), kNotProtectedMessage);
  EXPECT_EQ(outcome([&] { revokePaperTextConsent(db(), paperId); }), kNotProtectedMessage);
  EXPECT_EQ(storedPages(paperId), 1) << "a refused revoke deletes nothing";
  EXPECT_TRUE(scalar("SELECT text_index_consented_at FROM paper_files").is_null());
  // A paper without a file row exists but has nothing that could be protected, so it gets the "not
  // protected" message, while an unknown id gets the "gone" one.
  const std::string noFile = "paper-without-file";
  db().execute("INSERT INTO papers (id, title) VALUES ($1, 'No file')", {noFile});
  for (const std::string& id : {std::string("no-such-paper"), noFile}) {
    const char* expected = id == noFile ? kNotProtectedMessage : kPaperGoneMessage;
    EXPECT_EQ(outcome([&] { consentToPaperText(db(), id); }), expected) << id;
    EXPECT_EQ(outcome([&] { revokePaperTextConsent(db(), id); }), expected) << id;
  }
}

// A Library of the version before, where the reader stored the text of a protected paper it had opened.
TEST_F(ProtectedTextTest, TextAnEarlierVersionStoredWaitsForTheResearchersChoice) {
  const std::filesystem::path file = folder() / "earlier.db";
  const std::vector<db::Migration>& all = db::builtInMigrations();
  std::vector<db::Migration> before;
  // Keeps the migrations below version 12, so the file is created with the schema from before
  // papers could be marked as protected.
  for (const db::Migration& migration : all) {
    if (migration.version < 12) before.push_back(migration);
  }
  // If no migration were held back, reopening the file would change nothing and the test would
  // prove nothing.
  ASSERT_LT(before.size(), all.size());
  {
    // The inner block closes this database before the file is opened again with the full list of
    // migrations.
    auto earlier = db::Database::open(file, before);
    earlier->execute(
        "INSERT INTO papers (id, title) VALUES ('kept', 'Kept'), ('declined', 'Declined'), "
        "('broken', 'Broken')");
    // All three papers have a failed extraction and one stored page; only the error text differs.
    // "broken" failed without a password being involved and is the control.
    for (const char* id : {"kept", "declined", "broken"}) {
      const std::string reason =
          std::string(id) == "broken" ? "Unable to parse PDF: no objects found" : kEncryptedMessage;
      // The paper's id also serves as the file row's id, and the hash is its first letter repeated
      // 64 times, which gives each file a different one.
      earlier->execute(
          "INSERT INTO paper_files (id, paper_id, path, filename, sha256, extraction_status, "
          "extraction_error) "
          "VALUES ($1, $1, $2, $3, $4, 'failed', $5)",
          {id, std::string("/papers/") + id + ".pdf", std::string(id) + ".pdf", std::string(64, id[0]),
           reason});
      earlier->execute(
          "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, $2, 1, $3)",
          {std::string(id) + "-1", id, std::string("Confidential page of ") + id});
    }
  }
  // Opening without a list applies the remaining built-in migrations, and these set the flag from
  // the stored error text.
  auto migrated = db::Database::open(file);
  const db::Json flags =
      migrated->select("SELECT paper_id, password_protected FROM paper_files ORDER BY paper_id");
  EXPECT_EQ(flags.dump(),
            R"([{"paper_id":"broken","password_protected":0},{"paper_id":"declined","password_protected":1},)"
            R"({"paper_id":"kept","password_protected":1}])");
  // The page is still counted but its text is withheld, so the reader can tell that there is
  // something to decide on.
  for (const char* id : {"kept", "declined"}) {
    EXPECT_EQ(loadReaderPaper(*migrated, id).storedPageCount, 1) << id;
    EXPECT_EQ(readPageText(*migrated, id, 1), "") << "not shown before the researcher keeps it";
  }
  // An unprotected paper stays readable, with no consent asked for, even though its extraction
  // failed.
  EXPECT_EQ(readPageText(*migrated, "broken", 1), "Confidential page of broken");

  // Consent alone brings the old text back; it does not have to be captured again.
  consentToPaperText(*migrated, "kept");
  EXPECT_EQ(readPageText(*migrated, "kept", 1), "Confidential page of kept");
  // Declining works without an earlier consent and deletes the one stored page. The search below
  // then finds the other two papers only, so the index row went with it.
  EXPECT_EQ(revokePaperTextConsent(*migrated, "declined"), 1);
  const db::Json left = migrated->select(
      "SELECT paper_id FROM paper_text_fts WHERE paper_text_fts MATCH 'confidential' ORDER BY paper_id");
  EXPECT_EQ(left.dump(), R"([{"paper_id":"broken"},{"paper_id":"kept"}])");
}

}  // namespace
}  // namespace quorvel::library
