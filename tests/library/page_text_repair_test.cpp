// The one-time mend of pages whose indexed text a reader once replaced with a poorer renderer text.
#include "app/library/page_text_repair.h"

#include <gtest/gtest.h>

#include "app/library/import_pipeline.h"
#include "pdf/sha256.h"
#include "tests/library/library_fixture.h"
#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;

// Imports real PDFs, then damages the stored pages by hand, so the repair has a source file to
// compare them with.
class PageTextRepairTest : public LibraryTest {
 protected:
  // Writes the page as an earlier version's reader did: new text, stamped after the extraction.
  void overwriteAsReaderDid(const std::string& paperId, int page, const std::string& text) {
    // The stamp lies far in the future so that the page counts as written after the import's own
    // extraction. Only the text and the stamp change; the text hash keeps its old value.
    db().execute(
        "UPDATE paper_pages SET text_content = $1, extracted_at = '2999-01-01T00:00:00.000Z' "
        "WHERE paper_id = $2 AND page_number = $3",
        {text, paperId, page});
  }
  // Relies on the import giving these papers the file name without its extension as title, so
  // "Lost.pdf" is found as "Lost".
  std::string paperOf(const std::string& title) {
    return scalar("SELECT id FROM papers WHERE title = $1", {title}).get<std::string>();
  }
};

// Sets up one page of each kind: poorer than the file, richer than the file, untouched, and poorer
// but with a file that has since changed. Only the first may be rewritten.
TEST_F(PageTextRepairTest, RestoresOnlyPagesThatLostTextAndRunsOnce) {
  const auto pdf = writePdf(
      "Lost.pdf", {"Trust calibration in automated decision aids", "Second page text", "Third page words"});
  ASSERT_EQ(importPdfFiles(db(), {pdf.string()}).imported, 1);
  const std::string paper = paperOf("Lost");
  // The evidence is added without offsets, so a start offset found later can only come from the
  // repair.
  db().execute(
      "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number, snippet) "
      "VALUES ('e1', $1, 'f', 'c', 1, 'automated decision')",
      {paper});
  overwriteAsReaderDid(paper, 1, "T      c         ");                                // glyphs lost
  overwriteAsReaderDid(paper, 2, "Second page text, with the reader's extra words");  // richer: stays
  // The paper's file is rewritten under the same name after the import, so it can no longer vouch
  // for the text that was imported. The page keeps even its damaged "O", and the paper counts as
  // skipped.
  const auto changed = writePdf("Changed.pdf", {"Original words on the page"});
  ASSERT_EQ(importPdfFiles(db(), {changed.string()}).imported, 1);
  overwriteAsReaderDid(paperOf("Changed"), 1, "O");
  writePdf("Changed.pdf", {"Edited after import"});

  const PageTextRepair first = repairCapturedPageText(db());
  EXPECT_FALSE(first.alreadyDone);
  // Checked papers include the skipped one: Lost and Changed make two.
  EXPECT_EQ(first.papersChecked, 2u);
  EXPECT_EQ(first.papersSkipped, 1u);
  EXPECT_EQ(first.pagesRestored, 1u);
  EXPECT_EQ(readPageText(db(), paper, 1), "Trust calibration in automated decision aids");
  EXPECT_EQ(readPageText(db(), paper, 2), "Second page text, with the reader's extra words");
  EXPECT_EQ(readPageText(db(), paper, 3), "Third page words");
  EXPECT_EQ(readPageText(db(), paperOf("Changed"), 1), "O");
  // The restored words can be searched again, so the full-text index followed the page row.
  EXPECT_EQ(pagesFound("automated"), std::vector<std::string>{"Lost#1"});
  // "Trust calibration in " is 21 characters long, so the snippet starts at offset 21 of the
  // restored text.
  EXPECT_EQ(scalar("SELECT start_offset FROM evidence_items WHERE id = 'e1'"), 21);

  // Damages the page again in the same way. A second run that still looked at pages would restore
  // it, so the surviving "T" shows that the recorded run ends the work.
  overwriteAsReaderDid(paper, 1, "T");
  EXPECT_TRUE(repairCapturedPageText(db()).alreadyDone);
  EXPECT_EQ(readPageText(db(), paper, 1), "T");
}

