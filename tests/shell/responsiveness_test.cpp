// A cheap call answers at once while long work of other kinds fills its queues: page extractions of a long
// PDF on the file queue, and calls to a cloud that accepts connections and never answers on the cloud queue.
// The stalled cloud calls then end by their request ids, queued ones included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"
#include "tests/support/raw_http.h"

namespace quorvel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// More than the cloud queue has threads, so some wait in its queue.
constexpr int kStalledCloudCalls = 12;
// More than the file queue has threads (the cores of this machine, at least two), so some wait in its queue.
constexpr int kLongExtractions = 6;
constexpr int kRounds = 3;
// Only a guard against a hang: a call stuck behind the silent cloud would otherwise wait for its read
// time-out of ten minutes.
constexpr auto kHangGuard = std::chrono::seconds(60);

TEST(Responsiveness, CheapCallsAnswerWhileFileAndCloudQueuesAreFull) {
  TempDir config;
  RawServer silentCloud;  // accepts and never answers
  HeadlessShell shell(config.path(),
                      {"--memory-secrets", "--cloud-api-url", silentCloud.origin() + "/api/v1"});

  std::vector<std::string> pages;
  for (int i = 0; i < 1500; ++i)
    pages.push_back(pdf::textOps({"long document page " + std::to_string(i + 1)}));
  const std::string bytes = pdf::simplePdf(pages);
  const auto file = config / "long.pdf";
  pdf::writeFile(file, bytes);
  const json extraction{{"path", file.string()}, {"expectedSha256", pdf::sha256Of(bytes)}};

  // Each loop starts its next extraction as soon as one ends, so the file queue stays full until told.
  std::atomic<bool> keepExtracting = true;
  std::atomic<int> finishedExtractions = 0;
  std::vector<std::future<int>> slow;
  for (int i = 0; i < kLongExtractions; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      int failures = 0;
      while (keepExtracting) {
        failures += shell.call("extract_pdf_pages", extraction).status == 200 ? 0 : 1;
        ++finishedExtractions;
      }
      return failures;
    }));
  }
  std::vector<std::future<HttpAnswer>> stalled;
  for (int i = 0; i < kStalledCloudCalls; ++i) {
    const json args{
        {"deviceName", "Test"}, {"platform", "linux"}, {"requestId", "stalled-" + std::to_string(i)}};
    stalled.push_back(
        std::async(std::launch::async, [&, args] { return shell.call("start_device_authorization", args); }));
  }
  // Let the queues fill: the cloud has the first connections, the extractions are running.
  const auto waitStart = Clock::now();
  while (silentCloud.accepted() < 8 && Clock::now() - waitStart < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(silentCloud.accepted(), 8);

  struct Cheap {
    const char* command;
    json args;
  };
  const Cheap cheap[] = {
      {"read_language_settings", json::object()},
      {"list_library_papers", {{"limit", 500}}},
      {"load_library_overview", json::object()},
      {"write_setting", {{"key", "ui_language"}, {"value", "zh-Hant"}}},
  };
  // A cheap call queued behind the extractions could only start once one of them had ended, and one
  // queued behind the cloud only once a cloud call had ended. So each command must, in at least one round,
  // answer while no extraction ended and every cloud call still hangs: that holds however slowly this
  // machine runs.
  // The times are printed, not judged.
  for (const Cheap& c : cheap) {
    SCOPED_TRACE(c.command);
    int answeredWhileQueued = 0;
    for (int round = 0; round < kRounds; ++round) {
      const int extractionsBefore = finishedExtractions;
      const auto started = Clock::now();
      auto pending = std::async(std::launch::async, [&] { return shell.call(c.command, c.args); });
      ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready) << "the call waited behind the queues";
      const HttpAnswer answer = pending.get();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      EXPECT_EQ(answer.status, 200) << answer.body;
      const bool noExtractionEnded = finishedExtractions == extractionsBefore;
      // The cloud calls end only by their 30 s deadline or a cancellation.
      bool cloudStillHangs = true;
      for (auto& call : stalled) {
        cloudStillHangs = cloudStillHangs && call.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
      }
      if (noExtractionEnded && cloudStillHangs) ++answeredWhileQueued;
      std::printf("%s: %lld ms%s%s\n", c.command, static_cast<long long>(took.count()),
                  noExtractionEnded ? "" : " (an extraction ended meanwhile)",
                  cloudStillHangs ? "" : " (a cloud call had ended)");
    }
    EXPECT_GT(answeredWhileQueued, 0) << "every answer came only after queued work of another kind had ended";
  }

  keepExtracting = false;

  // Every stalled call ends by its request id, running or still queued.
  for (int i = 0; i < kStalledCloudCalls; ++i) {
    EXPECT_EQ(shell.call("cancel_cloud_request", {{"requestId", "stalled-" + std::to_string(i)}}).status,
              200);
  }
  for (auto& call : stalled) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get().json()["error"]["name"], "AbortError");
  }
  for (auto& loop : slow) EXPECT_EQ(loop.get(), 0);
}

}  // namespace
}  // namespace quorvel::testing
