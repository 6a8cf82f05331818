// Inspection of single paths and of lists: the order of the checks, their exact messages, the ready record's
// fields and key order, links, canonical paths and verification against a recorded digest.
#include "pdf/inspection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "pdf/unicode_text.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/test_paths.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;

// One string serves as both the file's content and the expected value: tests write it to disk,
// then compare the record's size and digest with this same text.
const std::string kValidPdf = simplePdf({textOps({"hello"})});

// Folds both outcomes into one string, so a table can expect either an exact message or "(ready)".
// Only BareError is caught; an exception of another type escapes and fails the calling test.
std::string inspectionError(const std::string& path) {
  try {
    inspectPdfPath(path);
  } catch (const BareError& error) {
    return error.what();
  }
  return "(ready)";
}

struct FileCase {
  const char* name;
  const char* filename;
  std::string content;
  const char* expected;  // "(ready)" or the exact message
};

// Most rows break one rule; a few break two and so pin the order of the checks. "notes.txt"
// holding plain text must report its extension, not its header, and the four bytes "%PDF" must be
// called too small rather than a bad header. Adding a check means deciding which message wins when
// both apply.
TEST(InspectPdfPath, NamesAndHeadersDecideInTheirOrder) {
  const FileCase cases[] = {
      {"five marker bytes are a PDF", "a.pdf", "%PDF-", "(ready)"},
      {"four bytes are too small", "a.pdf", "%PDF", "The file is too small to be a valid PDF."},
      {"empty file is too small", "a.pdf", "", "The file is too small to be a valid PDF."},
      {"leading space before the marker", "a.pdf", " %PDF-1.7",
       "The selected file does not have a valid PDF header."},
      {"lower-case marker", "a.pdf", "%pdf-1.7", "The selected file does not have a valid PDF header."},
      {"upper-case extension", "REPORT.PDF", kValidPdf, "(ready)"},
      {"mixed-case extension", "report.Pdf", kValidPdf, "(ready)"},
      {"hidden name with extension", ".notes.pdf", kValidPdf, "(ready)"},
      {"pdf before another extension", "report.pdf.txt", kValidPdf, "Only PDF files can be imported."},
      {"short extension", "report.pd", kValidPdf, "Only PDF files can be imported."},
      {"long extension", "report.pdfx", kValidPdf, "Only PDF files can be imported."},
      {"name ending in a dot", "report.", kValidPdf, "Only PDF files can be imported."},
      {"whole name is .pdf", ".pdf", kValidPdf, "Only PDF files can be imported."},
      {"no extension", "report", kValidPdf, "Only PDF files can be imported."},
      {"extension checked before the header", "notes.txt", "plain text", "Only PDF files can be imported."},
      {"filename checked after the header", "\xFF.pdf", "not a pdf",
       "The selected file does not have a valid PDF header."},
      {"filename not valid UTF-8", "\xFF\xFE.pdf", kValidPdf, "(ready)"},
      {"surrogate in the filename", "\xED\xA0\x80.pdf", kValidPdf, "(ready)"},
  };
  TempFolder folder;
  int index = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered subfolder, starting at 0, because several rows share a name
    // such as a.pdf and would otherwise land on the same path.
    const std::string path = put(folder / std::to_string(index++) / c.filename, c.content);
    EXPECT_EQ(inspectionError(path), c.expected);
  }
}

