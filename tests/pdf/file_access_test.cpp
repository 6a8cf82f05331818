// Verified access: file states from metadata alone, reads bounded at 512 MiB and guarded by the digest,
// and deletion of the verified target (never a link).
#include "pdf/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "common/errors.h"
#include "pdf/inspection.h"
#include "pdf/posix_file.h"
#include "pdf/sha256.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/test_paths.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;

// Runs the state check, the verified read and the verified deletion on real files, each test in a
// temporary folder of its own. Reads and deletions take a path and the SHA-256 digest recorded for
// it; the tests alter or swap the file in between to show that content, not name, decides. Each
// refusal is a BareError, which failureOf turns into its message for comparison. Checks that
// depend on folder permissions run through runWithoutRoot, because root passes over mode bits.
const std::string kPdf = simplePdf({textOps({"access"})});

// Returns the message of a BareError or "(succeeded)" if nothing was thrown. Other exceptions pass
// through and fail the test.
template <typename Action>
std::string failureOf(Action action) {
  try {
    action();
  } catch (const BareError& error) {
    return error.what();
  }
  return "(succeeded)";
}

// A sparse file of `size` bytes starting with the PDF marker; returns its digest.
std::string makeSparsePdf(const std::string& path, std::uint64_t size) {
  writeFile(path, "%PDF-");
  // Growing a file with truncate fills the new range with zeros, which take no disk space where
  // the file system supports sparse files.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed");
  return inspectPdfPath(path).sha256;
}

TEST(InspectFileStates, StatesFromMetadataOnly) {
  TempFolder folder;
  const std::string pdf = put(folder / "a.pdf", kPdf);
  const std::string text = put(folder / "notes.txt", "not a pdf");
  std::filesystem::create_directories(folder / "dir");
  const std::string linked = link(pdf, folder / "link.pdf");
  const std::string dangling = link(folder / "nowhere.pdf", folder / "dangling.pdf");
  const std::string hidden = put(folder / "closed" / "inside.pdf", kPdf);
  ::chmod((folder / "closed").c_str(), 0);

  // The valid PDF is listed twice on purpose: the answer has one state per input, in input order,
  // with repeats kept.
  const std::vector<std::string> paths = {
      pdf,    text, (folder / "dir").string(), (folder / "missing.pdf").string(), linked, dangling, "",
      hidden, pdf};
  // The folder named closed has mode 0, which stops an ordinary user but not root, so
  // permission_denied can only appear without root.
  const std::string result = runWithoutRoot([&] { return toJson(inspectFileStates(paths)).dump(); });
  const auto states = nlohmann::json::parse(result);
  // The text file counts as available because content is not looked at. A folder, a dangling link
  // and an empty path all count as missing.
  const std::vector<std::string> expected = {"available", "available",         "missing",
                                             "missing",   "available",         "missing",
                                             "missing",   "permission_denied", "available"};
  ASSERT_EQ(states.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The path comes back as it was given, so a link is reported under its own name and not its
    // target's.
    EXPECT_EQ(states[i]["path"], paths[i]);
    EXPECT_EQ(states[i]["state"], expected[i]) << paths[i];
  }
  EXPECT_TRUE(inspectFileStates({}).empty());
  const FileState available{pdf, FileState::State::Available};
  EXPECT_EQ(available.toJson().dump(), "{\"path\":\"" + pdf + "\",\"state\":\"available\"}");
}

TEST(ReadPdfBytes, ReturnsTheVerifiedBytes) {
  TempFolder folder;
  const std::string path = put(folder / "a.pdf", kPdf);
  const std::string digest = sha256Of(kPdf);
  EXPECT_EQ(readPdfBytes(path, digest), kPdf);

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failureOf([&] { readPdfBytes(path, upper); }), kReadChangedMessage);
  EXPECT_EQ(failureOf([&] { readPdfBytes(path, sha256Of("other")); }), kReadChangedMessage);
  EXPECT_TRUE(startsWith(failureOf([&] { readPdfBytes((folder / "gone.pdf").string(), digest); }),
                         "Unable to access file: "));
}