TEST_F(PageTextRepairTest, CancelledRunIsNotRecorded) {
  const auto pdf = writePdf("Lost.pdf", {"Trust calibration in automated decision aids"});
  ASSERT_EQ(importPdfFiles(db(), {pdf.string()}).imported, 1);
  overwriteAsReaderDid(paperOf("Lost"), 1, "T");
  CancelFlag cancel;
  // The flag is raised before the call, so the repair stops without finishing. Were such a run
  // recorded as done, the next one would return at once and the damaged page would stay.
  cancel.cancel();
  EXPECT_THROW(repairCapturedPageText(db(), &cancel), Cancelled);
  EXPECT_FALSE(repairCapturedPageText(db()).alreadyDone);
  EXPECT_EQ(readPageText(db(), paperOf("Lost"), 1), "Trust calibration in automated decision aids");
}

// The one-time mend of Libraries whose pages were stored before extraction mended fonts without a Unicode
// map: pages as earlier versions stored them are written back here, then the mend runs step by step.
class LostLettersMendTest : public LibraryTest {
 protected:
  // Imports a PDF set in a TeX bitmap font and stores its pages as an earlier version did, unmended.
  std::string importAsBefore(const std::string& name, const std::vector<std::vector<std::string>>& pages,
                             const std::string& glyphNames = "a") {
    const auto path = folder() / name;
    quorvel::testing::pdf::writeFile(path, quorvel::testing::pdf::texBitmapFontPdf(pages, false, glyphNames));
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and cannot stand in
    // a function that returns a string.
    EXPECT_EQ(importPdfFiles(db(), {path.string()}).imported, 1);
    const std::string paper =
        scalar("SELECT paper_id FROM paper_files WHERE path = $1", {path.string()}).get<std::string>();
    // Extracting the same file with mending switched off yields the text an unmended Library would
    // hold, so the tests need not spell out raw codes for the stored rows.
    pdf::ExtractionOptions unmended;
    unmended.mendText = false;
    const pdf::PageExtraction before = pdf::extractPdfPages(
        path.string(), scalar("SELECT sha256 FROM paper_files WHERE paper_id = $1", {paper}), unmended);
    // Text and hash are replaced together, so each row is consistent in itself, as a stored
    // extraction would be.
    for (const pdf::PageText& page : before.pages) {
      db().execute(
          "UPDATE paper_pages SET text_content = $1, text_hash = $2 WHERE paper_id = $3 AND page_number = $4",
          {page.textContent, page.textHash, paper, page.pageNumber});
    }
    // Resets the status to that of a finished extraction whatever the import decided, so a later
    // request for recognition must come from the mend.
    db().execute(
        "UPDATE paper_files SET ocr_status = 'not_required', extraction_status = 'ready' WHERE paper_id = $1",
        {paper});
    return paper;
  }

  // Offsets are JSON values so that a test can pass nullptr for evidence without a position. The
  // evidence is placed on page 1.
  void addEvidence(const std::string& id, const std::string& paper, const std::string& snippet,
                   db::Json start, db::Json end) {
    db().execute(
        "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number, snippet, start_offset, "
        "end_offset) VALUES ($1, $2, 'f', 'c', 1, $3, $4, $5)",
        {id, paper, snippet, start, end});
  }

  std::vector<db::Json> evidence(const std::string& id) {
    const db::Json row =
        db().select("SELECT snippet, start_offset, end_offset FROM evidence_items WHERE id = $1", {id}).at(0);
    return {row["snippet"], row["start_offset"], row["end_offset"]};
  }