TEST(InspectPdfPath, ReadyRecordDescribesTheFile) {
  TempFolder folder;
  const std::string path = put(folder / "paper.pdf", kValidPdf);
  // The nanoseconds sit just below a full second to tell truncation from rounding: 999'999'999 ns
  // must count as 999 ms, while rounding to nearest would carry over to 1'700'000'001'000.
  ASSERT_TRUE(setModified(path, 1'700'000'000, 999'999'999));
  const PdfFileInfo info = inspectPdfPath(path);
  EXPECT_EQ(info.path, std::filesystem::canonical(path).string());
  EXPECT_EQ(info.filename, "paper.pdf");
  EXPECT_EQ(info.sizeBytes, kValidPdf.size());
  EXPECT_EQ(info.modifiedAtMs, 1'700'000'000'999);  // nanoseconds round down
  EXPECT_EQ(info.sha256, sha256Of(kValidPdf));

  // The shortest file that passes: the five marker bytes and nothing after them.
  const PdfFileInfo header = inspectPdfPath(put(folder / "header.pdf", "%PDF-"));
  EXPECT_EQ(header.sizeBytes, 5u);
  // Independent of the code under test: the digest as coreutils sha256sum reports it.
  EXPECT_EQ(header.sha256, "38523c087796e5d5dd1cf9bad1fb026781a838dd9dd2cf8af58b9f6502a46778");
}

// A name that is not UTF-8 (an old Latin-1 or GBK archive) is imported: its path is text that names exactly
// its bytes, so every later open finds it; its filename is shown with replacement characters.
TEST(InspectPdfPath, NamesThatAreNotUtf8KeepTheirBytes) {
  TempFolder folder;
  const std::string raw = (folder / "caf\xE9 \xD6\xD0\xCE\xC4.pdf").string();
  put(raw, kValidPdf);
  const PdfFileInfo info = inspectPdfPath(raw);
  EXPECT_TRUE(isValidUtf8(info.path));
  EXPECT_EQ(osPath(info.path), std::filesystem::canonical(raw).string());
  // Each of the five bad bytes is a lead byte with no continuation byte after it (E9 is followed
  // by a space, D6 by D0, C4 by the dot), so each one becomes its own replacement character.
  EXPECT_EQ(info.filename, "caf\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD.pdf");
  // Feeds the stored text back in as a path: it must open the same file and come out unchanged,
  // not be escaped a second time.
  EXPECT_EQ(verifyLocalPdf(info.path, sha256Of(kValidPdf), kReadChangedMessage).path, info.path);
  // A folder scan must spell the path just as the single inspection does, or one file would appear
  // under two different paths.
  EXPECT_EQ(inspectPdfDirectories({folder.path().string()}).at(0).toJson()["path"], info.path);
}

TEST(PathText, RoundTripsEveryByteString) {
  // Covers valid text, a lone Latin-1 byte, a sequence missing its last byte and an encoded
  // surrogate. The escape row matters because two different names must never share one text. The
  // NUL row passes its length, 11, since building from the bare literal would stop after "/nul".
  const std::string cases[] = {
      "/plain/ascii.pdf",
      "/\u4E2D\u6587/\u8BBA\u6587.pdf",
      "/latin1/caf\xE9.pdf",
      "/truncated/\xE4\xB8.pdf",
      "/surrogate/\xED\xA0\x80.pdf",
      "/already/escaped/\xF4\x8F\xB0\x80.pdf",  // the escape code point itself, as a real name
      std::string("/nul\0inside", 11),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    const std::string text = pathText(path);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_EQ(osPath(text), path);
  }
  EXPECT_EQ(pathText("/\u4E2D\u6587/a.pdf"), "/\u4E2D\u6587/a.pdf");  // valid text is left as it is
}

TEST(InspectPdfPath, ModificationTimeBefore1970IsNull) {
  TempFolder folder;
  const std::string path = put(folder / "old.pdf", kValidPdf);
  struct Case {
    long long seconds;
    long nanoseconds;
    std::optional<std::int64_t> expected;
  };
  // The second row is one millisecond before the epoch: -1 s plus 999 ms. The epoch itself is a
  // real time and gives 0, not null, and 1'500'000 ns, or 1.5 ms, gives 1.
  for (const Case& c : {Case{-86'400, 0, std::nullopt}, Case{-1, 999'000'000, std::nullopt}, Case{0, 0, 0},
                        Case{0, 1'500'000, 1}}) {
    SCOPED_TRACE(c.seconds);
    ASSERT_TRUE(setModified(path, c.seconds, c.nanoseconds));
    EXPECT_EQ(inspectPdfPath(path).modifiedAtMs, c.expected);
  }
}

TEST(InspectPdfPath, PathsAreResolvedToTheCanonicalTarget) {
  TempFolder folder;
  const std::string target = put(folder / "papers" / "y.pdf", kValidPdf);
  put(folder / "data" / "y.bin", kValidPdf);

  // The name that counts is the target's: a link called x.pdf that leads to y.bin is refused,
  // while the x.bin link below is accepted because it leads to y.pdf.
  EXPECT_EQ(inspectionError(link(folder / "data" / "y.bin", folder / "x.pdf")),
            "Only PDF files can be imported.");

  const PdfFileInfo viaLink = inspectPdfPath(link(target, folder / "x.bin"));
  EXPECT_EQ(viaLink.path, std::filesystem::canonical(target).string());
  EXPECT_EQ(viaLink.filename, "y.pdf");

  const std::string dotted = (folder / "papers" / ".." / "papers" / "." / "y.pdf").string();
  EXPECT_EQ(inspectPdfPath(dotted).path, viaLink.path);
  const std::string relative = std::filesystem::relative(target).string();
  // Makes sure the next check really starts from a path relative to the working directory; an
  // absolute one would prove nothing new.
  ASSERT_NE(relative.front(), '/');
  EXPECT_EQ(inspectPdfPath(relative).path, viaLink.path);

  // The folder's name ends in .pdf so that the extension check cannot be what refuses it.
  std::filesystem::create_directories(folder / "papers.pdf");
  EXPECT_EQ(inspectionError((folder / "papers.pdf").string()), "The selected path is not a file.");
  EXPECT_EQ(inspectionError(link(folder / "papers.pdf", folder / "folder-link.pdf")),
            "The selected path is not a file.");
}

TEST(InspectPdfPath, PathsThatNameNoReadableFile) {
  TempFolder folder;
  const std::string missing = (folder / "gone.pdf").string();
  EXPECT_TRUE(startsWith(inspectionError(missing), "Unable to access file: ")) << inspectionError(missing);
  EXPECT_TRUE(startsWith(inspectionError(""), "Unable to access file: "));

  // An embedded NUL must not silently shorten the path to an existing file.
  const std::string real = put(folder / "a.pdf", kValidPdf);
  // The explicit length keeps the NUL and the four characters after it. Cut at the NUL, the path
  // would name a.pdf, which exists and is valid, so a shortened path would show up here as
  // "(ready)".
  EXPECT_EQ(inspectionError(real + std::string("\0.txt", 5)),
            "Unable to access file: file name contained an unexpected NUL byte");

  const std::string locked = put(folder / "locked.pdf", kValidPdf);
  ::chmod(locked.c_str(), 0);
  // Permission bits do not stop root, so the inspection has to run without it. The file can still
  // be found, only not opened, hence a different message from the one for a missing file.
  const std::string message = runWithoutRoot([&] { return inspectionError(locked); });
  EXPECT_TRUE(startsWith(message, "Unable to open PDF: ")) << message;
}

TEST(InspectPdfPath, FolderNotUtf8KeepsItsBytes) {
  TempFolder folder;
  // The literal is split because a hex escape takes every hex digit that follows: in "\xFFdir" the
  // d would become part of the escape.
  const std::string path = put(folder /
                                   "bad\xFF"
                                   "dir" /
                                   "a.pdf",
                               kValidPdf);
  const PdfFileInfo info = inspectPdfPath(path);
  EXPECT_EQ(info.filename, "a.pdf");
  EXPECT_TRUE(isValidUtf8(info.path)) << info.path;
  EXPECT_EQ(osPath(info.path), std::filesystem::canonical(path).string());
}

TEST(InspectPdfFiles, OneRecordPerInputInOrder) {
  TempFolder folder;
  const std::string good = put(folder / "good.pdf", kValidPdf);
  const std::string missing = (folder / "missing.pdf").string();
  EXPECT_TRUE(inspectPdfFiles({}).empty());

  // The failed path sits between two copies of a good one: a failure must keep its place without
  // ending the list, and a repeated input gets its own record instead of being merged.
  const auto records = inspectPdfFiles({good, missing, good});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].isReady());
  EXPECT_FALSE(records[1].isReady());
  EXPECT_EQ(records[1].path, missing);
  EXPECT_TRUE(startsWith(records[1].error, "Unable to access file: "));
  EXPECT_EQ(records[0].toJson(), records[2].toJson());
}

TEST(InspectPdfFiles, RecordsKeepTheirKeyOrder) {
  TempFolder folder;
  const std::string good = put(folder / "good.pdf", "%PDF-");
  // A time before 1970 makes modified_at_ms null, so the whole expected text is known in advance.
  ASSERT_TRUE(setModified(good, -5, 0));
  const auto records = inspectPdfFiles({good, "relative/none.pdf"});
  const std::string canonical = std::filesystem::canonical(good).string();
  // Compares the dumped text because comparing parsed values might not notice a changed key order.
  // The path is inserted without JSON escaping, so the temporary folder's path must not contain
  // quotes or backslashes.
  EXPECT_EQ(records[0].toJson().dump(),
            "{\"status\":\"ready\",\"path\":\"" + canonical +
                "\",\"filename\":\"good.pdf\",\"size_bytes\":5,\"modified_at_ms\":null,"
                "\"sha256\":\"" +
                sha256Of("%PDF-") + "\"}");
  // Only the start is compared, since the rest of the message is the detail of the failed access.
  // The path stays as it was given.
  EXPECT_TRUE(startsWith(
      records[1].toJson().dump(),
      "{\"status\":\"failed\",\"path\":\"relative/none.pdf\",\"error\":\"Unable to access file: "));
}

TEST(VerifyLocalPdf, DigestMustMatchByteForByte) {
  TempFolder folder;
  const std::string path = put(folder / "a.pdf", kValidPdf);
  const std::string digest = sha256Of(kValidPdf);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(verifyLocalPdf(path, digest, "changed").path, std::filesystem::canonical(path).string());
  // The digest is compared as text: upper-case hex stands for the same hash value but is still a
  // mismatch, and an empty digest does not mean "skip the check".
  const struct {
    const char* name;
    std::string expected;
  } mismatches[] = {{"upper-case digest", upper},
                    {"other digest", sha256Of("other")},
                    {"empty digest", ""},
                    {"digest with a trailing newline", digest + "\n"}};
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.name);
    try {
      verifyLocalPdf(path, c.expected, kReadChangedMessage);
      // Reached only when nothing was thrown; without it, a wrongly accepted digest would pass
      // unnoticed.
      ADD_FAILURE() << "verified";
    } catch (const BareError& error) {
      EXPECT_STREQ(error.what(), kReadChangedMessage);
    }
  }

  // Overwritten by something that is no PDF: the inspection's message, not the changed one.
  writeFile(path, "garbage");
  EXPECT_THROW(
      {
        try {
          verifyLocalPdf(path, digest, kReadChangedMessage);
        } catch (const BareError& error) {
          EXPECT_STREQ(error.what(), "The selected file does not have a valid PDF header.");
          // Rethrown so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      BareError);
}

}  // namespace
}  // namespace quorvel::pdf