TEST(ReadPdfBytes, LimitIs512MiBAfterTheDigest) {
  TempFolder folder;
  const std::string atLimit = (folder / "at-limit.pdf").string();
  // Exactly 512 MiB is still allowed; the limit is inclusive.
  const std::string atLimitDigest = makeSparsePdf(atLimit, kReadLimitBytes);
  const std::string bytes = readPdfBytes(atLimit, atLimitDigest);
  EXPECT_EQ(bytes.size(), kReadLimitBytes);
  EXPECT_EQ(sha256Hex(bytes), atLimitDigest);
  std::filesystem::remove(atLimit);

  const std::string over = (folder / "over.pdf").string();
  const std::string overDigest = makeSparsePdf(over, kReadLimitBytes + 1);
  // The digest is right here, so the refusal is due to the one extra byte alone.
  EXPECT_EQ(failureOf([&] { readPdfBytes(over, overDigest); }),
            "PDF Viewer currently supports files up to 512 MB.");
  // The digest is checked first: an oversized file that also changed reports the change.
  EXPECT_EQ(failureOf([&] { readPdfBytes(over, atLimitDigest); }), kReadChangedMessage);
}

TEST(DeleteLocalPdf, DeletesOnlyTheVerifiedFile) {
  TempFolder folder;
  const std::string path = put(folder / "a.pdf", kPdf);
  const std::string digest = sha256Of(kPdf);

  writeFile(path, kPdf + "% edited\n");
  EXPECT_EQ(failureOf([&] { deleteLocalPdf(path, digest); }), kDeleteChangedMessage);
  EXPECT_TRUE(std::filesystem::exists(path));

  // Writing the same bytes back makes the digest match again, so the deletion goes through
  // although the file was rewritten in between.
  writeFile(path, kPdf);
  deleteLocalPdf(path, digest);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(startsWith(failureOf([&] { deleteLocalPdf(path, digest); }), "Unable to access file: "));
}

// A recorded path that is, or leads through, a link is refused by every operation, with the target's own
// digest too: the link may have been put there to reach any file of the user's.
TEST(LibraryFileAccess, ALinkAnywhereOnTheRecordedPathIsRefused) {
  TempFolder folder;
  const std::string outside = put(folder / "outside" / "other.pdf", kPdf);
  const std::string outsideDigest = sha256Of(kPdf);
  std::filesystem::create_directories(folder / "library");
  const struct {
    const char* name;
    std::string recorded;
  } cases[] = {
      {"the file is a link", link(outside, folder / "library" / "a.pdf")},
      {"a folder on the way is a link",
       link(folder / "outside", folder / "library" / "papers") + "/other.pdf"},
      {"a link to a link", link(folder / "library" / "a.pdf", folder / "library" / "b.pdf")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { readPdfBytes(c.recorded, outsideDigest); }), kLinkedPathMessage);
    EXPECT_EQ(failureOf([&] { verifyLocalPdf(c.recorded, outsideDigest, kReadChangedMessage); }),
              kLinkedPathMessage);
    EXPECT_EQ(failureOf([&] { deleteLocalPdf(c.recorded, outsideDigest); }), kLinkedPathMessage);
    EXPECT_EQ(readFile(outside), kPdf);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder / "library" / "a.pdf")));
  // The same file by its own path is a Library file like any other.
  EXPECT_EQ(readPdfBytes(outside, outsideDigest), kPdf);
}

// A thread turns the Library file into a link to another file and back as fast as it can while reads and
// deletions run: no read returns a byte of the other file, the other file is never deleted, and a
// deletion removes only a name that held the Library file.
TEST(LibraryFileAccess, ALinkSwappedInAtAnyMomentNeverReachesAnotherFile) {
  TempFolder folder;
  const std::string libraryPdf = kPdf + "% the library's own copy\n";
  const std::string otherPdf = kPdf + "% a file the Library never imported\n";
  const std::string path = (folder / "a.pdf").string();
  const std::string keep = put(folder / "keep" / "a.pdf", libraryPdf);  // the file, by a second name
  const std::string other = put(folder / "elsewhere" / "other.pdf", otherPdf);
  const std::string libraryDigest = sha256Of(libraryPdf);
  const std::string otherDigest = sha256Of(otherPdf);
  ASSERT_EQ(::link(keep.c_str(), path.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string staged = (folder / "staged").string();
    for (bool asLink = true; !stop.load(); asLink = !asLink) {
      ::unlink(staged.c_str());
      const int made =
          asLink ? ::symlink(other.c_str(), staged.c_str()) : ::link(keep.c_str(), staged.c_str());
      if (made == 0) ::rename(staged.c_str(), path.c_str());
    }
  });
  int readsAnswered = 0;
  int deleted = 0;
  for (int round = 0; round < 10'000; ++round) {
    try {
      const std::string bytes = readPdfBytes(path, round % 2 == 0 ? libraryDigest : otherDigest);
      ++readsAnswered;
      if (bytes != libraryPdf) {
        ADD_FAILURE() << "round " << round << " returned " << bytes.size() << " bytes of another file";
        break;
      }
    } catch (const BareError&) {
    }
    try {
      deleteLocalPdf(path, round % 2 == 0 ? otherDigest : libraryDigest);
      ++deleted;
    } catch (const BareError&) {
    }
    if (readFile(other) != otherPdf) {
      ADD_FAILURE() << "round " << round << ": the other file was deleted or changed";
      break;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(readFile(keep), libraryPdf);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".deleting-"), std::string::npos) << entry.path();
  }
  std::cout << readsAnswered << " reads answered, " << deleted << " deletions of the Library file\n";
}

