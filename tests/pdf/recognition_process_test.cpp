// Text recognition through the helper process of the build: a page reads exactly as it does in one process,
// a cancelled page stops in the helper too, a helper killed under a page fails that page only after a second
// try and the next page starts a new one, and every helper ended is reaped. The program's side of the wire
// refuses what no helper of this version sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "pdf/page_ocr.h"
#include "pdf/recognition/process.h"
#include "pdf/recognition/wire.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/scanned_pdf.h"

namespace quorvel::pdf {
namespace {

using nlohmann::json;
using testing::pdf::ScannedPage;

const std::filesystem::path kRecognizer = QUORVEL_RECOGNIZER_PROGRAM;
const std::vector<std::string> kAllModels = {"eng", "chi_sim", "chi_tra"};

// A page whose drawing takes many minutes: a hundred thousand strokes, each across the whole page, which
// MuPDF interprets one operator at a time (each one a point where a cancel or a kill can land).
std::string slowPagePdf() {
  std::string content;
  for (int i = 0; i < 100'000; ++i) content += "1000 w 0 0 m 612 792 l S\n";
  return testing::pdf::rawPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                               testing::pdf::streamOf(content)});
}

PageOcrLimits patientLimits() {
  PageOcrLimits limits;
  limits.renderTime = std::chrono::minutes(30);
  return limits;
}

// What `body` threw, or "no error".
std::string outcomeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Threads of `pid` now, or 0 when it has gone.
std::size_t threadsOf(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
}

// Polls `done` every few milliseconds for up to a minute; a bound on waiting, never a measurement.
bool eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The helper's page threads: its main thread, one per connection, one per page being read.
pid_t helperReadingAPage(const RecognitionProcess& process, std::optional<pid_t> notThis = std::nullopt) {
  pid_t pid = 0;
  const bool reading = eventually([&] {
    const std::optional<pid_t> running = process.pid();
    if (!running || running == notThis) return false;
    pid = *running;
    return threadsOf(pid) >= 3;
  });
  EXPECT_TRUE(reading) << "no helper started reading the page";
  return pid;
}

// True once `pid` is neither running nor a zombie: its parent has reaped it. (Reaping it here instead would
// hide a parent that never does.)
bool reaped(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

void expectSameReading(const RecognizedPage& helper, const RecognizedPage& inProcess) {
  EXPECT_EQ(helper.page.pageNumber, inProcess.page.pageNumber);
  EXPECT_EQ(helper.page.textContent, inProcess.page.textContent);
  EXPECT_EQ(helper.page.textHash, inProcess.page.textHash);
  const PageReading& a = helper.reading;
  const PageReading& b = inProcess.reading;
  EXPECT_EQ(a.turnedBy, b.turnedBy);
  EXPECT_EQ(a.script, b.script);
  EXPECT_EQ(a.languages, b.languages);
  EXPECT_EQ(a.orientationConfidence, b.orientationConfidence);
  EXPECT_EQ(a.scriptConfidence, b.scriptConfidence);
  EXPECT_EQ(a.dpi, b.dpi);
  EXPECT_EQ(a.detectionLooks, b.detectionLooks);
  EXPECT_EQ(a.variantSampled, b.variantSampled);
  EXPECT_EQ(a.sampleKept, b.sampleKept);
}

// A Traditional paper's pages share their variant choice in the helper as they do in one process: the
// first is sampled and keeps its sample, the second takes the paper's choice.
TEST(RecognitionProcess, ReadsPagesExactlyAsOneProcessDoes) {
  const std::string bytes =
      testing::pdf::scannedPdf({ScannedPage{testing::pdf::kEnglishBodyLines, 432, 324, 12, 2, 90},
                                ScannedPage{testing::pdf::kTraditionalBodyLines, 432, 324, 12, 3, 0},
                                ScannedPage{testing::pdf::kTraditionalBodyLines, 432, 324, 12, 3, 0}});
  OcrEnginePool pool;
  ChineseVariants variants;
  RecognitionProcess process(kRecognizer);
  const SealedPdf paper(bytes);
  for (int pageNumber = 1; pageNumber <= 3; ++pageNumber) {
    SCOPED_TRACE(pageNumber);
    const RecognizedPage inProcess =
        recognizePdfPage(bytes, pageNumber, pool, kAllModels, {}, nullptr, &variants);
    const RecognizedPage helper = process.recognize(paper, pageNumber, kAllModels, {}, nullptr);
    expectSameReading(helper, inProcess);
  }
  EXPECT_EQ(process.recognize(paper, 2, kAllModels, {}, nullptr).reading.variantSampled, false);
  EXPECT_GE(process.loadedEngines(), 2u);  // the detector and a Chinese model at least

  // A page the helper fails on fails with the helper's own message, and the helper goes on.
  const std::optional<pid_t> pid = process.pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(outcomeOf([&] {
              process.recognize(paper, 9, kAllModels, {}, nullptr);
            }).rfind("This page could not be drawn for text recognition", 0),
            0u);
  EXPECT_EQ(process.pid(), pid);

  process.end();
  EXPECT_FALSE(process.pid().has_value());
  EXPECT_EQ(process.loadedEngines(), 0u);
  EXPECT_TRUE(reaped(*pid));  // end() returns once the helper is reaped
}

TEST(RecognitionProcess, ACancelledPageStopsInTheHelper) {
  RecognitionProcess process(kRecognizer);
  const SealedPdf paper(slowPagePdf());
  CancelFlag cancel;
  auto reading = std::async(std::launch::async, [&] {
    return outcomeOf([&] { process.recognize(paper, 1, {"eng"}, patientLimits(), &cancel); });
  });
  const pid_t pid = helperReadingAPage(process);
  cancel.cancel();
  EXPECT_EQ(reading.get(), "The work was cancelled.");
  // The page's connection closed, so its threads end long before the drawing could have: only the
  // helper's main thread is left, waiting for the next connection.
  EXPECT_TRUE(eventually([&] { return threadsOf(pid) == 1; })) << threadsOf(pid) << " threads";
  EXPECT_EQ(process.pid(), pid);
}

// The first kill fails the page's first try; the page is tried again, alone, on a new helper, and fails
// once that one is killed too. A page after it starts a third helper. Each killed helper has been reaped.
TEST(RecognitionProcess, AKilledHelperFailsThePageAfterOneMoreTryAndTheNextPageStartsANewOne) {
  RecognitionProcess process(kRecognizer);
  const SealedPdf slow(slowPagePdf());
  auto reading = std::async(std::launch::async, [&] {
    return outcomeOf([&] { process.recognize(slow, 1, {"eng"}, patientLimits(), nullptr); });
  });
  const pid_t first = helperReadingAPage(process);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const pid_t second = helperReadingAPage(process, first);
  ASSERT_EQ(kill(second, SIGKILL), 0);
  EXPECT_EQ(reading.get(), kRecognitionStoppedMessage);
  EXPECT_TRUE(eventually([&] { return reaped(first) && reaped(second); }));

  const std::string bytes =
      testing::pdf::scannedPdf({ScannedPage{testing::pdf::kEnglishBodyLines, 432, 324, 12, 2, 0}});
  const SealedPdf paper(bytes);
  OcrEnginePool pool;
  const RecognizedPage expected = recognizePdfPage(bytes, 1, pool, {"eng"});
  expectSameReading(process.recognize(paper, 1, {"eng"}, {}, nullptr), expected);
  const std::optional<pid_t> third = process.pid();
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(*third, first);
  EXPECT_NE(*third, second);

  // Killed once under a page, the helper is replaced and the page read whole on its second try.
  auto again =
      std::async(std::launch::async, [&] { return process.recognize(paper, 1, {"eng"}, {}, nullptr); });
  ASSERT_TRUE(eventually([&] { return threadsOf(*third) >= 3; }));
  ASSERT_EQ(kill(*third, SIGKILL), 0);
  expectSameReading(again.get(), expected);
  EXPECT_NE(process.pid(), third);
  EXPECT_TRUE(eventually([&] { return reaped(*third); }));
}

// The idle check runs while pages come and go, here as often as it can and with no idle time at all: it may
// end the helper between two pages, never under a page that has taken its connection, so every page reads
// whole on several threads at once.
TEST(RecognitionProcess, TheIdleCheckNeverEndsTheHelperUnderAPage) {
  const std::string bytes =
      testing::pdf::scannedPdf({ScannedPage{testing::pdf::kEnglishBodyLines, 432, 324, 12, 2, 0}});
  const SealedPdf paper(bytes);
  RecognitionProcess process(kRecognizer);
  std::atomic<bool> reading{true};
  std::atomic<int> ended{0};
  std::thread reaper([&] {
    while (reading) ended += process.endIfIdle(std::chrono::milliseconds(0)).ended ? 1 : 0;
  });
  std::vector<std::future<std::vector<std::string>>> threads;
  for (int t = 0; t < 3; ++t) {
    threads.push_back(std::async(std::launch::async, [&] {
      std::vector<std::string> outcomes;
      for (int i = 0; i < 3; ++i)
        outcomes.push_back(outcomeOf([&] { process.recognize(paper, 1, {"eng"}, {}, nullptr); }));
      return outcomes;
    }));
  }
  for (auto& thread : threads) {
    for (const std::string& outcome : thread.get()) EXPECT_EQ(outcome, "no error");
  }
  reading = false;
  reaper.join();
  EXPECT_GT(ended.load(), 0);  // the check did end helpers between pages
}

// An engine goes back to the thread that used it last, so that its memory stays in that thread's heap
// arena: two threads that each put one back each get their own again, whichever came back last; a thread
// with none of its own takes the latest, and nothing more is loaded.
TEST(OcrEnginePool, AThreadIsLentTheEngineItPutBack) {
  OcrEnginePool pool;
  std::promise<void> otherReturned, mainReturned, otherTook;
  const OcrEngine* mine = nullptr;
  const OcrEngine* theirs = nullptr;
  const OcrEngine* theirsAgain = nullptr;
  std::optional<OcrEnginePool::Lease<OcrEngine>> lent = pool.engine({"eng"});
  mine = &**lent;
  std::thread other([&] {
    {
      auto lease = pool.engine({"eng"});  // the main thread holds the first: a second is loaded
      theirs = &*lease;
    }
    otherReturned.set_value();
    mainReturned.get_future().wait();
    auto lease = pool.engine({"eng"});
    theirsAgain = &*lease;
    otherTook.set_value();
  });
  otherReturned.get_future().wait();
  lent.reset();  // the main thread's engine is the one put back last
  mainReturned.set_value();
  otherTook.get_future().wait();
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirsAgain, theirs);
  EXPECT_EQ(&*pool.engine({"eng"}), mine);
  std::thread([&] { EXPECT_NE(&*pool.engine({"eng"}), nullptr); }).join();
  EXPECT_EQ(pool.loadedModels(), 2u);
}

TEST(RecognitionProcess, AMissingHelperFailsNamingItsPath) {
  RecognitionProcess process("/nonexistent/quorvel-recognizer");
  const SealedPdf paper(
      testing::pdf::scannedPdf({ScannedPage{testing::pdf::kEnglishBodyLines, 432, 324, 12, 2, 0}}));
  const std::string expected =
      "Text recognition needs its helper program /nonexistent/quorvel-recognizer, which is missing.";
  EXPECT_EQ(outcomeOf([&] { process.checkProgram(); }), expected);
  EXPECT_EQ(outcomeOf([&] { process.recognize(paper, 1, {"eng"}, {}, nullptr); }), expected);
  EXPECT_FALSE(process.pid().has_value());
}

// Every reply the program accepts is checked field by field; a helper that answers otherwise is not trusted.
TEST(RecognitionWire, RepliesOutsideTheProtocolAreRefused) {
  RecognizedPage page;
  page.page = {4, "  Recognised text\n", "not the hash"};
  page.reading = {90, "Latin", {"eng"}, 12.5F, 30.25F, 300, 1, false, false};
  const json good = recognition::pageReplyMessage(page, 2);
  const recognition::PageReply read = recognition::pageReplyFrom(good, 4);
  ASSERT_TRUE(read.page.has_value());
  EXPECT_EQ(read.page->page.textContent, "Recognised text");
  EXPECT_EQ(read.page->page.textHash, testing::pdf::sha256Of("Recognised text"));
  EXPECT_EQ(read.page->reading.orientationConfidence, 12.5F);
  EXPECT_EQ(read.engines, 2u);

  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
  };
  const Case cases[] = {
      {"not an object", [](json& m) { m = json::array({m}); }},
      {"an unknown kind", [](json& m) { m["type"] = "pages"; }},
      {"another page", [](json& m) { m["page"] = 5; }},
      {"text not a string", [](json& m) { m["text"] = 7; }},
      {"no reading", [](json& m) { m.erase("reading"); }},
      {"a turn that is no right angle", [](json& m) { m["reading"]["turnedBy"] = 45; }},
      {"a turn past a full one", [](json& m) { m["reading"]["turnedBy"] = 360; }},
      {"an unknown model",
       [](json& m) {
         m["reading"]["languages"] = {"eng", "../x"};
       }},
      {"a model twice",
       [](json& m) {
         m["reading"]["languages"] = {"eng", "eng"};
       }},
      {"no model", [](json& m) { m["reading"]["languages"] = json::array(); }},
      {"a confidence as text", [](json& m) { m["reading"]["scriptConfidence"] = "high"; }},
      {"a confidence out of range", [](json& m) { m["reading"]["scriptConfidence"] = 1e300; }},
      {"a negative resolution", [](json& m) { m["reading"]["dpi"] = -300; }},
      {"a third look", [](json& m) { m["reading"]["detectionLooks"] = 3; }},
      {"a flag as a number", [](json& m) { m["reading"]["sampleKept"] = 1; }},
      {"a long script name", [](json& m) { m["reading"]["script"] = std::string(100, 'x'); }},
      {"engines as text", [](json& m) { m["engines"] = "2"; }},
      {"a failure without a message",
       [](json& m) {
         m = {{"type", "failed"}, {"message", ""}, {"engines", 1}};
       }},
      {"a failure with a message too long",
       [](json& m) {
         m = {{"type", "failed"}, {"message", std::string(5000, 'x')}, {"engines", 1}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json spoilt = good;
    c.spoil(spoilt);
    EXPECT_THROW(recognition::pageReplyFrom(spoilt, 4), BareError);
  }
}

// Frames are bounded before they are read, in depth while they are parsed, and in the descriptors they bring.
TEST(RecognitionWire, FramesOverTheirBoundsAreRefused) {
  struct Case {
    const char* name;
    std::string frame;  // written raw
    int fds;            // descriptors attached
    recognition::Received::Outcome outcome;
  };
  const auto frameOf = [](const std::string& body) {
    std::string frame(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return frame + body;
  };
  using Outcome = recognition::Received::Outcome;
  const Case cases[] = {
      {"a message", frameOf(R"({"type":"cancelled"})"), 0, Outcome::Message},
      {"a length over the limit", std::string("\xff\xff\xff\x7f", 4) + "{}", 0, Outcome::Refused},
      {"not JSON", frameOf("{type"), 0, Outcome::Refused},
      {"nested too deep", frameOf(std::string(100, '[') + std::string(100, ']')), 0, Outcome::Refused},
      {"a descriptor too many", frameOf("{}"), 1, Outcome::Refused},
      {"closed within the frame", frameOf("{}").substr(0, 5), 0, Outcome::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd reader(pair[0]);
    UniqueFd writer(pair[1]);
    if (c.fds > 0) {
      ASSERT_TRUE(recognition::sendMessage(writer.get(), json::object(), pair[1]));
    } else {
      ASSERT_EQ(send(writer.get(), c.frame.data(), c.frame.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.frame.size()));
    }
    writer = UniqueFd();
    const recognition::Received got = recognition::receiveMessage(reader.get(), 1024, 0);
    EXPECT_EQ(static_cast<int>(got.outcome), static_cast<int>(c.outcome));
    EXPECT_TRUE(got.fds.empty());
  }
}

}  // namespace
}  // namespace quorvel::pdf
