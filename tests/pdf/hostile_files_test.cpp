// Hostile files made here: each must end under the extraction's limits with the outcome its content
// deserves, whatever it claims or draws. Limits are set low so every case ends in seconds; the suite's
// time-out catches a case that would not end at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "common/errors.h"
#include "pdf/extraction.h"
#include "pdf/inspection.h"
#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::pdf {
namespace {

using namespace quorvel::testing::pdf;
using namespace std::chrono_literals;

ExtractionOptions quickLimits() {
  ExtractionOptions options;
  options.limits.openTime = 2s;
  options.limits.pageTime = 1s;
  options.limits.fileTime = 30s;
  options.limits.memoryLimit = std::size_t{256} << 20;
  return options;
}

// A file of `size` bytes: the header, then a hole that reads as zeros and takes no disk space.
void writeSparsePdf(const std::filesystem::path& path, std::uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "%PDF-1.7\n";
  }
  std::filesystem::resize_file(path, size);
}

struct Outcome {
  std::string parseError;  // empty when the document opened
  int pageCount = -1;
  std::vector<std::string> texts;
  std::vector<std::string> failures;  // "<page>: <message>"
};

Outcome extractFile(const std::filesystem::path& path, const ExtractionOptions& options) {
  Outcome outcome;
  try {
    const std::string digest = inspectPdfPath(path.string()).sha256;
    const PageExtraction result = extractPdfPages(path.string(), digest, options);
    outcome.pageCount = result.pageCount;
    for (const PageText& page : result.pages) outcome.texts.push_back(page.textContent);
    for (const FailedPage& page : result.failedPages)
      outcome.failures.push_back(std::to_string(page.pageNumber) + ": " + page.error);
  } catch (const BareError& error) {
    outcome.parseError = error.what();
  }
  return outcome;
}

struct HostileCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::function<void(const Outcome&)> check;
};

