// The import pipeline over real PDFs and a real database: rows and pages written, the summary's counters and
// their order, duplicates by digest and by path, failures of inspection, writing and extraction, the
// failed-pages text, progress reports, and two imports of one folder at the same time. Every test runs with
// the look-ahead extraction on and off, which must not change any result.
#include "app/library/import_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "app/library/extraction_resume.h"
#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "db/storage_errors.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
namespace fixtures = quorvel::testing::pdf;

// The parameter comes in through WithParamInterface because LibraryTest already brings the test
// base class. The helpers are public since the lambdas in DuplicatesByDigestOrPath call them
// through an ImportTest reference, which protected access would not allow from a generated test
// class.
class ImportTest : public LibraryTest, public ::testing::WithParamInterface<bool> {
 public:
  // Tests that need a callback, a limit or a cancel flag start from this value and add to it;
  // building ImportOptions from scratch would drop the parameter and run the same mode twice.
  ImportOptions options() const {
    ImportOptions options;
    options.extractAhead = GetParam();
    return options;
  }
  // Imports with no callbacks set. That matters in ReimportOfAFailedPaperRetriesItsExtraction,
  // where the absence of resumeExtraction is what is being tested.
  ImportSummary importFiles(const std::vector<std::string>& paths) {
    return importPdfFiles(db(), paths, options());
  }
};