TEST(DeleteLocalPdf, RemovalFailureIsReported) {
  TempFolder folder;
  const std::string path = put(folder / "locked" / "a.pdf", kPdf);
  ::chmod((folder / "locked").c_str(), 0555);  // readable, but entries cannot be removed
  // Mode 0555 lets the file be opened and hashed, so the digest check passes. Removing an entry
  // needs write permission on the folder, so only that last step fails.
  const std::string message =
      runWithoutRoot([&] { return failureOf([&] { deleteLocalPdf(path, sha256Of(kPdf)); }); });
  EXPECT_TRUE(startsWith(message, "Unable to delete the local PDF: ")) << message;
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Another file moved onto the recorded name at any moment of the deletion (an editor saving through a
// temporary file) is never the one deleted, and nothing is left under a hidden name.
TEST(DeleteLocalPdf, AFileSwappedInDuringTheDeletionIsNeverDeleted) {
  TempFolder folder;
  const std::string padding(2 << 20, 'x');  // long enough to hash that the swap lands in every step
  // Both files are valid PDFs followed by a comment and differ only by a y near the end, after 2
  // MiB of padding, so a short look at the start cannot tell them apart.
  const std::string imported = kPdf + "%" + padding + "\n";
  const std::string replacement = kPdf + "%" + padding + "y\n";
  const std::string path = (folder / "a.pdf").string();
  const std::string swap = (folder / "a.pdf.tmp").string();
  // The fixed seed repeats the same delays, from 0 to 11,999 microseconds, in each run; thread
  // timing still varies.
  std::mt19937 random(20260);
  int deleted = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    writeFile(path, imported);
    writeFile(swap, replacement);
    const auto delay = std::chrono::microseconds(random() % 12'000);
    std::thread swapper([&] {
      std::this_thread::sleep_for(delay);
      // A rename within one folder replaces the name in a single step, so the path never goes
      // missing because of the swap. If the imported file is already deleted, the rename simply
      // puts the replacement there.
      std::filesystem::rename(swap, path);
    });
    const std::string outcome = failureOf([&] { deleteLocalPdf(path, sha256Of(imported)); });
    // Joining first makes sure the swap has happened before the folder is examined.
    swapper.join();
    // Either the imported file was deleted or the swap was noticed and refused. In both cases the
    // replacement must be at the path afterwards.
    if (outcome == "(succeeded)") {
      ++deleted;
    } else {
      EXPECT_EQ(outcome, kDeleteChangedMessage);
    }
    EXPECT_EQ(readFile(path), replacement);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // only the replacement
  }
  // Printed and not checked, because the number depends on timing.
  std::cout << "imported file deleted in " << deleted << " of 40 rounds\n";
}

// A FIFO put where a PDF was can neither hang an open nor pass for a file.
TEST(DeleteLocalPdf, AFifoInThePdfsPlaceNeverBlocks) {
  TempFolder folder;
  const std::string path = (folder / "a.pdf").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const UniqueFd fd = openReadOnly(path);  // without O_NONBLOCK this waits for a writer for ever
  ASSERT_TRUE(fd.valid());
  struct stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // Opening the FIFO succeeds, so the refusal has to come from the file type and not from a failed
  // open.
  EXPECT_EQ(failureOf([&] { deleteLocalPdf(path, sha256Of(kPdf)); }), "The selected path is not a file.");
  EXPECT_EQ(failureOf([&] { readPdfBytes(path, sha256Of(kPdf)); }), "The selected path is not a file.");
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

}  // namespace
}  // namespace quorvel::pdf