TEST(HostileFiles, EveryFileEndsUnderItsLimitsWithTheOutcomeItDeserves) {
  const auto write = [](std::string bytes) {
    return [bytes = std::move(bytes)](const std::filesystem::path& path) { writeFile(path, bytes); };
  };
  constexpr char kOverTime[] = "1: Reading this page of hostile.pdf took longer than 1 second.";
  constexpr char kOverMemory[] = "1: Reading this page of hostile.pdf needed more than 256 MiB of memory.";
  // The one page opened, gave no text and failed with one of `messages`.
  const auto failedWith = [](std::vector<std::string> messages) {
    return [messages = std::move(messages)](const Outcome& outcome) {
      EXPECT_EQ(outcome.parseError, "");
      EXPECT_EQ(outcome.pageCount, 1);
      EXPECT_TRUE(outcome.texts.empty());
      ASSERT_EQ(outcome.failures.size(), 1u);
      EXPECT_NE(std::find(messages.begin(), messages.end(), outcome.failures[0]), messages.end())
          << outcome.failures[0];
    };
  };
  const auto overTime = failedWith({kOverTime});
  // The text a bomb's glyphs draw is held until the page ends, so which limit it meets first depends on how
  // fast the processor is: either one is the deserved outcome, and nothing else.
  const auto overTimeOrMemory = failedWith({kOverTime, kOverMemory});
  const std::string whole = simplePdf({textOps({"cut short"}), textOps({"second page"})});
  const HostileCase cases[] = {
      {"page tree claiming a billion pages", write(claimedPagesPdf(1'000'000'000)),
       [](const Outcome& outcome) {
         EXPECT_EQ(outcome.parseError, "");
         EXPECT_EQ(outcome.pageCount, 1);
         EXPECT_EQ(outcome.texts, std::vector<std::string>{"the only page"});
         EXPECT_TRUE(outcome.failures.empty());
       }},
      {"page tree claiming more pages than an int holds", write(claimedPagesPdf(99'999'999'999LL)),
       [](const Outcome& outcome) { EXPECT_EQ(outcome.pageCount, 1); }},
      {"a few unloadable pages between real ones stay failed pages", write(unloadablePagesPdf(3)),
       [](const Outcome& outcome) {
         EXPECT_EQ(outcome.pageCount, 5);
         EXPECT_EQ(outcome.texts, (std::vector<std::string>{"first page", "last page"}));
         EXPECT_EQ(outcome.failures.size(), 3u);
       }},
      {"a long run of unloadable pages ends the count", write(unloadablePagesPdf(5000)),
       [](const Outcome& outcome) {
         EXPECT_EQ(outcome.parseError, "");
         EXPECT_EQ(outcome.pageCount, 1);
         EXPECT_EQ(outcome.texts, std::vector<std::string>{"first page"});
         EXPECT_TRUE(outcome.failures.empty());
       }},
      {"forms nested three deep", write(nestedFormsPdf(3, 300)), overTime},
      {"forms behind a Type 3 glyph", write(type3GlyphBombPdf(3, 300)), overTimeOrMemory},
      {"forms behind a tiling pattern", write(patternBombPdf(3, 300)), overTime},
      {"a content stream declaring a terabyte", write(hugeDeclaredLengthPdf()),
       [](const Outcome& outcome) {
         EXPECT_EQ(outcome.parseError, "");
         EXPECT_EQ(outcome.pageCount, 1);
         EXPECT_EQ(outcome.texts.size() + outcome.failures.size(), 1u);
       }},
      {"a truncated file", write(whole.substr(0, whole.size() / 2)),
       [](const Outcome& outcome) {
         // Whatever MuPDF recovers, the accounting holds: every counted page is text or a failure, and the
         // pages the file lost are failed pages, not silently missing ones.
         if (outcome.parseError.empty()) {
           EXPECT_GE(outcome.pageCount, 1);
           EXPECT_FALSE(outcome.failures.empty());
           EXPECT_EQ(outcome.texts.size() + outcome.failures.size(),
                     static_cast<std::size_t>(outcome.pageCount));
         } else {
           EXPECT_EQ(outcome.parseError.rfind("Unable to parse PDF: ", 0), 0u) << outcome.parseError;
         }
       }},
  };
  for (const HostileCase& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    TempFolder folder;
    const auto path = folder / "hostile.pdf";
    hostile.make(path);
    hostile.check(extractFile(path, quickLimits()));
  }
}

TEST(HostileFiles, ABudgetLargeEnoughLetsTheSameFormsFinish) {
  // Guards against a budget that fails pages for the wrong reason: a small bomb within its time extracts.
  TempFolder folder;
  writeFile(folder / "forms.pdf", nestedFormsPdf(2, 20));
  const Outcome outcome = extractFile(folder / "forms.pdf", quickLimits());
  EXPECT_EQ(outcome.pageCount, 1);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
  ASSERT_EQ(outcome.texts.size(), 1u);
  EXPECT_NE(outcome.texts[0].find('x'), std::string::npos);
}

TEST(HostileFiles, MemoryOverTheLimitFailsThePageAndNamesTheFile) {
  TempFolder folder;
  // Each of these pages draws 10,000 paths and words: far more than 1 MiB of structured text.
  std::string words;
  for (int i = 0; i < 10000; ++i) words += "BT /F1 12 Tf 72 720 Td (word" + std::to_string(i) + ") Tj ET\n";
  writeFile(folder / "heavy.pdf", simplePdf({textOps({"light page"}), words}));
  ExtractionOptions options = quickLimits();
  options.limits.memoryLimit = 3 << 20;
  const Outcome outcome = extractFile(folder / "heavy.pdf", options);
  EXPECT_EQ(outcome.parseError, "");
  EXPECT_EQ(outcome.pageCount, 2);
  EXPECT_EQ(outcome.texts, std::vector<std::string>{"light page"});
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{"2: Reading this page of heavy.pdf needed more than 3 MiB of memory."});
}

TEST(HostileFiles, FailedPagesAreBoundedAndTheCountStopsWithThem) {
  TempFolder folder;
  writeFile(folder / "broken.pdf", simplePdf(std::vector<std::string>(40, textOps({"over the cap"}))));
  ExtractionOptions options = quickLimits();
  options.limits.maxFailedPages = 5;
  options.limits.contentLimit = 4;  // every page fails on its own
  const Outcome outcome = extractFile(folder / "broken.pdf", options);
  EXPECT_EQ(outcome.pageCount, 5);
  EXPECT_EQ(outcome.failures.size(), 5u);
}

TEST(HostileFiles, ThePageThatRunsPastTheFileBudgetEndsTheWork) {
  TempFolder folder;
  writeFile(folder / "bombs.pdf", nestedFormsPdf(3, 300));
  ExtractionOptions options = quickLimits();
  options.limits.fileTime = 1s;
  options.limits.pageTime = 5s;
  const Outcome outcome = extractFile(folder / "bombs.pdf", options);
  EXPECT_EQ(outcome.pageCount, 1);
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{"1: Extraction of bombs.pdf stopped at this page: the whole "
                                     "document took longer than 1 second."});
}

TEST(HostileFiles, CancellingStopsAnExtractionMidPage) {
  TempFolder folder;
  writeFile(folder / "bomb.pdf", nestedFormsPdf(3, 300));
  CancelFlag cancel;
  ExtractionOptions options;
  options.cancel = &cancel;  // default limits: only the flag can end this page early
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel.cancel();
  });
  const std::string digest = inspectPdfPath((folder / "bomb.pdf").string()).sha256;
  EXPECT_THROW(extractPdfPages((folder / "bomb.pdf").string(), digest, options), Cancelled);
  canceller.join();
}