// Bool() yields false and true, so each test runs once as "inOrder" and once as "ahead"; the
// generator gives the two instances those names in place of an index.
INSTANTIATE_TEST_SUITE_P(ExtractAhead, ImportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ahead" : "inOrder"; });

// A page that runs out of its own time leaves the paper 'partial'; the import offers such a paper, and only
// such a paper, for one more extraction later. A page that fails for another reason is not worth retrying.
TEST_P(ImportTest, OffersAPaperPartialOnlyOnTimeForOneMoreTry) {
  const std::filesystem::path slow = folder() / "slow.pdf";
  // The first page is short and readable and the second draws 100,000 strings, so the paper ends
  // with one page read and one out of time, which is what 'partial' stands for here.
  fixtures::writeFile(
      slow,
      fixtures::simplePdf(
          {fixtures::textOps({"A quick first page of plain text, long enough to count as a text layer"}),
           fixtures::textOps(std::vector<std::string>(100'000, "slow"))}));
  const auto quick = writePdf("quick.pdf", {"Only quick text on this page"});
  ImportOptions slowPages = options();
  // The limit has to lie between the two kinds of page: long enough for a line of plain text, too
  // short for the 100,000 strings. Raising it far enough would let the slow page finish and leave
  // nothing to offer.
  slowPages.limits.pageTime = std::chrono::milliseconds(20);
  std::vector<std::string> offered;
  slowPages.retryOverTime = [&](const std::string& paperId) { offered.push_back(paperId); };
  importPdfFiles(db(), {slow.string(), quick.string()}, slowPages);
  const db::Json slowPaper = scalar("SELECT paper_id FROM paper_files WHERE filename = 'slow.pdf'");
  // Comparing the whole list also proves that quick.pdf was not offered and that slow.pdf was
  // offered once.
  EXPECT_EQ(offered, std::vector<std::string>{slowPaper.get<std::string>()});
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE filename = 'slow.pdf'"), "partial");
}

TEST_P(ImportTest, WritesPaperFileAndPageRows) {
  // The middle page has no text on purpose: it must still get its own row and count towards
  // indexedPages, so that the third page keeps number 3.
  const auto paper = writePdf("Smith_2020--Trust-in-AI.pdf", {"Trust calibration in automated advice", "",
                                                              "Organizational trust and its limits"});
  const auto summary = importFiles({paper.string()});
  db::Json summaryJson = toJson(summary);
  const db::Json firstPaperId = summaryJson["firstPaperId"];
  // The id is generated anew in each run, so it is taken out before the comparison and checked
  // against the papers row instead.
  summaryJson.erase("firstPaperId");
  // Comparing the whole text also catches a field that was added, renamed or dropped. The keys
  // stand in alphabetical order because the JSON object sorts them.
  EXPECT_EQ(
      summaryJson.dump(),
      R"({"cancelled":false,"doiDuplicates":[],"duplicates":0,"extractionFailed":0,"failed":[],"imported":1,"indexedPages":3,"ocrRequired":0,"passwordNeeded":0})");

  const auto papers = db().select("SELECT * FROM papers");
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(firstPaperId, papers[0]["id"]);
  // The title comes from the file name: the extension goes, and each run of underscores or hyphens
  // becomes one space, so "Smith_2020--Trust" gives "Smith 2020 Trust" with a single space for the
  // two hyphens.
  EXPECT_EQ(papers[0]["title"], "Smith 2020 Trust in AI");
  EXPECT_EQ(papers[0]["reading_status"], "to_read");
  EXPECT_EQ(papers[0]["favorite"], 0);
  const std::string paperId = papers[0]["id"];

  const auto files = db().select("SELECT * FROM paper_files");
  ASSERT_EQ(files.size(), 1u);
  const auto& file = files[0];
  EXPECT_NE(file["id"], paperId);
  EXPECT_EQ(file["paper_id"], paperId);
  EXPECT_EQ(file["path"], std::filesystem::canonical(paper).string());
  EXPECT_EQ(file["filename"], "Smith_2020--Trust-in-AI.pdf");
  EXPECT_EQ(file["size_bytes"], std::filesystem::file_size(paper));
  EXPECT_EQ(file["sha256"], fixtures::sha256Of(fixtures::readFile(paper)));
  // The pattern fixes the stored form of the time: UTC with three decimals and a closing Z.
  EXPECT_TRUE(std::regex_match(file["modified_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(file["last_verified_at"].is_null());
  EXPECT_EQ(file["state"], "available");
  EXPECT_EQ(file["extraction_status"], "ready");
  EXPECT_EQ(file["page_count"], 3);
  EXPECT_TRUE(file["extraction_error"].is_null());
  EXPECT_FALSE(file["extracted_at"].is_null());
  EXPECT_EQ(file["ocr_status"], "not_required");

  const auto pages = db().select("SELECT page_number, text_content, text_hash FROM paper_pages ORDER BY 1");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1]["text_content"], "");
  EXPECT_EQ(pages[2]["text_content"], "Organizational trust and its limits");
  EXPECT_EQ(pages[2]["text_hash"], fixtures::sha256Of("Organizational trust and its limits"));
  // The query is a shortened form of a word that stands on page 3 alone, so one hit with that page
  // number shows that the text index was filled together with the page rows.
  const auto hits = searchFullText(db(), "organ");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].pageNumber, 3);
}

// Each case starts from an empty Library, may import something first, then imports `paths`.
struct SummaryCase {
  const char* name;
  // Runs against the emptied Library and returns the paths for the import that is measured. What
  // it imports itself shows up in papersAfter but not in the two counters.
  std::function<std::vector<std::string>(ImportTest&)> prepare;
  std::int64_t imported;
  std::int64_t duplicates;
  std::int64_t papersAfter;
};

// A file is a duplicate when either its digest or its path is already in the Library. The cases
// separate the two: the copy shares only the digest, the changed file only the path.
TEST_P(ImportTest, DuplicatesByDigestOrPath) {
  const SummaryCase cases[] = {
      {"same file twice in one import",
       [](ImportTest& t) {
         // The Library is empty at the start, so the second entry can be recognised only if the
         // import takes account of what it has just written: 1 imported, 1 duplicate.
         const auto a = t.writePdf("a.pdf", {"alpha"}).string();
         return std::vector<std::string>{a, a};
       },
       1, 1, 1},
      {"byte-identical copy at another path",
       [](ImportTest& t) {
         const auto a = t.writePdf("a.pdf", {"alpha"});
         t.importFiles({a.string()});
         const auto copy = t.folder() / "elsewhere" / "copy.pdf";
         std::filesystem::create_directories(copy.parent_path());
         std::filesystem::copy_file(a, copy);
         return std::vector<std::string>{copy.string()};
       },
       0, 1, 1},
      {"changed file at a Library path",
       [](ImportTest& t) {
         const auto a = t.writePdf("a.pdf", {"alpha"});
         t.importFiles({a.string()});
         // Writing under the same name replaces the bytes, so the digest no longer matches and the
         // path alone makes this a duplicate.
         t.writePdf("a.pdf", {"changed since"});
         return std::vector<std::string>{a.string()};
       },
       0, 1, 1},
      {"the same PDF through a relative path",
       [](ImportTest& t) {
         const auto a = t.writePdf("sub/a.pdf", {"alpha"});
         // The path leads through "sub/.." back to the same file, so its spelling differs from the
         // first entry although both name one PDF.
         const auto roundabout = a.parent_path() / ".." / "sub" / "a.pdf";
         return std::vector<std::string>{a.string(), roundabout.string()};
       },
       1, 1, 1},
      {"no entries at all", [](ImportTest&) { return std::vector<std::string>{}; }, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the papers takes their file rows along, without which the digests and paths of the
    // previous case would turn this one's files into duplicates. The PDFs on disk stay and are
    // overwritten where a name is used again.
    db().execute("DELETE FROM papers");
    const auto paths = c.prepare(*this);
    const ImportSummary summary = importFiles(paths);
    EXPECT_EQ(summary.imported, c.imported);
    EXPECT_EQ(summary.duplicates, c.duplicates);
    EXPECT_TRUE(summary.failed.empty());
    EXPECT_EQ(summary.extractionFailed, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), c.papersAfter);
    EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files"), c.papersAfter);
    // The first file names its paper whether this import wrote it or found it in the Library.
    EXPECT_EQ(summary.firstPaperId,
              c.papersAfter == 0 ? std::string() : scalar("SELECT id FROM papers").get<std::string>());
  }
}

TEST_P(ImportTest, ChangedFileAtAKnownPathKeepsTheRecordedDigest) {
  const auto a = writePdf("a.pdf", {"alpha"});
  // The digest must be computed before the file is overwritten below, or it would describe the
  // second version.
  const std::string original = fixtures::sha256Of(fixtures::readFile(a));
  importFiles({a.string()});
  writePdf("a.pdf", {"beta"});
  importFiles({a.string()});
  // The recorded digest is the fingerprint that relinking and verified deletion compare with, so
  // importing a changed file again must not replace it.
  EXPECT_EQ(scalar("SELECT sha256 FROM paper_files"), original);
}

TEST_P(ImportTest, FileReplacedBetweenInspectionAndExtraction) {
  const auto a = writePdf("a.pdf", {"alpha"});
  // Inspection and import are called separately here to leave a gap between them: the entries
  // describe the first version of the file, and the extraction meets the second.
  const auto entries = pdf::inspectPdfFiles({a.string()});
  writePdf("a.pdf", {"replaced by another PDF"});

  const ImportSummary summary = importInspectedPdfs(db(), entries, options());
  // The two counters overlap: a paper whose row was written counts as imported even when its
  // extraction then fails, so one file gives 1 and 1.
  EXPECT_EQ(summary.imported, 1);
  EXPECT_EQ(summary.extractionFailed, 1);
  EXPECT_EQ(summary.indexedPages, 0);
  const auto file = db().select("SELECT extraction_status, extraction_error, page_count FROM paper_files");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["extraction_status"], "failed");
  // The stored reason is the core's own, so the drawer can say what to do about it.
  EXPECT_EQ(file[0]["extraction_error"], pdf::kExtractChangedMessage);
  // The page count stays NULL and no page is stored, so text from the replacing file is not filed
  // under the digest of the first one.
  EXPECT_TRUE(file[0]["page_count"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages"), 0);
}

TEST_P(ImportTest, InspectionFailuresComeBeforeWriteFailures) {
  // The database itself refuses one file row, as a full disk or a constraint would.
  db().execute(
      "CREATE TRIGGER refuse_one_file BEFORE INSERT ON paper_files WHEN NEW.filename = 'refused.pdf' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const auto good = writePdf("good.pdf", {"good"});
  const auto refused = writePdf("refused.pdf", {"refused"});
  fixtures::writeFile(folder() / "notes.txt", "not a pdf");
  const std::string missing = (folder() / "missing.pdf").string();

  // The refused file is given first yet is expected last among the failures, which shows that the
  // order goes by the stage of the failure and not by the position in the input.
  const ImportSummary summary =
      importFiles({refused.string(), good.string(), (folder() / "notes.txt").string(), missing});
  EXPECT_EQ(summary.imported, 1);
  ASSERT_EQ(summary.failed.size(), 3u);
  EXPECT_EQ(summary.failed[0].path, (folder() / "notes.txt").string());
  EXPECT_EQ(summary.failed[0].error, "Only PDF files can be imported.");
  EXPECT_EQ(summary.failed[1].path, missing);
  // The rest of the message is the system's own reason, so only its beginning is compared.
  EXPECT_EQ(summary.failed[1].error.rfind("Unable to access file: ", 0), 0u) << summary.failed[1].error;
  // A write failure carries the canonical path, while the two inspection failures above carry the
  // path as it was given.
  EXPECT_EQ(summary.failed[2].path, std::filesystem::canonical(refused).string());
  EXPECT_EQ(summary.failed[2].error, "Unable to save PDF to the local Library.");
  // The refused file left no paper behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 1);
  EXPECT_EQ(scalar("SELECT title FROM papers"), "good");
}

// One file row needs more room than the database may grow by, so SQLite itself answers "disk full": that
// file is reported with the disk's sentence, not the general one, the files around it are imported, and it
// is imported once there is room.
TEST_P(ImportTest, AFullDiskIsNamedForTheFileItStopped) {
  db().execute("CREATE TABLE ballast (bytes BLOB)");
  // The large insert belongs to the same statement as the file row, so when it does not fit, the
  // row of big.pdf fails with it. Other file names do not set the trigger off.
  db().execute(
      "CREATE TRIGGER ballast_for_big AFTER INSERT ON paper_files WHEN NEW.filename = 'big.pdf' "
      "BEGIN INSERT INTO ballast VALUES (zeroblob(4000000)); END");
  const std::int64_t pages = scalar("PRAGMA page_count").get<std::int64_t>();
  // At SQLite's default page size of 4096 bytes, 200 more pages are 819,200 bytes: plenty for the
  // rows of the small files, too little for the 4,000,000 bytes of ballast, which need about 977
  // pages.
  db().execute("PRAGMA max_page_count = " + std::to_string(pages + 200));  // on the writing connection
  const auto before = writePdf("before.pdf", {"before"});
  const auto big = writePdf("big.pdf", {"big"});
  const auto after = writePdf("after.pdf", {"after"});

  const ImportSummary summary = importFiles({before.string(), big.string(), after.string()});
  // The file after the failed one is imported too, so a full disk met by one file does not end the
  // import or spoil the transactions that follow.
  EXPECT_EQ(summary.imported, 2);
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].path, std::filesystem::canonical(big).string());
  EXPECT_EQ(summary.failed[0].error, db::kDiskFullMessage);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE filename = 'big.pdf'"), 0);

  // The trigger stays in place, so the second import of big.pdf still writes its ballast and
  // succeeds because the limit is lifted.
  db().execute("PRAGMA max_page_count = 1073741823");
  EXPECT_EQ(importFiles({big.string()}).imported, 1);
  EXPECT_EQ(pagesFound("big"), std::vector<std::string>{"big#1"});
}

// A PDF whose first pages hold `goodTexts` and whose next `failedPages` pages all draw one shared compressed
// content stream that decompresses past the per-page limit, so each of them fails on its own.
std::string pdfWithFailingPages(const std::vector<std::string>& goodTexts, int failedPages) {
  std::string oversized = fixtures::textOps({"too big"});
  // Padding with spaces brings the stream to exactly one byte over the limit. The drawing
  // operators must be shorter than the limit, as the subtraction is unsigned and would wrap round
  // otherwise.
  oversized.append(pdf::kPageContentLimit + 1 - oversized.size(), ' ');
  // packedSize is used both ways: it goes into compress2 as the room available and comes back as
  // the length written, to which the buffer is then cut.
  uLongf packedSize = compressBound(oversized.size());
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(oversized.data()), oversized.size(), 1);
  packed.resize(packedSize);

  std::vector<std::string> objects;  // object n is objects[n - 1]
  const int pageCount = static_cast<int>(goodTexts.size()) + failedPages;
  // Objects 1 to 4 are the catalog, the page tree, the font and the shared oversized stream. From
  // 5 on each page takes two numbers: page i is object 5 + 2i and its own content is 6 + 2i.
  const int firstPage = 5;
  std::string kids;
  // With three pages this gives "5 0 R 7 0 R 9 0 R ", stepping over the content objects in
  // between.
  for (int i = 0; i < pageCount; ++i) kids += std::to_string(firstPage + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                    packed + "\nendstream");
  for (int i = 0; i < pageCount; ++i) {
    const bool good = i < static_cast<int>(goodTexts.size());
    // The page was not yet appended when its content number is computed, so the order of the two
    // push_back calls below must stay page first, content second.
    const int own = firstPage + 2 * i + 1;
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(good ? own : 4) + " 0 R >>");
    // A failing page points at object 4 but still gets an empty stream of its own, which keeps the
    // numbering at two objects per page.
    const std::string content = good ? fixtures::textOps({goodTexts[static_cast<std::size_t>(i)]}) : "";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so that it points at the first byte of "n
    // 0 obj", as the cross-reference table requires.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the list of free objects and has no object behind it, so the table and
  // /Size count one more than the objects written.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes long, and the space before the line feed
    // makes up the last one: 10 + 1 + 5 + 1 + 1 + 1 + 1. The buffer also holds the closing null.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct FailedPagesCase {
  const char* name;
  int goodPagesFirst;
  std::string goodText;
  int failedPages;
  const char* status;
  const char* ocrStatus;
  // At most ten failed pages are listed: 15 failures give 10 lines, 2 failures give 2.
  std::size_t errorLines;
  std::int64_t ocrRequired;
};

TEST_P(ImportTest, FailedPagesSetStatusAndTheTenLineErrorText) {
  // With one readable page in front, the first case expects "Page 2: " to "Page 11: " out of
  // failed pages 2 to 16. In the second the readable page is empty, and the need for OCR decides
  // the status although pages failed as well.
  const FailedPagesCase cases[] = {
      {"15 failed pages, enough text elsewhere", 1, std::string(400, 'x'), 15, "partial", "not_required", 10,
       0},
      {"failed pages on a document that needs OCR", 1, "", 2, "ocr_required", "required", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db().execute("DELETE FROM papers");
    const auto path = folder() / (std::string(c.name) + ".pdf");
    fixtures::writeFile(
        path, pdfWithFailingPages(std::vector<std::string>(c.goodPagesFirst, c.goodText), c.failedPages));

    const ImportSummary summary = importFiles({path.string()});
    EXPECT_EQ(summary.imported, 1);
    // Only pages that could be read are indexed, while page_count covers the failed ones too: 1
    // against 16 in the first case.
    EXPECT_EQ(summary.indexedPages, c.goodPagesFirst);
    EXPECT_EQ(summary.ocrRequired, c.ocrRequired);
    const auto file = db().select("SELECT * FROM paper_files").at(0);
    EXPECT_EQ(file["extraction_status"], c.status);
    EXPECT_EQ(file["ocr_status"], c.ocrStatus);
    EXPECT_EQ(file["page_count"], c.goodPagesFirst + c.failedPages);
    const std::string error = file["extraction_error"];
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop collects what stands before each line feed and the push after it adds the
    // remainder, so a line feed at the end of the stored text would show up as an extra empty line
    // and fail the count.
    for (std::size_t end; (end = error.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(error.substr(start, end - start));
    }
    lines.push_back(error.substr(start));
    ASSERT_EQ(lines.size(), c.errorLines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string prefix = "Page " + std::to_string(c.goodPagesFirst + 1 + static_cast<int>(i)) + ": ";
      EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
      // A reason must follow the page number; the prefix alone is not enough.
      EXPECT_GT(lines[i].size(), prefix.size());
    }
  }
}

TEST_P(ImportTest, ProgressReportsEveryFileInOrder) {
  const auto a = writePdf("a.pdf", {"one", "two"});
  const auto b = writePdf("b.pdf", {"three"});
  std::vector<ImportProgress> reports;
  ImportOptions withProgress = options();
  withProgress.progress = [&](const ImportProgress& progress) { reports.push_back(progress); };
  importPdfFiles(db(), {a.string(), (folder() / "gone.pdf").string(), b.string(), a.string()}, withProgress);

  std::vector<std::string> seen;
  for (const auto& r : reports) seen.push_back(toJson(r).dump());
  const std::string pa = std::filesystem::canonical(a).string();
  const std::string pb = std::filesystem::canonical(b).string();
  // Files count as inspected as the writer reaches them, and the missing one leaves the total then.
  const auto report = [](std::size_t inspected, std::size_t total, std::size_t processed,
                         const std::string& current, int papers, int pages) {
    return ImportProgress{inspected, total, processed, current, papers, pages};
  };
  // Traced through: a.pdf is reached first; on the way to b.pdf the missing file is inspected and
  // dropped, so 3 are inspected of a total of 3, with 1 paper and 2 pages written. The repeated
  // a.pdf makes 4 inspected against a total of 3, so inspected can exceed total. The last report
  // names no file and has all 3 processed.
  const std::vector<ImportProgress> expected = {
      report(0, 4, 0, "", 0, 0), report(1, 4, 0, pa, 0, 0), report(3, 3, 1, pb, 1, 2),
      report(4, 3, 2, pa, 2, 3), report(4, 3, 3, "", 2, 3),
  };
  ASSERT_EQ(reports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], toJson(expected[i]).dump()) << i;
}

TEST_P(ImportTest, ExtractingAgainReplacesThePageSet) {
  const auto a =
      writePdf("a.pdf", {"the first page of this paper", "the second page of this paper", "the third page"});
  importFiles({a.string()});
  const std::string paperId = scalar("SELECT id FROM papers");
  // The entry has to match the file as it is now, since an extraction whose file differs from its
  // entry fails, as FileReplacedBetweenInspectionAndExtraction shows.
  const auto entry = pdf::inspectPdfFiles({a.string()}).at(0);
  const auto before = db().select("SELECT id FROM paper_pages ORDER BY page_number");

  const pdf::PageExtraction extraction = extractPaperPages(db(), paperId, entry);
  EXPECT_EQ(extraction.pages.size(), 3u);
  const auto after = db().select("SELECT id FROM paper_pages ORDER BY page_number");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after, before);  // new rows, not added ones
  // Three rows and not six: the index entries of the replaced pages must go with them, or a search
  // would find each page twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_text_fts"), 3);
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files"), "ready");
}

TEST_P(ImportTest, TwoImportsOfOneFolderAtOnceLeaveNoDuplicate) {
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i) {
    writePdf("shared/paper" + std::to_string(i) + ".pdf",
             {"the first page of paper " + std::to_string(i), "the second page of it"});
  }
  // Two files with equal bytes under different names: one paper between both imports.
  std::filesystem::copy_file(folder() / "shared/paper0.pdf", folder() / "shared/twin.pdf");
  const std::string shared = (folder() / "shared").string();

  // The second import runs on its own database handle, as a second window or process would.
  auto second = db::Database::open(folder() / "quorvel.db");
  ImportSummary first;
  ImportSummary other;
  // The thread writes into `other` while this one fills `first`, so `other` may be read only after
  // the join. Each import uses its own handle, and what they share is the database file.
  std::thread racer([&] { other = importPdfDirectories(*second, {shared}, options()); });
  first = importPdfDirectories(db(), {shared}, options());
  racer.join();

  for (const ImportSummary* s : {&first, &other}) {
    EXPECT_TRUE(s->failed.empty()) << toJson(*s).dump();
    // Each import sees all 25 files, the 24 papers and the twin, and must count each one as either
    // imported or duplicate, whichever of the two got to it first.
    EXPECT_EQ(s->imported + s->duplicates, kFiles + 1) << toJson(*s).dump();
    EXPECT_EQ(s->extractionFailed, 0);
  }
  // Which import writes which paper depends on timing, so only the sums are fixed: 24 papers and
  // 48 pages between them.
  EXPECT_EQ(first.imported + other.imported, kFiles);
  EXPECT_EQ(first.indexedPages + other.indexedPages, 2 * kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT sha256) FROM paper_files"), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages"), 2 * kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE extraction_status <> 'ready'"), 0);
}

TEST_P(ImportTest, ACancelledImportKeepsFinishedPapersAndRemovesTheInterruptedOne) {
  const auto first = writePdf("first.pdf", {"finished before the cancel"});
  const auto bomb = folder() / "bomb.pdf";
  fixtures::writeFile(bomb, fixtures::nestedFormsPdf(4, 300));  // hours of work without a budget
  const auto after = writePdf("after.pdf", {"never reached"});

  CancelFlag cancel;
  std::thread canceller;
  ImportOptions withCancel = options();
  withCancel.cancel = &cancel;
  withCancel.progress = [&](const ImportProgress& progress) {
    // The callback may run again for the same file, and assigning to a thread that is still
    // joinable would end the program, so the thread is started once.
    if (progress.currentFile != std::filesystem::canonical(bomb).string() || canceller.joinable()) return;
    canceller = std::thread([&] {
      // The pause lets the extraction of the slow PDF get under way, so that the cancel interrupts
      // running work and not just the step between two files.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel.cancel();
    });
  };
  const auto summary = importPdfFiles(db(), {first.string(), bomb.string(), after.string()}, withCancel);
  // The join relies on the progress callback having started the thread; joining a thread that was
  // never started throws.
  canceller.join();
  db::Json summaryJson = toJson(summary);
  const db::Json firstPaperId = summaryJson["firstPaperId"];
  summaryJson.erase("firstPaperId");
  // The interrupted paper appears in no counter: it is neither imported nor failed, and only
  // first.pdf with its one page remains.
  EXPECT_EQ(
      summaryJson.dump(),
      R"({"cancelled":true,"doiDuplicates":[],"duplicates":0,"extractionFailed":0,"failed":[],"imported":1,"indexedPages":1,"ocrRequired":0,"passwordNeeded":0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 1);
  EXPECT_EQ(firstPaperId, scalar("SELECT id FROM papers"));
  EXPECT_EQ(scalar("SELECT filename FROM paper_files WHERE extraction_status = 'ready'"), "first.pdf");

  // Cancelled before it starts: nothing is inspected or written.
  CancelFlag already;
  already.cancel();
  ImportOptions cancelled = options();
  cancelled.cancel = &already;
  EXPECT_TRUE(importPdfFiles(db(), {after.string()}, cancelled).cancelled);
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 1);
}

// Whenever the cancel comes, with files extracted ahead of the writer, the summary and the last progress
// report count exactly the papers and pages the Library holds afterwards, and every paper it holds is whole.
TEST_P(ImportTest, ACancelCountsExactlyWhatWasWritten) {
  constexpr int kFiles = 40;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(writePdf("many/paper" + std::to_string(i) + ".pdf",
                             {"the first page of paper " + std::to_string(i), "the second page of it"})
                        .string());
  }
  struct Case {
    const char* name;
    std::int64_t cancelAtWritten;  // from the report that says this many were written; -1: another thread
  };
  const Case cases[] = {{"at the first report", 0}, {"after five papers", 5}, {"from another thread", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().execute("DELETE FROM papers");
    CancelFlag cancel;
    std::vector<ImportProgress> reports;
    ImportOptions withCancel = options();
    withCancel.cancel = &cancel;
    // The cancel is set on the importing thread from inside the report, so it takes effect at a
    // known point. The value -1 matches no count and leaves the cancelling to the other thread.
    withCancel.progress = [&](const ImportProgress& progress) {
      reports.push_back(progress);
      if (progress.papersWritten == c.cancelAtWritten) cancel.cancel();
    };
    std::thread canceller;
    if (c.cancelAtWritten < 0) {
      canceller = std::thread([&] {
        // Waiting for the first paper row makes sure that something was written before the cancel,
        // which is why at least one import can be expected below.
        while (count("SELECT COUNT(*) FROM papers") == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel.cancel();
      });
    }
    const ImportSummary summary = importPdfFiles(db(), paths, withCancel);
    // The join comes before the flag, which the thread uses by reference, goes out of scope at the
    // end of the case.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(summary.imported, count("SELECT COUNT(*) FROM papers"));
    EXPECT_EQ(summary.indexedPages, count("SELECT COUNT(*) FROM paper_pages"));
    // A paper caught halfway would be left as 'pending' or 'extracting'; the cancel must remove it
    // and not leave it for later.
    EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE extraction_status <> 'ready'"), 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().papersWritten, summary.imported);
    EXPECT_EQ(reports.back().pagesIndexed, summary.indexedPages);
    if (c.cancelAtWritten >= 0) {
      EXPECT_TRUE(summary.cancelled);
      // Files already extracted ahead of the writer must not be written after the cancel, so the
      // count is exactly 0 or 5 in both modes.
      EXPECT_EQ(summary.imported, c.cancelAtWritten);
    } else {
      // The other thread's cancel can come at any moment, even after the last file, so neither
      // `cancelled` nor an exact count is checked here.
      EXPECT_GE(summary.imported, 1);
    }
  }
}

TEST_P(ImportTest, UnfinishedExtractionsAreDoneAgainInTheBackground) {
  const auto a = writePdf("a.pdf", {"the first page of paper a, long enough", "the second page of paper a"});
  const auto b = writePdf("b.pdf", {"the only page of paper b, long enough"});
  importFiles({a.string(), b.string()});
  // What a crash leaves: one file row never extracted, one cut short during its extraction.
  db().execute("DELETE FROM paper_pages");
  db().execute(
      "UPDATE paper_files SET extraction_status = 'pending', page_count = NULL, extracted_at = NULL "
      "WHERE filename = 'a.pdf'");
  db().execute("UPDATE paper_files SET extraction_status = 'extracting' WHERE filename = 'b.pdf'");

  // The flag, the mutex and the list are declared before the resumer, so they are destroyed after
  // it and stay valid for as long as it can use them.
  CancelFlag stop;
  std::mutex mutex;
  std::vector<ResumedExtraction> reports;
  ExtractionResumer resumer(db(), stop, [&](const ResumedExtraction& done) {
    // The reports come from the background work while the test runs on its own thread, so both
    // sides take the mutex.
    std::lock_guard lock(mutex);
    reports.push_back(done);
  });
  // Both states left by a crash are picked up: 'pending', never begun, and 'extracting', cut
  // short. The number returned is the number of papers queued.
  EXPECT_EQ(resumer.resumeInterrupted(), 2u);
  resumer.waitUntilIdle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE extraction_status = 'ready' AND page_count > 0"),
            2);
  EXPECT_EQ(pagesFound("second"), std::vector<std::string>{"a#2"});
  EXPECT_EQ(pagesFound("only"), std::vector<std::string>{"b#1"});
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 2u);
    // Only the last report is looked at closely: with two papers queued, nothing remains once the
    // second is done.
    EXPECT_EQ(reports[1].extractionStatus, "ready");
    EXPECT_EQ(reports[1].remaining, 0u);
  }

  // A file imported again while its extraction is unfinished is handed over to be extracted again.
  db().execute("UPDATE paper_files SET extraction_status = 'pending' WHERE filename = 'a.pdf'");
  std::vector<std::string> handedOver;
  ImportOptions again = options();
  again.resumeExtraction = [&](const std::string& paperId) { handedOver.push_back(paperId); };
  // Both files are duplicates, but b.pdf is already 'ready', so a.pdf alone is handed over.
  EXPECT_EQ(importPdfFiles(db(), {a.string(), b.string()}, again).duplicates, 2);
  EXPECT_EQ(handedOver,
            std::vector<std::string>{
                scalar("SELECT paper_id FROM paper_files WHERE filename = 'a.pdf'").get<std::string>()});
}