  // Collects the steps up to and including the one that reports the end, so n papers with lost
  // letters give n + 1 steps. The bound of 20 makes a mend that never finishes fail the test
  // instead of hanging it.
  std::vector<LostLettersStep> runToTheEnd() {
    std::vector<LostLettersStep> steps;
    for (int i = 0; i < 20; ++i) {
      steps.push_back(mendNextPaperWithLostLetters(db()));
      if (steps.back().finished) break;
    }
    return steps;
  }
};

TEST_F(LostLettersMendTest, StoredPagesTakeTheMendedTextAndEvidenceFollowsItsQuote) {
  // The literals are split after each code because a hex escape takes in every hex digit that
  // follows: written in one piece, the e and c of "ect" would become part of the escape.
  const std::string paper = importAsBefore("Ligatures.pdf", {{"The e\x1b"
                                                              "ect of speci\x1c"
                                                              "cations on the e\x1b"
                                                              "ect"},
                                                             {"plain"}});
  const std::string plain = importAsBefore("Plain.pdf", {{"Nothing to mend on this page"}});
  ASSERT_EQ(readPageText(db(), paper, 1),
            "The e\x1b"
            "ect of speci\x1c"
            "cations on the e\x1b"
            "ect");
  // Guards the premise: the word cannot be found while its ligature is a bare code.
  EXPECT_TRUE(pagesFound("specifications").empty());
  addEvidence("second", paper,
              "e\x1b"
              "ect",
              34, 39);                            // the second of two occurrences
  addEvidence("after", paper, "on the", 27, 33);  // moved by the ligature before it
  addEvidence("only", paper,
              "speci\x1c"
              "cations",
              nullptr, nullptr);  // placed by its only occurrence
  addEvidence("twice", paper,
              "e\x1b"
              "ect",
              nullptr, nullptr);  // two places: not guessed
  // The offsets fit the snippet's 21 characters but the words are not on the page, so the mend has
  // to drop them instead of keeping a false position.
  addEvidence("gone", paper, "words no longer there", 0, 21);
  const db::Json plainHash = scalar("SELECT text_hash FROM paper_pages WHERE paper_id = $1", {plain});

  const std::vector<LostLettersStep> steps = runToTheEnd();
  ASSERT_EQ(steps.size(), 2u);  // one paper holds lost letters, then the end
  EXPECT_EQ(steps[0].paperId, paper);
  EXPECT_EQ(steps[0].pagesMended, 1u);
  // Anchored are "second", "after" and "only"; "twice" and "gone" end without offsets.
  EXPECT_EQ(steps[0].evidenceAnchored, 3u);
  EXPECT_EQ(steps[0].evidenceUnanchored, 2u);
  EXPECT_EQ(steps[0].done, 1);
  EXPECT_EQ(steps[0].remaining, 0);
  EXPECT_TRUE(steps[1].finished);

  const std::string mended = "The effect of specifications on the effect";
  EXPECT_EQ(readPageText(db(), paper, 1), mended);
  // The hash is computed anew from the mended text, so it does not go on describing the old one.
  EXPECT_EQ(scalar("SELECT text_hash FROM paper_pages WHERE paper_id = $1 AND page_number = 1", {paper}),
            pdf::sha256Hex(mended));
  EXPECT_EQ(pagesFound("specifications"), std::vector<std::string>{"Ligatures#1"});
  EXPECT_EQ(pagesFound("effect"), std::vector<std::string>{"Ligatures#1"});
  // Each ligature code grows into two letters. Two of them stand before the second "effect", so
  // its start moves from 34 to 36, and its own ligature makes it end at 42, not 41.
  EXPECT_EQ(evidence("second"), (std::vector<db::Json>{"effect", 36, 42}));
  // Also moved by two, from 27 to 29, with the length of six unchanged.
  EXPECT_EQ(evidence("after"), (std::vector<db::Json>{"on the", 29, 35}));
  EXPECT_EQ(evidence("only"), (std::vector<db::Json>{"specifications", 14, 28}));
  // Evidence that cannot be placed keeps its snippet exactly as stored, raw code included.
  EXPECT_EQ(evidence("twice"), (std::vector<db::Json>{"e\x1b"
                                                      "ect",
                                                      nullptr, nullptr}));
  EXPECT_EQ(evidence("gone"), (std::vector<db::Json>{"words no longer there", nullptr, nullptr}));
  EXPECT_EQ(scalar("SELECT text_hash FROM paper_pages WHERE paper_id = $1", {plain}), plainHash);

  // Once finished it never looks again, even at text that would qualify.
  importAsBefore("Later.pdf", {{"e\x1b"
                                "ect"}});
  // The paper just imported holds a lost ligature, yet the step reports the end at once and its
  // page stays as it was.
  EXPECT_TRUE(mendNextPaperWithLostLetters(db()).finished);
  EXPECT_EQ(
      readPageText(db(),
                   scalar("SELECT paper_id FROM paper_files WHERE filename = 'Later.pdf'").get<std::string>(),
                   1),
      "e\x1b"
      "ect");
}