// A cancel that lands after the file was verified but before MuPDF has its context or stream is still a
// cancel: were it reported as an unparseable file, the import would keep a paper with no pages.
TEST(HostileFiles, ACancelBeforeTheDocumentOpensIsACancel) {
  CancelFlag cancel;
  cancel.cancel();
  ExtractionOptions options;
  options.cancel = &cancel;
  EXPECT_THROW(extractPdfPagesFromMemory(simplePdf({"any page"}), options), Cancelled);
}

// Runs `body` in a child process and returns the child's peak resident memory in KiB, or -1 when it failed.
long peakMemoryOfChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST(HostileFiles, AGibibyteFileIsParsedWithoutHoldingIt) {
  TempFolder folder;
  const auto path = folder / "sparse.pdf";
  writeSparsePdf(path, std::uint64_t{1} << 30);
  const long peakKb = peakMemoryOfChild([&] {
    const Outcome outcome = extractFile(path, quickLimits());
    // MuPDF scans the zeros for objects and finds none, or runs out of its open time first.
    return outcome.parseError == "Unable to parse PDF: sparse.pdf took longer than 2 seconds to open." ||
           outcome.parseError.rfind("Unable to parse PDF: ", 0) == 0;
  });
  ASSERT_GT(peakKb, 0) << "the extraction in the child did not fail as unparseable";
  EXPECT_LT(peakKb, 256 * 1024) << "peak resident memory " << peakKb / 1024 << " MiB";
}

TEST(HostileFiles, ALargeFileIsParsedThroughTheDescriptorItWasHashedFrom) {
  TempFolder folder;
  const auto path = folder / "large.pdf";
  // Large enough to be parsed through the descriptor: a real page followed by a comment of padding.
  std::string bytes = simplePdf({textOps({"large file"})});
  bytes += "%" + std::string(2 << 20, 'p') + "\n";
  writeFile(path, bytes);
  ExtractionOptions options = quickLimits();
  options.limits.inMemoryLimit = 1 << 20;
  const std::string digest = inspectPdfPath(path.string()).sha256;
  EXPECT_EQ(extractPdfPages(path.string(), digest, options).pages.at(0).textContent, "large file");
}

}  // namespace
}  // namespace quorvel::pdf
