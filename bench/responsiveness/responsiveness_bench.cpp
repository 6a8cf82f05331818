// Measures, side by side in one run, what a researcher feels while slow work runs:
//  1. the latency of read_language_settings and list_library_papers(500) through quorvel-headless, alone and
//     while long page extractions and calls to a cloud that never answers fill their queues (ratio loaded to
//     alone);
//  2. the latency of a request on a kept-alive connection: to an HTTP server with the previous transport's
//     settings (cpp-httplib defaults: Nagle on, head and body written apart), to quorvel-headless now, and on
//     a fresh connection per request for reference.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"
#include "tests/support/raw_http.h"

namespace {

using namespace quorvel::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& action) {
  const auto started = Clock::now();
  action();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double medianOf(int count, const std::function<void()>& action) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) samples.push_back(millisecondsOf(action));
  return median(samples);
}

void expectOk(const HttpAnswer& answer, const char* what) {
  if (answer.status != 200) {
    std::fprintf(stderr, "%s failed: %d %s\n", what, answer.status, answer.body.c_str());
    std::exit(1);
  }
}

void queues(const TempDir& config) {
  RawServer silentCloud;
  HeadlessShell shell(config.path(),
                      {"--memory-secrets", "--cloud-api-url", silentCloud.origin() + "/api/v1"});

  // A Library of 500 small papers for the list, and one long PDF for the extractions.
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) {
    const auto file = config / ("paper-" + std::to_string(i) + ".pdf");
    pdf::writeFile(file, pdf::simplePdf({pdf::textOps({"paper " + std::to_string(i) + " on trust"})}));
    paths.push_back(file.string());
  }
  expectOk(shell.call("import_pdf_files", {{"paths", paths}}), "import");
  std::vector<std::string> pages;
  for (int i = 0; i < 1500; ++i)
    pages.push_back(pdf::textOps({"long document page " + std::to_string(i + 1)}));
  const std::string longPdf = pdf::simplePdf(pages);
  const auto longFile = config / "long.pdf";
  pdf::writeFile(longFile, longPdf);
  const json extraction{{"path", longFile.string()}, {"expectedSha256", pdf::sha256Of(longPdf)}};

  const auto settings = [&] { expectOk(shell.call("read_language_settings"), "read_language_settings"); };
  const auto list = [&] {
    expectOk(shell.call("list_library_papers", {{"limit", 500}}), "list_library_papers");
  };
  constexpr int kSamples = 15;
  const double settingsAlone = medianOf(kSamples, settings);
  const double listAlone = medianOf(kSamples, list);

  // Each extraction loop starts its next call as soon as one ends, so the file queue stays full throughout.
  std::atomic<bool> loading = true;
  std::atomic<int> extracting = 0;
  std::atomic<int> failedExtractions = 0;
  std::vector<std::future<void>> extractions;
  for (int i = 0; i < 6; ++i) {
    extractions.push_back(std::async(std::launch::async, [&] {
      while (loading) {
        ++extracting;
        if (shell.call("extract_pdf_pages", extraction).status != 200) ++failedExtractions;
        --extracting;
      }
    }));
  }
  std::vector<std::future<HttpAnswer>> stalled;
  for (int i = 0; i < 12; ++i) {
    const json args{
        {"deviceName", "Bench"}, {"platform", "linux"}, {"requestId", "bench-" + std::to_string(i)}};
    stalled.push_back(
        std::async(std::launch::async, [&, args] { return shell.call("start_device_authorization", args); }));
  }
  while (silentCloud.accepted() < 8 || extracting < 6) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loaded figures count only if the load held from their first sample to their last: every cloud call
  // still waiting on the silent cloud, and no extraction failed (a failing one returns at once, no load).
  const auto stillLoaded = [&](const char* when) {
    for (auto& call : stalled) {
      if (call.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) {
        std::fprintf(stderr, "benchmark stopped: a stalled cloud call ended %s the loaded samples\n", when);
        std::exit(1);
      }
    }
    if (failedExtractions > 0) {
      std::fprintf(stderr, "benchmark stopped: %d extractions failed %s the loaded samples\n",
                   failedExtractions.load(), when);
      std::exit(1);
    }
  };
  stillLoaded("before");
  const double settingsLoaded = medianOf(kSamples, settings);
  const double listLoaded = medianOf(kSamples, list);
  stillLoaded("during");
  loading = false;
  for (int i = 0; i < 12; ++i) {
    expectOk(shell.call("cancel_cloud_request", {{"requestId", "bench-" + std::to_string(i)}}),
             "cancel_cloud_request");
  }
  for (auto& call : stalled) call.wait();
  for (auto& loop : extractions) loop.wait();

  std::printf(
      "cheap calls, median of %d (ms): alone / under 6 extraction loops on 1500 pages + 12 stalled cloud "
      "calls\n",
      kSamples);
  std::printf("  read_language_settings     %8.2f  %8.2f   ratio %.2f\n", settingsAlone, settingsLoaded,
              settingsLoaded / settingsAlone);
  std::printf("  list_library_papers(500)   %8.2f  %8.2f   ratio %.2f\n", listAlone, listLoaded,
              listLoaded / listAlone);
}

void keepAlive(const TempDir& config) {
  // The previous transport's settings: cpp-httplib's defaults, answering a small JSON body.
  httplib::Server previous;
  previous.Post("/ipc/read_language_settings", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"uiLanguage":"en","aiInputLanguage":"auto","aiOutputLanguage":"en"})",
                         "application/json");
  });
  const int previousPort = previous.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { previous.listen_after_bind(); });
  while (!previous.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  HeadlessShell shell(config.path(), {"--memory-secrets"});
  const httplib::Headers headers{{"X-Quorvel-Token", shell.token()}};
  // `browserLike`: the client sends without Nagle, as browsers do; otherwise cpp-httplib's client default.
  const auto keptAlive = [&](int port, bool browserLike) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(browserLike);
    const auto check = [&](const httplib::Result& result) {
      if (!result || result->status != 200) {
        std::fprintf(stderr, "benchmark stopped: a kept-alive request to port %d failed\n", port);
        std::exit(1);
      }
    };
    check(client.Post("/ipc/read_language_settings", headers, "{}", "application/json"));  // opens it
    return medianOf(30, [&] { check(client.Post("/ipc/read_language_settings", headers, "{}", "application/json")); });
  };
  const double beforeBrowser = keptAlive(previousPort, true);
  const double nowBrowser = keptAlive(shell.port(), true);
  const double beforeNagle = keptAlive(previousPort, false);
  const double nowNagle = keptAlive(shell.port(), false);
  const double fresh = medianOf(30, [&] { expectOk(shell.call("read_language_settings"), "fresh"); });
  previous.stop();
  serving.join();

  std::printf("kept-alive request, median of 30 (ms): previous transport settings / quorvel-headless now\n");
  std::printf("  client without Nagle (browsers)  %8.2f  %8.2f   ratio previous/now %.1f\n", beforeBrowser,
              nowBrowser, beforeBrowser / nowBrowser);
  std::printf("  client with Nagle                %8.2f  %8.2f   ratio previous/now %.1f\n", beforeNagle,
              nowNagle, beforeNagle / nowNagle);
  std::printf("  for reference, a fresh connection per request now: %.2f\n", fresh);
}

}  // namespace

int main() {
  {
    TempDir config;
    queues(config);
  }
  {
    TempDir config;
    keepAlive(config);
  }
  return 0;
}
