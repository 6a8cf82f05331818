// Page text extraction over generated documents: page accounting, trimming, digests, the OCR rule, the
// per-page content cap, damaged and encrypted files, and the verification that runs first.
#include "pdf/extraction.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "pdf/inspection.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/test_paths.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;

// Draws known text into small PDFs, runs the page text extraction on them and compares page count,
// texts, hashes, failed pages and the OCR flag with what was drawn. The helpers below reduce a
// result or a failure to plain strings, so that one comparison covers either. Tests that need only
// bytes extract from memory; the one about the recorded digest writes a file, because there the
// digest is checked before any parsing. Failures come in two sorts: a page that fails is listed in
// the result, while a document that fails throws BareError.
std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// Lists only the pages that were extracted. A failed page leaves no gap, so with pages 3 and 4 of
// 5 failing the result has three texts.
std::vector<std::string> textsOf(const PageExtraction& extraction) {
  std::vector<std::string> texts;
  for (const PageText& page : extraction.pages) texts.push_back(page.textContent);
  return texts;
}

// Catches BareError alone; any other exception escapes and fails the calling test. "(parsed)"
// means only that nothing was thrown, so it also covers a result with failed pages.
std::string parseError(const std::string& bytes) {
  try {
    extractPdfPagesFromMemory(bytes);
  } catch (const BareError& error) {
    return error.what();
  }
  return "(parsed)";
}

// A content stream drawing `line` and padded with spaces to exactly `size` bytes.
std::string contentOfSize(const std::string& line, std::size_t size) {
  std::string content = textOps({line});
  // The size must be at least that of the drawn operators, since the subtraction is unsigned and
  // would wrap to a huge count. Spaces between PDF operators mean nothing, so the padding changes
  // the size and not the text.
  content += repeat(' ', size - content.size());
  return content;
}

// One document: pageContents holds a content stream per page, texts the expected text of each page
// in the same order.
struct OcrCase {
  const char* name;
  std::vector<std::string> pageContents;
  std::vector<std::string> texts;
  bool requiresOcr;
};

TEST(ExtractPdfPages, TextPerPageAndTheOcrRule) {
  // The OCR cases fit a threshold of 20 bytes of text per page, counted in UTF-8 and averaged over
  // the document: 59 bytes on 3 pages fall below 60 and need OCR, 60 do not. Seven CJK characters
  // of 3 bytes make 21 and pass, six make 18 and do not. A document without pages needs no OCR.
  const OcrCase cases[] = {
      {"ten scanned pages", std::vector<std::string>(10, ""), std::vector<std::string>(10, ""), true},
      {"59 bytes on 3 pages",
       {textOps({repeat('a', 20)}), textOps({repeat('b', 20)}), textOps({repeat('c', 19)})},
       {repeat('a', 20), repeat('b', 20), repeat('c', 19)},
       true},
      {"60 bytes on 3 pages",
       {textOps({repeat('a', 20)}), textOps({repeat('b', 20)}), textOps({repeat('c', 20)})},
       {repeat('a', 20), repeat('b', 20), repeat('c', 20)},
       false},
      {"7 CJK characters are 21 bytes",
       {cjkOps(U"\u4e2d\u6587\u6587\u672c\u63d0\u53d6\u6d4b")},
       {"\u4e2d\u6587\u6587\u672c\u63d0\u53d6\u6d4b"},
       false},
      {"6 CJK characters are 18 bytes",
       {cjkOps(U"\u4e2d\u6587\u6587\u672c\u63d0\u53d6")},
       {"\u4e2d\u6587\u6587\u672c\u63d0\u53d6"},
       true},
      {"outer white space trimmed, inner line feed kept",
       {textOps({"   ", "  first line  ", "second line   ", "  "})},
       {"first line  \nsecond line"},
       false},
      {"empty page tree", {}, {}, false},
  };
  for (const OcrCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PageExtraction extraction = extractPdfPagesFromMemory(simplePdf(c.pageContents));
    EXPECT_EQ(extraction.pageCount, static_cast<int>(c.pageContents.size()));
    EXPECT_EQ(textsOf(extraction), c.texts);
    EXPECT_TRUE(extraction.failedPages.empty());
    EXPECT_EQ(extraction.requiresOcr, c.requiresOcr);
    // No page failed in these cases, so page numbers run from 1 without a gap. The hash is that of
    // the trimmed text as returned, not of the text as drawn.
    for (std::size_t i = 0; i < extraction.pages.size(); ++i) {
      EXPECT_EQ(extraction.pages[i].pageNumber, static_cast<int>(i + 1));
      EXPECT_EQ(extraction.pages[i].textHash, sha256Of(extraction.pages[i].textContent));
    }
  }
}

