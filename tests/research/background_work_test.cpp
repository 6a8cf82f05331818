// The second try of a paper whose pages ran out of their time during an import: it waits for the last
// running import to end, and a paper gets it once per run of the program.
#include "commands/background_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>

#include "bridge/events.h"
#include "pdf/sha256.h"
#include "tests/library/library_fixture.h"

namespace quorvel::commands {
namespace {

class BackgroundRetryTest : public library::testing::LibraryTest {
 protected:
  // A readable paper whose file row says an import left it 'partial'.
  std::string partialPaper() {
    const auto path = writePdf("slow.pdf", {"A page that fits easily in its time the second time round"});
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string id = insertPaper("Slow", path.string(), pdf::sha256Hex(bytes));
    db().execute("UPDATE paper_files SET extraction_status = 'partial', page_count = 1 WHERE paper_id = $1",
                 {id});
    return id;
  }
  std::string status(const std::string& paperId) {
    return scalar("SELECT extraction_status FROM paper_files WHERE paper_id = $1", {paperId});
  }
};

TEST_F(BackgroundRetryTest, ExtractsAgainOnceTheLastImportEndsAndOnlyOncePerRun) {
  const std::string paperId = partialPaper();
  bridge::EventHub events;
  std::promise<std::string> extracted;
  std::once_flag reported;
  events.subscribe([&](const std::string& event, const nlohmann::json& payload) {
    if (event != "extraction-progress" || payload.value("paperId", "") != paperId) return;
    std::call_once(reported, [&] { extracted.set_value(payload.value("extractionStatus", "")); });
  });
  BackgroundWork work(db(), events, QUORVEL_RECOGNIZER_PROGRAM);

  auto first = work.startImport();
  auto second = work.startImport();
  work.retryOverTimeLater(paperId);
  first.reset();
  EXPECT_EQ(status(paperId), "partial") << "an import is still running";
  second.reset();
  auto done = extracted.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(done.get(), "ready");
  EXPECT_EQ(status(paperId), "ready");
  EXPECT_EQ(count("SELECT count(*) FROM paper_pages WHERE paper_id = $1", {paperId}), 1);

  // Partial on time again in the same run: left for the researcher this time.
  db().execute("UPDATE paper_files SET extraction_status = 'partial' WHERE paper_id = $1", {paperId});
  auto third = work.startImport();
  work.retryOverTimeLater(paperId);
  third.reset();
  EXPECT_EQ(status(paperId), "partial");
}

}  // namespace
}  // namespace quorvel::commands
