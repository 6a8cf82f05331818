// The folder walk behind folder import and drops: what becomes a candidate, the order of the records, scan
// failures first, links, unreadable folders and the absence of de-duplication.
#include "pdf/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "pdf/inspection.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/test_paths.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;

// Builds folder trees and checks both stages of a folder import: the walk, which returns candidate
// paths and scan failures, and the inspection, which turns them into ready or failed records with
// the scan failures in front. File systems list entries in no fixed order, so results are sorted
// or keyed by path unless order is the point of the test. This one small PDF serves as content
// throughout; some files get trailing white space so that their bytes differ.
const std::string kPdf = simplePdf({textOps({"scan"})});

// A failed record appears as its error text, so an unexpected failure shows in the comparison
// instead of dropping out.
std::vector<std::string> filenamesOf(const std::vector<PdfInspection>& records) {
  std::vector<std::string> names;
  for (const auto& record : records)
    names.push_back(record.isReady() ? record.filename : "failed:" + record.error);
  return names;
}

// Takes the list by value, so the caller's order stays as it was.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

TEST(FolderScan, KeepsPdfFilesAtEveryDepth) {
  TempFolder folder;
  put(folder / "lib" / "a.pdf", kPdf);
  put(folder / "lib" / "b.PDF", kPdf + " ");
  put(folder / "lib" / "notes.txt", "text");
  put(folder / "lib" / "sub" / "deeper" / "c.pdf", kPdf + "  ");
  put(folder / "lib" / "sub" / "d.pdfx", kPdf);
  const auto records = inspectPdfDirectories({(folder / "lib").string()});
  // The extension is matched without regard to case, so b.PDF is kept. It must match whole, so
  // d.pdfx is left out even though it holds a real PDF.
  EXPECT_EQ(sorted(filenamesOf(records)), (std::vector<std::string>{"a.pdf", "b.PDF", "c.pdf"}));
  // Resolving a record's path again changes nothing, so the path was already free of links and
  // relative parts.
  for (const auto& record : records) EXPECT_EQ(record.path, std::filesystem::canonical(record.path).string());
}

TEST(FolderScan, WalksDepthFirst) {
  TempFolder folder;
  for (const char* sub : {"one", "two", "three"}) {
    for (const char* name : {"x.pdf", "y.pdf", "z.pdf"})
      put(folder / "root" / sub / (std::string(sub) + "-" + name), kPdf);
  }
  const PdfCandidates candidates = collectPdfCandidates({(folder / "root").string()});
  // Three folders of three files. The loops below index up to 8, so a shorter list has to stop the
  // test here.
  ASSERT_EQ(candidates.paths.size(), 9u);
  // Each subfolder is finished before the next one starts, whatever order the OS lists them in.
  for (std::size_t start = 0; start < 9; start += 3) {
    // The first path of each group of three sets the folder the other two must share. An order
    // such as one, two, one fails in the first group.
    const std::string sub = std::filesystem::path(candidates.paths[start]).parent_path().filename();
    for (std::size_t i = start; i < start + 3; ++i) {
      EXPECT_EQ(std::filesystem::path(candidates.paths[i]).parent_path().filename(), sub);
    }
  }
}