TEST(ExtractPdfPages, TrimsEveryUnicodeWhiteSpaceCharacter) {
  // The set is Unicode's White_Space property, wider than the ASCII one: U+3000 and U+0085 are
  // trimmed at both ends. U+200B and U+FEFF lack the property and stay.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {" \t\r\n\v\f text \n", "text"},
      {"\u3000\u00a0\u2003\u205f\u202f\u2028\u2029\u1680\u0085inner \n kept\u3000", "inner \n kept"},
      {"\u200bzero-width space is not white space\ufeff", "\u200bzero-width space is not white space\ufeff"},
      {"  \n  ", ""},
      {"", ""},
      {"\u4e2d", "\u4e2d"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeWhiteSpace(c.input), c.expected) << c.input;
  // Broken UTF-8 from a library never escapes as broken UTF-8.
  EXPECT_EQ(trimUnicodeWhiteSpace(" a\xFF "), "a\uFFFD");
}

TEST(ExtractPdfPages, RecordKeepsItsKeyOrder) {
  PageExtraction extraction;
  extraction.pageCount = 2;
  extraction.pages.push_back({1, "x", sha256Of("x")});
  extraction.failedPages.push_back({2, "broken"});
  extraction.requiresOcr = true;
  // Compares the dumped string, because comparing parsed objects could miss a change of order. The
  // expected order is not alphabetical: page_count stands before failed_pages.
  EXPECT_EQ(extraction.toJson().dump(),
            "{\"page_count\":2,\"pages\":[{\"page_number\":1,\"text_content\":\"x\",\"text_hash\":\"" +
                sha256Of("x") +
                "\"}],\"failed_pages\":[{\"page_number\":2,\"error\":\"broken\"}],\"requires_ocr\":true}");
}

TEST(ExtractPdfPages, PageContentIsCappedAt16MiBPerPage) {
  PdfSpec spec;
  // The long runs of spaces shrink to very little when compressed, so the cap has to be measured
  // on the decoded content.
  spec.compress = true;
  // The limit itself is allowed and one byte more is not. On the fourth page each stream is within
  // the limit alone, but together they hold 8,388,609 + 8,388,608 = 16,777,217 bytes, one over 16
  // MiB.
  spec.pages = {
      {{textOps({"before"})}},
      {{contentOfSize("at the limit", kPageContentLimit)}},
      {{contentOfSize("over the limit", kPageContentLimit + 1)}},
      {{contentOfSize("half", kPageContentLimit / 2 + 1), contentOfSize("half", kPageContentLimit / 2)}},
      {{textOps({"after"})}},
  };
  const PageExtraction extraction = extractPdfPagesFromMemory(writePdf(spec));
  EXPECT_EQ(extraction.pageCount, 5);
  // The text of page 5 shows that extraction goes on after failed pages.
  EXPECT_EQ(textsOf(extraction), (std::vector<std::string>{"before", "at the limit", "after"}));
  ASSERT_EQ(extraction.failedPages.size(), 2u);
  EXPECT_EQ(extraction.failedPages[0].pageNumber, 3);
  EXPECT_EQ(extraction.failedPages[1].pageNumber, 4);  // the streams of a page count together
  EXPECT_NE(extraction.failedPages[0].error.find("limit"), std::string::npos)
      << extraction.failedPages[0].error;
}

TEST(ExtractPdfPages, EveryPageFailingStillAnswers) {
  PdfSpec spec;
  spec.compress = true;
  spec.pages = {{{contentOfSize("big", kPageContentLimit + 10)}},
                {{contentOfSize("big", kPageContentLimit + 10)}}};
  const PageExtraction extraction = extractPdfPagesFromMemory(writePdf(spec));
  EXPECT_TRUE(extraction.pages.empty());
  EXPECT_EQ(extraction.failedPages.size(), 2u);
  // Two pages with no text at all are below the OCR threshold, unlike a document with no pages.
  EXPECT_TRUE(extraction.requiresOcr);
}