// A paper whose extraction failed (its file was renamed or still being copied) is extracted again when the
// file is imported again, and follows the file to its new path when the old one holds nothing.
TEST_P(ImportTest, ReimportOfAFailedPaperRetriesItsExtraction) {
  const auto a = writePdf("a.pdf", {"alpha words"});
  const auto b = writePdf("b.pdf", {"beta words"});
  ASSERT_EQ(importFiles({a.string(), b.string()}).imported, 2);
  db().execute(
      "UPDATE paper_files SET extraction_status = 'failed', extraction_error = 'Unable to access file: x'");
  const auto moved = folder() / "moved" / "a.pdf";
  std::filesystem::create_directories(moved.parent_path());
  // The rename keeps the bytes, so the file is recognised by its digest while the recorded path
  // now leads nowhere. b.pdf stays where it was and covers the case of an unchanged path.
  std::filesystem::rename(a, moved);
  const std::string aId = scalar("SELECT paper_id FROM paper_files WHERE filename = 'a.pdf'");
  const std::string bId = scalar("SELECT paper_id FROM paper_files WHERE filename = 'b.pdf'");

  std::vector<std::string> handedOver;
  ImportOptions again = options();
  again.resumeExtraction = [&](const std::string& paperId) { handedOver.push_back(paperId); };
  EXPECT_EQ(importPdfFiles(db(), {moved.string(), b.string()}, again).duplicates, 2);
  // The papers are handed over in the order of the input, one call for each.
  EXPECT_EQ(handedOver, (std::vector<std::string>{aId, bId}));
  EXPECT_EQ(scalar("SELECT path FROM paper_files WHERE paper_id = $1", {aId}),
            std::filesystem::canonical(moved).string());
  // The callback here just notes the ids, so the rows can be seen in the state the import gave
  // them: waiting again, with the old error cleared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE extraction_status = 'pending' "
                  "AND extraction_error IS NULL"),
            2);
  // Without a callback to hand it to, the paper stays as it was.
  db().execute("UPDATE paper_files SET extraction_status = 'failed'");
  // The file is still found as a duplicate, but putting it on 'pending' with nobody to extract it
  // would leave it waiting, so the status keeps 'failed'.
  EXPECT_EQ(importFiles({b.string()}).duplicates, 1);
  EXPECT_EQ(scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {bId}), "failed");
}

}  // namespace
}  // namespace quorvel::library
