// The native PDF and file commands end to end: a real quorvel-headless process, real files, real HTTP
// on loopback. Checks argument decoding, the records and messages as the interface receives them, binary
// bodies, and two extractions running at once.
#include <gtest/gtest.h>

#include <future>

#include "pdf/inspection.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/test_paths.h"
#include "tests/support/headless_shell.h"

namespace quorvel::testing {
namespace {

using nlohmann::json;
using namespace quorvel::testing::pdf;

// Calls the commands the way the interface does and compares status, body and exact error texts.
// GoogleTest builds a new fixture for each test, so no test sees another's configuration, process
// or files. The member order matters: the shell is started with the path of config, so config must
// be built before it and outlive it. Most tests write a generated PDF, take its digest and send
// both; those that expect a read or deletion to succeed import the file first, because these
// commands accept only paths recorded in the Library.
class PdfCommands : public ::testing::Test {
 protected:
  TempDir config;
  HeadlessShell shell{config.path()};
  TempFolder files;
};

TEST_F(PdfCommands, ArgumentsAreCheckedBeforeAnyFileIsTouched) {
  const std::string pdf = put(files / "a.pdf", simplePdf({textOps({"x"})}));
  const std::string digest = sha256Of(readFile(pdf));
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Each case leaves out a required key. The first one names a real file and lacks only the
  // digest, so a problem with the path cannot be the cause.
  const Case cases[] = {
      {"read_pdf_bytes", {{"path", pdf}}, "command read_pdf_bytes missing required key expectedSha256"},
      {"delete_local_pdf", json::object(), "command delete_local_pdf missing required key path"},
      {"inspect_pdf_files", json::object(), "command inspect_pdf_files missing required key paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const HttpAnswer answer = shell.call(c.command, c.args);
    EXPECT_NE(answer.status, 200);
    // The whole object is compared, so an additional field in the error answer would fail the test
    // too.
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // The digest is correct and only the type of path is wrong. The check covers the message up to
  // the colon and leaves the wording after it open.
  const HttpAnswer mistyped = shell.call("extract_pdf_pages", {{"path", 7}, {"expectedSha256", digest}});
  EXPECT_NE(mistyped.status, 200);
  EXPECT_TRUE(startsWith(mistyped.json()["error"].get<std::string>(),
                         "invalid args `path` for command `extract_pdf_pages`: "))
      << mistyped.body;
  // Command names are matched with regard to case. The arguments are valid for the lower-case
  // name, which leaves only the spelling to refuse.
  const HttpAnswer wrongCase = shell.call("Inspect_PDF_Files", {{"paths", json::array()}});
  EXPECT_EQ(wrongCase.json(), json({{"error", "Command Inspect_PDF_Files not found"}}));
  EXPECT_TRUE(std::filesystem::exists(pdf));
}

TEST_F(PdfCommands, InspectionCommandsAnswerRecords) {
  const std::string pdfBytes = simplePdf({textOps({"inspect me"})});
  const std::string pdf = put(files / "lib" / "a.pdf", pdfBytes);
  // Lies beside the PDF to show that a folder scan passes over other file types; the count of two
  // records further down depends on it.
  put(files / "lib" / "notes.txt", "skip");
  const std::string missing = (files / "gone").string();
  // The temporary folder may itself be reached through a link, as on macOS, so the path in the
  // record can differ from the one sent.
  const std::string canonical = std::filesystem::canonical(pdf).string();

  EXPECT_EQ(shell.call("inspect_pdf_files", {{"paths", json::array()}}).json(), json::array());
  // A missing file yields a failed record in its own place, in the order of the request, and does
  // not fail the whole call.
  const json files1 = shell.call("inspect_pdf_files", {{"paths", {pdf, missing}}}).json();
  ASSERT_EQ(files1.size(), 2u) << files1;
  EXPECT_EQ(files1[0]["status"], "ready");
  EXPECT_EQ(files1[0]["path"], canonical);
  EXPECT_EQ(files1[0]["filename"], "a.pdf");
  EXPECT_EQ(files1[0]["size_bytes"], pdfBytes.size());
  EXPECT_TRUE(files1[0]["modified_at_ms"].is_number_integer());
  EXPECT_EQ(files1[0]["sha256"], sha256Of(pdfBytes));
  // Counting the fields catches any that were added without a check here: six for a ready file,
  // three for a failed one.
  EXPECT_EQ(files1[0].size(), 6u);
  EXPECT_EQ(files1[1]["status"], "failed");
  EXPECT_EQ(files1[1]["path"], missing);
  EXPECT_TRUE(startsWith(files1[1]["error"].get<std::string>(), "Unable to access file: "));
  EXPECT_EQ(files1[1].size(), 3u);

  const json scan = {{"paths", {(files / "lib").string(), missing}}};
  const json folders = shell.call("inspect_pdf_directories", scan).json();
  ASSERT_EQ(folders.size(), 2u) << folders;
  // The missing folder was sent second but its record comes first, so results of a folder scan
  // must not be matched to the request by position.
  EXPECT_EQ(folders[0], json({{"status", "failed"},
                              {"path", missing},
                              {"error", "The selected path is no longer available."}}));
  // The scan has to give the very record that naming the file directly gave, modification time
  // included.
  EXPECT_EQ(folders[1], files1[0]);
  EXPECT_EQ(shell.call("inspect_pdf_entries", scan).json(), folders);

  // A folder exists but is not a file, so its state is expected to be missing as well.
  const json states =
      shell.call("inspect_file_states", {{"paths", {pdf, missing, (files / "lib").string()}}}).json();
  EXPECT_EQ(states, json::parse(R"([{"path":")" + pdf + R"(","state":"available"},{"path":")" + missing +
                                R"(","state":"missing"},{"path":")" + (files / "lib").string() +
                                R"(","state":"missing"}])"));
}

TEST_F(PdfCommands, ReadAndDeleteActOnlyOnTheVerifiedFile) {
  const std::string bytes = simplePdf({textOps({"read me"})});
  const std::string imported = put(files / "a.pdf", bytes);
  // Without this import the calls below would be refused for not being in the Library, before
  // showing anything about digests.
  ASSERT_EQ(shell.call("import_pdf_files", {{"paths", {imported}}}).status, 200);
  // Reads and deletions name the path the Library recorded: the canonical one.
  const std::string pdf = std::filesystem::canonical(imported).string();
  const std::string digest = sha256Of(bytes);

  const HttpAnswer read = shell.call("read_pdf_bytes", {{"path", pdf}, {"expectedSha256", digest}});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.contentType, "application/octet-stream");
  // The body is the file's raw bytes, not JSON, so it is compared without parsing.
  EXPECT_EQ(read.body, bytes);