// A tree deeper than the open-file limit allows open folders: a walk holding one open folder per level would
// lose what lies below that depth. Several entries per level check the order matches the depth-first order of
// the OS listing (the standard library's recursive iterator walks the same way).
TEST(FolderScan, TreeDeeperThanTheOpenFileLimitLosesNothing) {
  TempFolder folder;
  std::filesystem::path level = folder / "root";
  for (int depth = 0; depth < 300; ++depth) {
    put(level / ("p" + std::to_string(depth) + ".pdf"), kPdf);
    put(level / "other" / ("q" + std::to_string(depth) + ".pdf"), kPdf);
    // One-letter names keep the path short: 300 levels add only 600 characters, so the depth and
    // not the path length is what gets tested.
    level /= "d";
  }
  std::vector<std::string> expected;
  // This runs before the limit is lowered, because the recursive iterator keeps a folder open for
  // each level and would itself run out at 100.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "root")) {
    if (entry.is_regular_file()) expected.push_back(entry.path().string());
  }

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
  // again without privileges.
  rlimit lowered = original;
  lowered.rlim_cur = 100;  // well under the 300 levels, well over what the test process holds open
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const PdfCandidates candidates = collectPdfCandidates({(folder / "root").string()});
  // Restored before the checks, so that they run under the normal limit.
  setrlimit(RLIMIT_NOFILE, &original);

  EXPECT_TRUE(candidates.scanFailures.empty()) << candidates.scanFailures.front().error;
  // Compared without sorting: the tree does not change between the two walks, so the order must
  // agree as well. Two files on each of 300 levels make 600.
  EXPECT_EQ(candidates.paths, expected);
  EXPECT_EQ(candidates.paths.size(), 600u);
}

TEST(FolderScan, ScanFailuresComeFirst) {
  TempFolder folder;
  put(folder / "lib" / "a.pdf", kPdf);
  put(folder / "lib" / "fake.pdf", "this is not a PDF");
  const std::string notes = put(folder / "notes.txt", "text");
  const std::string missing = (folder / "vanished").string();

  // The missing path is given last, yet its record must come first.
  const auto records = inspectPdfEntries({(folder / "lib").string(), notes, missing});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].toJson().dump(), "{\"status\":\"failed\",\"path\":\"" + missing +
                                            "\",\"error\":\"The selected path is no longer available.\"}");
  // The other three records are looked up by path, since their order depends on the folder
  // listing.
  std::map<std::string, std::string> rest;
  for (std::size_t i = 1; i < records.size(); ++i)
    rest[records[i].path] = records[i].isReady() ? "ready" : records[i].error;
  // This failure comes from the inspection and not from the walk, so it is not among the scan
  // failures in front.
  EXPECT_EQ(rest[(folder / "lib" / "fake.pdf").string()],
            "The selected file does not have a valid PDF header.");
  // A file that is not a PDF is reported when it is named directly; inside a folder it is passed
  // over silently.
  EXPECT_EQ(rest[notes], "Only PDF files can be imported.");
  EXPECT_EQ(rest[std::filesystem::canonical(folder / "lib" / "a.pdf").string()], "ready");
}

TEST(FolderScan, EmptyInputsAndFoldersContributeNothing) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "empty");
  put(folder / "text-only" / "readme.md", "#");
  EXPECT_TRUE(inspectPdfDirectories({}).empty());
  EXPECT_TRUE(inspectPdfDirectories({(folder / "empty").string(), (folder / "text-only").string()}).empty());
}

TEST(FolderScan, FileLinksBelowTheRootAreFollowedAndFolderLinksNamed) {
  TempFolder folder;
  const std::string elsewhere = put(folder / "elsewhere" / "linked.pdf", kPdf);
  put(folder / "elsewhere" / "inner" / "deep.pdf", kPdf);
  put(folder / "lib" / "own.pdf", kPdf);
  link(elsewhere, folder / "lib" / "link.pdf");
  link(folder / "elsewhere", folder / "lib" / "folder-link");

  link(folder / "nowhere.pdf", folder / "lib" / "broken.pdf");
  // This link points back to the folder that holds it, so a walk that followed it would go round
  // in circles.
  link(folder / "lib", folder / "lib" / "loop");

  const PdfCandidates below = collectPdfCandidates({(folder / "lib").string()});
  // A candidate reached through a file link keeps the link's own name; the target's name appears
  // only after inspection.
  EXPECT_EQ(sorted(below.paths),
            sorted({(folder / "lib" / "link.pdf").string(), (folder / "lib" / "own.pdf").string()}));
  std::map<std::string, std::string> skipped;
  for (const PdfInspection& record : below.scanFailures) skipped[record.path] = record.error;
  // Counted before the lookups below, because reading a missing key from the map would add it.
  EXPECT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[(folder / "lib" / "folder-link").string()],
            "Links to folders inside a folder are not followed.");
  EXPECT_EQ(skipped[(folder / "lib" / "loop").string()],
            "Links to folders inside a folder are not followed.");
  EXPECT_TRUE(startsWith(skipped[(folder / "lib" / "broken.pdf").string()], "Unable to scan folder entry: "));
  // The followed link is inspected as its target; the skips stay failed records.
  std::vector<std::string> ready;
  for (const PdfInspection& record : inspectPdfDirectories({(folder / "lib").string()}))
    if (record.isReady()) ready.push_back(record.filename);
  EXPECT_EQ(sorted(ready), (std::vector<std::string>{"linked.pdf", "own.pdf"}));
  EXPECT_EQ(filenamesOf(inspectPdfEntries({(folder / "lib" / "link.pdf").string()})),
            std::vector<std::string>{"linked.pdf"});

  // A root that is itself a link is followed; entry paths keep the link's spelling.
  const std::string rootLink = link(folder / "elsewhere", folder / "root-link");
  // The trailing slash must not be doubled in the entry paths. The inner folder is a real one
  // below the linked root, so the walk enters it.
  const PdfCandidates candidates = collectPdfCandidates({rootLink + "/"});
  EXPECT_EQ(sorted(candidates.paths), sorted({rootLink + "/linked.pdf", rootLink + "/inner/deep.pdf"}));
}

