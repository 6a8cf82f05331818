// The headless shell against a hostile local caller: requests built to crash it, bloat it, slip past the
// token or hold its threads. Each gets its refusal, and the shell keeps answering real calls throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/headless_shell.h"
#include "tests/support/raw_http.h"

namespace quorvel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class HostileRequests : public ::testing::Test {
 protected:
  TempDir config;
  HeadlessShell shell{config.path()};
  std::string host() const { return "127.0.0.1:" + std::to_string(shell.port()); }
  std::string tokenHeader() const { return "X-Quorvel-Token: " + shell.token() + "\r\n"; }

  // A POST head with the given extra header lines and a body of `body` (its length announced).
  std::string post(const std::string& target, const std::string& headers, const std::string& body) const {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }

  void expectStillAnswering() const {
    const HttpAnswer answer = shell.call("read_language_settings");
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
};

TEST_F(HostileRequests, EachIsRefusedWithItsStatusAndTheShellGoesOn) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string setting = R"({"key":"ui_language","value":"zh-Hans"})";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string error;  // the JSON "error" text when it matters
  };
  const Case cases[] = {
      {"JSON nested 100,000 deep", post("/ipc/write_setting", tokenHeader(), deep), 400,
       "invalid args for command `write_setting`: nested deeper than 64 levels"},
      {"body past the limit, refused from its length with no byte of it sent",
       "POST /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\n" + tokenHeader() +
           "Content-Length: 300000000\r\n\r\n",
       413, "invalid args for command `write_setting`: body larger than 16 MiB"},
      {"big body without the token: refused before it is read",
       "POST /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 300000000\r\n\r\n", 403,
       "Forbidden"},
      {"chunked body, whose size is unknown up front",
       "POST /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\n" + tokenHeader() +
           "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n",
       411, ""},
      {"token in the query string only", post("/ipc/write_setting?token=" + shell.token(), "", setting), 403,
       "Forbidden"},
      {"token from a page of another origin",
       post("/ipc/write_setting", tokenHeader() + "Origin: http://evil.example\r\n", setting), 403,
       "Forbidden"},
      {"foreign Host",
       "POST /ipc/write_setting HTTP/1.1\r\nHost: evil.example:" + std::to_string(shell.port()) + "\r\n" +
           tokenHeader() + "Content-Length: " + std::to_string(setting.size()) + "\r\n\r\n" + setting,
       403, "Forbidden"},
      {"GET on a call",
       "GET /ipc/read_language_settings HTTP/1.1\r\nHost: " + host() + "\r\n" + tokenHeader() + "\r\n", 405,
       "IPC calls use POST"},
      {"PUT on a call",
       "PUT /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\n" + tokenHeader() +
           "Content-Length: 0\r\n\r\n",
       405, "IPC calls use POST"},
      {"one header line past the head limit",
       "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Filler: " + std::string(40'000, 'a') + "\r\n\r\n", 431,
       ""},
      {"malformed request line", "NONSENSE\r\n\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawExchange exchange = rawExchange(shell.port(), c.request);
    EXPECT_EQ(exchange.status, c.status) << exchange.response.substr(0, 300);
    if (!c.error.empty()) {
      const std::string body = exchange.response.substr(exchange.response.find("\r\n\r\n") + 4);
      EXPECT_EQ(json::parse(body, nullptr, false), json({{"error", c.error}})) << body;
    }
    expectStillAnswering();
  }
  // None of the refused writes went through.
  EXPECT_EQ(shell.call("read_language_settings").json()["uiLanguage"], "en");
}

TEST_F(HostileRequests, SlowClientsNeitherHoldTheShellNorStayForEver) {
  // Forty connections that send one header line at a time and never finish their request, and forty whose
  // head is complete but whose short body never is.
  std::vector<std::unique_ptr<RawConnection>> slow;
  std::vector<std::unique_ptr<RawConnection>> unfinishedBodies;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(shell.port()));
    slow.back()->send("POST /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\n");
    unfinishedBodies.push_back(std::make_unique<RawConnection>(shell.port()));
    unfinishedBodies.back()->send("POST /ipc/write_setting HTTP/1.1\r\nHost: " + host() + "\r\n" +
                                  tokenHeader() + "Content-Length: 100\r\n\r\n{\"key\":");
  }
  // A real call that had to wait for a thread held by a slow client could only be answered once that
  // client was dropped: so it must be answered while every slow client is still held, unanswered. The
  // drip goes on past the head time-out, which then drops them all.
  const auto started = Clock::now();
  int round = 0;
  int answeredWhileHeld = 0;
  while (Clock::now() - started < std::chrono::seconds(14)) {
    for (auto& connection : slow) connection->send("X-Drip-" + std::to_string(round) + ": 1\r\n");
    ++round;
    expectStillAnswering();
    bool allHeld = true;
    for (auto& connection : slow) {
      const RawExchange seen = connection->read(std::chrono::milliseconds(1));
      allHeld = allHeld && seen.status == 0 && !seen.closed;
    }
    if (allHeld) ++answeredWhileHeld;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GT(answeredWhileHeld, 0)
      << "no real call was answered while the slow clients held their connections";
  // The head time-out has passed for all of them: each got 408 and was closed (the wait only guards a hang).
  for (auto& connection : slow) {
    const RawExchange seen = connection->read(std::chrono::seconds(30));
    EXPECT_EQ(seen.status, 408);
    EXPECT_TRUE(seen.closed);
  }
  // So has the body time-out of a short body, which starts where the head ends.
  for (auto& connection : unfinishedBodies) {
    const RawExchange seen = connection->read(std::chrono::seconds(5));
    EXPECT_EQ(seen.status, 408) << seen.response.substr(0, 200);
    EXPECT_TRUE(seen.closed);
  }
  EXPECT_EQ(shell.call("read_language_settings").json()["uiLanguage"], "en");
}

TEST_F(HostileRequests, ClientsThatNeverReadTheirAnswersHoldNoThread) {
  const RawExchange page =
      rawExchange(shell.port(), "GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  const std::size_t start = page.response.find("/assets/index-");
  ASSERT_NE(start, std::string::npos) << page.response.substr(0, 300);
  const std::string script = page.response.substr(start, page.response.find('"', start) - start);
  // Each asks for the interface's script fifty times over one connection and reads none of it: far more
  // than the sockets' buffers hold, so every answer stays half written.
  std::string requests;
  for (int i = 0; i < 50; ++i) requests += "GET " + script + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(shell.port()));
    ASSERT_TRUE(stalled.back()->send(requests));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    expectStillAnswering();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  }
}

TEST_F(HostileRequests, EventStreamsAreBounded) {
  std::vector<std::unique_ptr<RawConnection>> streams;
  const std::string open = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n" + tokenHeader() + "\r\n";
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<RawConnection>(shell.port()));
    streams.back()->send(open);
    // Long waits only guard a hang: each read returns as soon as its answer is in.
    EXPECT_EQ(streams.back()->read(std::chrono::seconds(30), true).status, 200);
  }
  const RawExchange refused = rawExchange(shell.port(), open, std::chrono::seconds(30));
  EXPECT_EQ(refused.status, 503);
  expectStillAnswering();
  // A closed stream makes room for a new one.
  streams.pop_back();
  bool reopened = false;
  for (int attempt = 0; attempt < 50 && !reopened; ++attempt) {
    RawConnection again(shell.port());
    again.send(open);
    reopened = again.read(std::chrono::milliseconds(200), true).status == 200;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace quorvel::testing