  // The digest of another text plays the part of a file that changed since import: the path is
  // right and only the digest fails.
  const HttpAnswer changed = shell.call("read_pdf_bytes", {{"path", pdf}, {"expectedSha256", sha256Of("x")}});
  EXPECT_EQ(changed.json(),
            json({{"error", "The local PDF changed after import. Relink it before opening."}}));
  const HttpAnswer notDeleted =
      shell.call("delete_local_pdf", {{"path", pdf}, {"expectedSha256", sha256Of("x")}});
  EXPECT_EQ(notDeleted.json(), json({{"error", "The local PDF changed after import and was not deleted."}}));
  // Checked after the refused deletion and before the real one, as the only point where a wrongly
  // deleted file would show.
  EXPECT_TRUE(std::filesystem::exists(pdf));

  const HttpAnswer deleted = shell.call("delete_local_pdf", {{"path", pdf}, {"expectedSha256", digest}});
  EXPECT_EQ(deleted.status, 200);
  // Success is answered with a JSON null, not with an empty body or object.
  EXPECT_EQ(deleted.json(), json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(pdf));
  // The expected error concerns the absent file, not a lack of Library membership, even though the
  // file was just deleted through the Library.
  const HttpAnswer gone = shell.call("read_pdf_bytes", {{"path", pdf}, {"expectedSha256", digest}});
  EXPECT_TRUE(startsWith(gone.json()["error"].get<std::string>(), "Unable to access file: ")) << gone.body;
}

TEST_F(PdfCommands, PageTextsAnswerTheStoredTextOfARunOfPages) {
  // The blank page sits in the middle so that a page dropped for having no text would leave a gap
  // in the numbers.
  const std::string imported =
      put(files / "run.pdf", simplePdf({textOps({"First page on trust in decision aids."}), textOps({}),
                                        textOps({"Third page on trust and adoption."})}));
  ASSERT_EQ(shell.call("import_pdf_files", {{"paths", {imported}}}).status, 200);
  const json papers = shell.call("list_library_papers", json::object()).json();
  // Stops the test here if the import recorded nothing, since papers[0] is read next.
  ASSERT_EQ(papers.size(), 1u) << papers;
  const std::string paperId = papers[0]["id"].get<std::string>();
  // The bounds are taken as JSON, not as integers, so that the same helper can send a string for
  // the type check at the end.
  const auto pagesRead = [&](json first, json last) {
    return shell.call("read_page_texts", {{"paperId", paperId}, {"firstPage", first}, {"lastPage", last}});
  };

  const json all = pagesRead(1, 3).json();
  ASSERT_TRUE(all.is_array()) << all;
  // In page order, the blank page with its empty text.
  std::vector<std::int64_t> numbers;
  for (const json& page : all) numbers.push_back(page["pageNumber"].get<std::int64_t>());
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(all[1]["text"], "");
  EXPECT_NE(all[0]["text"].get<std::string>().find("First page on trust"), std::string::npos) << all;
  // The range may run past the end of the document: 3 to 400 asks for 398 pages, within the limit
  // of 500, and only page 3 exists.
  EXPECT_EQ(pagesRead(3, 400).json().size(), 1u);
  // An unknown paper is answered with an empty list, not with an error.
  EXPECT_EQ(
      shell.call("read_page_texts", {{"paperId", "no-such-paper"}, {"firstPage", 1}, {"lastPage", 3}}).json(),
      json::array());

  struct Case {
    json first;
    json last;
    std::string error;
  };
  // The cases are a start below 1, a reversed range, and 501 pages, one over the limit. The limit
  // applies to the range asked for, since this paper has only three pages.
  const Case refused[] = {
      {0, 3, "Choose a page range that starts at page 1 or later."},
      {3, 2, "Choose a page range that starts at page 1 or later."},
      {1, 501, "Read at most 500 pages of text at a time."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.first.dump() + ".." + c.last.dump());
    const HttpAnswer answer = pagesRead(c.first, c.last);
    EXPECT_NE(answer.status, 200);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // A number sent as a string is refused, not converted.
  const HttpAnswer mistyped = pagesRead("1", 3);
  EXPECT_NE(mistyped.status, 200);
  EXPECT_TRUE(startsWith(mistyped.json()["error"].get<std::string>(), "invalid args `firstPage`"))
      << mistyped.body;
}

TEST_F(PdfCommands, ReadAndDeleteRefuseFilesOutsideTheLibrary) {
  // The caller knows the digest (any folder scan gives it) but the file was never imported.
  const std::string bytes = simplePdf({textOps({"private"})});
  const std::string outside = put(files / "private" / "b.pdf", bytes);
  // The scan supplies the canonical path and the true digest, so neither a wrong path nor a wrong
  // digest can explain the refusals below.
  const json scan = shell.call("inspect_pdf_directories", {{"paths", {(files / "private").string()}}}).json();
  ASSERT_EQ(scan.size(), 1u);
  const std::string canonical = scan[0]["path"].get<std::string>();
  const std::string digest = scan[0]["sha256"].get<std::string>();
  struct Case {
    const char* command;
    std::string path;
    const char* error;
  };
  // Reading is tried with both spellings of the path, the canonical one and the one the file was
  // written under, so that neither gets round the Library check.
  const Case cases[] = {
      {"read_pdf_bytes", canonical, "Only PDFs in the Library can be opened. Import the file first."},
      {"read_pdf_bytes", outside, "Only PDFs in the Library can be opened. Import the file first."},
      {"delete_local_pdf", canonical, "Only PDFs in the Library can be deleted. The file was not deleted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    const HttpAnswer answer = shell.call(c.command, {{"path", c.path}, {"expectedSha256", digest}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // Comparing the bytes shows that the file is still there and also unaltered.
  EXPECT_EQ(readFile(outside), bytes);
}

// The attack that once worked: a recorded Library path replaced by a link to a file elsewhere, with that
// file's digest. Neither the read nor the deletion reaches it.
TEST_F(PdfCommands, ARecordedPathReplacedByALinkIsNeitherReadNorDeleted) {
  const std::string bytes = simplePdf({textOps({"library"})});
  const std::string outsideBytes = simplePdf({textOps({"outside"})});
  const std::string imported = put(files / "library" / "a.pdf", bytes);
  ASSERT_EQ(shell.call("import_pdf_files", {{"paths", {imported}}}).status, 200);
  // Must be resolved before the swap: once the link is in place, canonical() would follow it and
  // give the path of the outside file.
  const std::string pdf = std::filesystem::canonical(imported).string();
  const std::string outside = put(files / "elsewhere" / "b.pdf", outsideBytes);
  // The name has to be free before a link can be created under it.
  std::filesystem::remove(pdf);
  link(outside, pdf);

  for (const char* command : {"read_pdf_bytes", "delete_local_pdf"}) {
    SCOPED_TRACE(command);
    // The digest belongs to the link's target, so a command that followed the link would find it
    // matching. Only a check of the link itself can refuse here.
    const HttpAnswer answer =
        shell.call(command, {{"path", pdf}, {"expectedSha256", sha256Of(outsideBytes)}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.json(), json({{"error", quorvel::pdf::kLinkedPathMessage}}));
  }
  EXPECT_EQ(readFile(outside), outsideBytes);
  // symlink_status looks at the link and does not follow it. The link still being there shows that
  // the refused deletion removed neither the target nor the link.
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(pdf)));
}

TEST_F(PdfCommands, TwoExtractionsRunAtOnce) {
  // Enough pages that the two calls overlap on the worker pool.
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (int i = 0; i < 300; ++i) {
    first.push_back(textOps({"first document page " + std::to_string(i + 1)}));
    second.push_back(textOps({"second document page " + std::to_string(i + 1)}));
  }
  const std::string a = put(files / "a.pdf", simplePdf(first));
  const std::string b = put(files / "b.pdf", simplePdf(second));
  // The launch policy is needed: with the default one the library may put off the call until
  // get(), and the two would run one after the other. Capturing by reference holds because a and b
  // are declared before the futures and outlive them.
  auto callA = std::async(std::launch::async, [&] {
    return shell.call("extract_pdf_pages", {{"path", a}, {"expectedSha256", sha256Of(readFile(a))}});
  });
  auto callB = std::async(std::launch::async, [&] {
    return shell.call("extract_pdf_pages", {{"path", b}, {"expectedSha256", sha256Of(readFile(b))}});
  });
  // The shell keeps answering other calls meanwhile.
  EXPECT_EQ(shell.call("inspect_file_states", {{"paths", {a}}}).status, 200);

  const json resultA = callA.get().json();
  const json resultB = callB.get().json();
  // Stops before page 300 is indexed below if the extraction failed. The printed answer is cut to
  // 200 characters because 300 pages would flood the log.
  ASSERT_EQ(resultA["page_count"], 300) << resultA.dump().substr(0, 200);
  ASSERT_EQ(resultB["page_count"], 300) << resultB.dump().substr(0, 200);
  // Index 299 is page 300. The two documents differ in their first word, so text that crossed from
  // one running extraction to the other would be noticed.
  EXPECT_EQ(resultA["pages"][299]["text_content"], "first document page 300");
  EXPECT_EQ(resultB["pages"][0]["text_content"], "second document page 1");
  // The hash covers exactly the extracted text, with no line break or other addition.
  EXPECT_EQ(resultA["pages"][0]["text_hash"], sha256Of("first document page 1"));
  EXPECT_EQ(resultA["failed_pages"], json::array());
  EXPECT_EQ(resultA["requires_ocr"], false);

  const HttpAnswer changed =
      shell.call("extract_pdf_pages", {{"path", a}, {"expectedSha256", sha256Of("x")}});
  EXPECT_EQ(changed.json(),
            json({{"error", "The PDF changed after import. Relink or re-import it before extraction."}}));
  // Has a valid header and no objects, and is sent with its true digest, so it passes the digest
  // check and the error comes from parsing.
  const std::string broken = put(files / "broken.pdf", "%PDF-1.7 nothing more");
  const HttpAnswer unparsed =
      shell.call("extract_pdf_pages", {{"path", broken}, {"expectedSha256", sha256Of(readFile(broken))}});
  EXPECT_TRUE(startsWith(unparsed.json()["error"].get<std::string>(), "Unable to parse PDF: "))
      << unparsed.body;
}

}  // namespace
}  // namespace quorvel::testing