TEST(ExtractPdfPages, DamagedDocuments) {
  PdfSpec broken;
  broken.breakXref = true;
  broken.pages = {{{textOps({"repaired from a broken cross-reference table"})}}};
  EXPECT_EQ(textsOf(extractPdfPagesFromMemory(writePdf(broken))),
            std::vector<std::string>{"repaired from a broken cross-reference table"});

  const struct {
    const char* name;
    std::string bytes;
  } unparseable[] = {
      {"header only", "%PDF-"},
      {"header then garbage", "%PDF-1.7\n" + repeat('\x01', 300)},
  };
  for (const auto& c : unparseable) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(startsWith(parseError(c.bytes), "Unable to parse PDF: ")) << parseError(c.bytes);
  }

  // A file cut in half either yields its repaired pages or fails to parse; it never fails otherwise.
  const std::string whole = simplePdf({textOps({"one"}), textOps({"two"})});
  // The step is a seventh of the file, which gives seven cuts: for 700 bytes they fall at 10, 110
  // and so on up to 610.
  for (std::size_t cut = 10; cut < whole.size(); cut += whole.size() / 7) {
    const std::string message = parseError(whole.substr(0, cut));
    EXPECT_TRUE(message == "(parsed)" || startsWith(message, "Unable to parse PDF: ")) << message;
  }
}

TEST(ExtractPdfPages, EncryptedDocuments) {
  TempFolder folder;
  const auto plain = folder / "plain.pdf";
  writeFile(plain, simplePdf({textOps({"secret findings"})}));
  const auto userLocked = folder / "user.pdf";
  const auto ownerOnly = folder / "owner.pdf";
  // The first copy needs a password to open, the second only carries an owner password. The skip
  // returns from the test, so nothing below runs without both files.
  if (!encryptWithQpdf(plain, userLocked, "user-password", "owner-password") ||
      !encryptWithQpdf(plain, ownerOnly, "", "owner-password")) {
    GTEST_SKIP() << "qpdf is not installed (scripts/install-deps installs it)";
  }
  // A password is never asked for: a document that needs one cannot be opened.
  EXPECT_EQ(parseError(readFile(userLocked)),
            "Unable to parse PDF: the document is encrypted and cannot be opened without a password");
  // Only restrictions, empty user password: MuPDF opens it and the text comes out.
  EXPECT_EQ(textsOf(extractPdfPagesFromMemory(readFile(ownerOnly))),
            std::vector<std::string>{"secret findings"});
}

TEST(ExtractPdfPages, VerifiesTheFileFirst) {
  TempFolder folder;
  const std::string original = simplePdf({textOps({"original"})});
  const std::string path = put(folder / "paper.pdf", original);
  const std::string digest = sha256Of(original);

  const PageExtraction extraction = extractPdfPages(path, digest);
  EXPECT_EQ(textsOf(extraction), std::vector<std::string>{"original"});

  // Reads the file anew at each call, so every check below sees what was last written to the path.
  const auto failure = [&](const std::string& expected) {
    try {
      extractPdfPages(path, expected);
    } catch (const BareError& error) {
      return std::string(error.what());
    }
    return std::string("(extracted)");
  };
  std::string upper = digest;
  // The digest is compared as text, so the same value in capitals counts as a changed file. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failure(upper), kExtractChangedMessage);

  writeFile(path, simplePdf({textOps({"replaced"})}));
  EXPECT_EQ(failure(digest), kExtractChangedMessage);

  writeFile(path, "%PDF-1.7 but nothing else");
  // The digest given here matches the damaged content, so the check passes and the parser's own
  // error comes out.
  EXPECT_TRUE(startsWith(failure(sha256Of("%PDF-1.7 but nothing else")), "Unable to parse PDF: "));

  std::filesystem::remove(path);
  EXPECT_TRUE(startsWith(failure(digest), "Unable to access file: ")) << failure(digest);
}

}  // namespace
}  // namespace quorvel::pdf

namespace quorvel::pdf {
namespace {

// Found by the fuzzer: a repaired page tree on which MuPDF's page-by-page lookup never finishes (mutool
// hangs on it too). Every page must still be accounted for, quickly.
TEST(ExtractPdfPages, HostilePageTreeDoesNotHang) {
  const std::string bytes = quorvel::testing::pdf::readFile(std::filesystem::path(QUORVEL_PDF_TEST_DATA) /
                                                            "endless-page-lookup.pdf");
  ASSERT_FALSE(bytes.empty());
  const PageExtraction extraction = extractPdfPagesFromMemory(bytes);
  EXPECT_GT(extraction.pageCount, 0);
  // Each page must end up in one list or the other. The test sets no time limit, so a hang shows
  // as a run that does not end.
  EXPECT_EQ(extraction.pages.size() + extraction.failedPages.size(),
            static_cast<std::size_t>(extraction.pageCount));
}

}  // namespace
}  // namespace quorvel::pdf