TEST_F(LostLettersMendTest, TextFromElsewhereStaysAndSilentPagesAskForRecognition) {
  const std::string read = importAsBefore("Read.pdf", {{"e\x1b"
                                                        "ect"}});
  // Text recognition (or the reader) wrote this page: it has words the extraction never had.
  db().execute("UPDATE paper_pages SET text_content = $1 WHERE paper_id = $2",
               {"Recognised words and a stray \x1b", read});
  // The page consists of control codes alone, and with these glyph names the mend finds no letters
  // for them. The codes jump from 8 to 14 (hex 0e), past those that count as white space.
  const std::string silent =
      importAsBefore("Silent.pdf", {{"\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f"}}, "glyph");
  EXPECT_EQ(scalar("SELECT ocr_status FROM paper_files WHERE paper_id = $1", {silent}), "not_required");

  const std::vector<LostLettersStep> steps = runToTheEnd();
  // Both papers take a step although neither gets new text; the third step is the end.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].pagesMended, 0u);
  // The stray code makes the page look like a candidate, but its text differs from what an
  // unmended extraction of the file gives, so it is not overwritten.
  EXPECT_EQ(readPageText(db(), read, 1), "Recognised words and a stray \x1b");
  EXPECT_EQ(steps[1].paperId, silent);
  EXPECT_TRUE(steps[1].recognitionAsked);
  EXPECT_EQ(scalar("SELECT ocr_status FROM paper_files WHERE paper_id = $1", {silent}), "required");
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {silent}),
            "ocr_required");
}

TEST_F(LostLettersMendTest, AFileThatChangedKeepsItsTextAndTheMendGoesOn) {
  const std::string changed = importAsBefore("Changed.pdf", {{"e\x1b"
                                                              "ect"}});
  const std::string next = importAsBefore("Next.pdf", {{"o\x1e"
                                                        "ce"}});
  // Replaces the file after its import, so it no longer matches the stored hash and its new text
  // must not reach the old paper.
  quorvel::testing::pdf::writeFile(folder() / "Changed.pdf",
                                   quorvel::testing::pdf::texBitmapFontPdf({{"other"}}));
  CancelFlag cancel;
  cancel.cancel();
  // The cancelled call must not use up the paper it was working on: the first step of the later
  // run still reports the changed one.
  EXPECT_THROW(mendNextPaperWithLostLetters(db(), &cancel), Cancelled);

  const std::vector<LostLettersStep> steps = runToTheEnd();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].paperId, changed);
  EXPECT_EQ(steps[0].pagesMended, 0u);
  EXPECT_EQ(readPageText(db(), changed, 1),
            "e\x1b"
            "ect");
  EXPECT_EQ(steps[1].paperId, next);
  // Here one code stands for three letters, ffi, between "o" and "ce". The changed file before it
  // did not stop the mend.
  EXPECT_EQ(readPageText(db(), next, 1), "office");
}

}  // namespace
}  // namespace quorvel::library