TEST(FolderScan, UnreadableSubfolderIsReportedAndTheWalkGoesOn) {
  TempFolder folder;
  put(folder / "lib" / "open" / "a.pdf", kPdf);
  put(folder / "lib" / "closed" / "secret.pdf", kPdf);
  put(folder / "other" / "b.pdf", kPdf);
  ::chmod((folder / "lib" / "closed").c_str(), 0);
  // The closed folder has mode 0, which root could still read, so the scan has to run without root
  // to meet the failure.
  const std::string result = runWithoutRoot([&] {
    return toJson(inspectPdfDirectories({(folder / "lib").string(), (folder / "other").string()})).dump();
  });
  const auto records = nlohmann::json::parse(result);
  ASSERT_EQ(records.size(), 3u) << result;
  EXPECT_EQ(records[0]["status"], "failed");
  EXPECT_EQ(records[0]["path"], (folder / "lib" / "closed").string());
  EXPECT_TRUE(startsWith(records[0]["error"].get<std::string>(), "Unable to scan folder entry: ")) << result;
  // The ready records follow the order of the given roots, lib before other, so fixed positions
  // can be checked here.
  EXPECT_EQ(records[1]["filename"], "a.pdf");
  EXPECT_EQ(records[2]["filename"], "b.pdf");
}

TEST(FolderScan, RepeatsAreNotRemoved) {
  TempFolder folder;
  const std::string file = put(folder / "lib" / "a.pdf", kPdf);
  put(folder / "lib" / "b.pdf", kPdf + "\n");
  const std::string lib = (folder / "lib").string();
  // The folder given twice yields a.pdf and b.pdf twice, and the file named directly adds a third
  // a.pdf, five records in all.
  const auto records = inspectPdfDirectories({lib, lib, file});
  EXPECT_EQ(sorted(filenamesOf(records)),
            (std::vector<std::string>{"a.pdf", "a.pdf", "a.pdf", "b.pdf", "b.pdf"}));
  EXPECT_EQ(toJson(inspectPdfEntries({lib, file})), toJson(inspectPdfDirectories({lib, file})));
}

TEST(FolderScan, PathsWithEmbeddedNulAreNoLongerAvailable) {
  TempFolder folder;
  const std::string lib = (folder / "lib").string();
  put(folder / "lib" / "a.pdf", kPdf);
  // The explicit length of 2 keeps the NUL in the string. A system call given this path would stop
  // at the NUL and open the existing lib folder, so the path must be refused and not scanned as
  // its shorter form.
  const auto records = inspectPdfDirectories({lib + std::string("\0x", 2)});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "The selected path is no longer available.");
}

}  // namespace
}  // namespace quorvel::pdf
