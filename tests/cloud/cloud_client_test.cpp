// The cloud client against the fake cloud on loopback: headers, bodies, 204, the three error kinds with
// their messages and status, cancellation that ends a transfer at once, the health check, and the limits
// that keep a silent or hostile peer from holding a thread or the memory.
#include "app/cloud/cloud_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>

#include "tests/fakecloud/fake_cloud.h"
#include "tests/support/raw_http.h"

namespace quorvel::cloud {
namespace {

using fakecloud::CannedResponse;
using fakecloud::FakeCloud;

struct Failure {
  std::string name;
  std::string message;
  std::optional<int> status;
};

Failure failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return {error.name(), error.what(), error.status()};
  }
  return {"none", "", std::nullopt};
}

class CloudClientTest : public ::testing::Test {
 protected:
  CloudClientTest() { config = {cloud.origin(), cloud.apiUrl()}; }
  FakeCloud cloud;
  CloudConfig config;
};

TEST_F(CloudClientTest, SendsTheHeadersItsOptionsAskFor) {
  CloudRequestOptions withBody;
  withBody.method = "POST";
  withBody.body = Json{{"title", "T\u00e9"}};
  withBody.accessToken = "fake-access-token-7f3e";
  withBody.idempotencyKey = "key-1";
  cloudRequest(config, "/desktop/research-card/analyze", withBody);

  CloudRequestOptions revoke;
  revoke.method = "POST";
  revoke.accessToken = "fake-access-token-7f3e";
  EXPECT_EQ(cloudRequest(config, "/desktop/auth/revoke", revoke), std::nullopt);  // 204: empty, not an error
  cloudRequest(config, "/desktop/health");

  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer fake-access-token-7f3e");
  EXPECT_EQ(sent[0].header("idempotency-key"), "key-1");
  EXPECT_EQ(Json::parse(sent[0].body), withBody.body);

  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_FALSE(sent[1].hasHeader("content-type"));
  EXPECT_FALSE(sent[1].hasHeader("idempotency-key"));
  EXPECT_EQ(sent[1].body, "");

  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].header("accept"), "application/json");
  EXPECT_FALSE(sent[2].hasHeader("authorization"));
  EXPECT_FALSE(sent[2].hasHeader("content-type"));
}

TEST_F(CloudClientTest, ErrorStatusesBecomeCloudRequestErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* contentType;
    const char* message;
  };
  const Case cases[] = {
      {"server message", 401, R"({"error":"Desktop token expired."})", "application/json",
       "Desktop token expired."},
      {"empty error text", 401, R"({"error":""})", "application/json", "Quorvel Cloud request failed (401)."},
      {"no error field", 401, R"({"message":"x"})", "application/json",
       "Quorvel Cloud request failed (401)."},
      {"error that is not text", 401, R"({"error":{"code":1}})", "application/json",
       "Quorvel Cloud request failed (401)."},
      {"HTML body", 401, "<html>Unauthorized</html>", "text/html", "Quorvel Cloud request failed (401)."},
      {"empty body", 503, "", "application/json", "Quorvel Cloud request failed (503)."},
      {"redirect without target", 302, "", "text/plain", "Quorvel Cloud request failed (302)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedResponse response;
    response.status = c.status;
    response.body = c.body;
    response.contentType = c.contentType;
    response.times = 1;
    cloud.respond("GET", "/desktop/me", response);
    const Failure failure = failureOf([&] { cloudRequest(config, "/desktop/me"); });
    EXPECT_EQ(failure.name, "CloudRequestError");
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.status, c.status);
  }
}

TEST_F(CloudClientTest, NoAnswerIsOfflineAndNoConfigurationIsUnavailable) {
  const Failure offline = failureOf([&] { cloudRequest({"", "http://127.0.0.1:1/api/v1"}, "/desktop/me"); });
  EXPECT_EQ(offline.name, "CloudOfflineError");
  EXPECT_EQ(offline.message, kCloudOfflineMessage);
  EXPECT_EQ(offline.status, std::nullopt);

  const Failure unavailable = failureOf([&] { cloudRequest({"", ""}, "/desktop/me"); });
  EXPECT_EQ(unavailable.name, "CloudUnavailableError");
  EXPECT_EQ(unavailable.message, "Quorvel Cloud is not configured. Local Library features remain available.");

  cloud.respond("GET", "/desktop/me", {200, "not json", "text/plain", 0, 1});
  EXPECT_EQ(failureOf([&] { cloudRequest(config, "/desktop/me"); }).name, "SyntaxError");
  EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(CloudClientTest, AbortingEndsATransferInFlightWithAbortError) {
  // The answer would take a minute; the abort must end the wait at once and never look like offline.
  cloud.respond("GET", "/desktop/me", {200, R"({"user":{}})", "application/json", 60'000, -1});
  auto signal = std::make_shared<AbortSignal>();
  CloudRequestOptions options;
  options.signal = signal;
  auto pending = std::async(std::launch::async,
                            [&] { return failureOf([&] { cloudRequest(config, "/desktop/me", options); }); });
  ASSERT_TRUE(cloud.waitForRequests("/desktop/me", 1));
  signal->abort();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the abort did not end the wait";
  const Failure failure = pending.get();
  EXPECT_EQ(failure.name, "AbortError");

  // A signal aborted before the call keeps it off the network.
  EXPECT_EQ(failureOf([&] { cloudRequest(config, "/desktop/health", options); }).name, "AbortError");
  EXPECT_TRUE(cloud.requests("/desktop/health").empty());
}

TEST_F(CloudClientTest, HealthIsTrueOnlyForStatusOk) {
  struct Case {
    const char* name;
    std::optional<CannedResponse> answer;
    bool healthy;
  };
  const Case cases[] = {
      {"ok", std::nullopt, true},
      {"other status", CannedResponse::json(200, {{"status", "degraded"}}), false},
      {"no status field", CannedResponse::json(200, Json::object()), false},
      {"error status", CannedResponse::json(500, {{"status", "ok"}}), false},
      {"not JSON", CannedResponse{200, "ok", "text/plain", 0, -1}, false},
      {"answer after the time-out", CannedResponse{200, R"({"status":"ok"})", "application/json", 30'000, -1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.reset();
    if (c.answer) cloud.respond("GET", "/desktop/health", *c.answer);
    EXPECT_EQ(checkCloudHealth(config, std::chrono::milliseconds(500)), c.healthy);
  }
  EXPECT_FALSE(checkCloudHealth({"", "http://127.0.0.1:1/api/v1"}));
  EXPECT_FALSE(checkCloudHealth({"", ""}));
}

std::string gzipped(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string rawAnswer(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CloudClientLimits, SilentAndOversizedAnswersEndSoonWithTheirOwnError) {
  const std::string small = R"({"status":"ok","pad":")" + std::string(1 << 20, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string answer;  // empty: the peer accepts and never answers
    std::string error;   // "none" when the call succeeds
    std::string message;
  };
  const Case cases[] = {
      {"accepts and never answers", "", "CloudOfflineError", kCloudOfflineMessage},
      // 64 KiB on the wire, 64 MiB decoded: decoding stops at the cap.
      {"compressed answer decoding past the cap",
       rawAnswer("Content-Encoding: gzip\r\n", gzipped(std::string(64 << 20, ' '))), "CloudRequestError",
       kAnswerTooLargeMessage},
      {"declared length past the cap",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n{",
       "CloudRequestError", kAnswerTooLargeMessage},
      {"compressed answer within the cap", rawAnswer("Content-Encoding: gzip\r\n", gzipped(small)), "none",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer peer(c.answer);
    const CloudConfig config{peer.origin(), peer.origin() + "/api/v1"};
    CloudRequestOptions options;
    options.deadline = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    std::optional<Json> answer;
    const Failure failure = failureOf([&] { answer = cloudRequest(config, "/desktop/me", options); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(failure.name, c.error);
    if (c.error == "none") {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ((*answer)["status"], "ok");
    } else {
      EXPECT_EQ(failure.message, c.message);
    }
    if (c.error == "CloudRequestError") {
      EXPECT_EQ(failure.status, 200);
    }
  }
}

TEST(CloudClientLimits, AbortEndsACallToASilentPeerAtOnce) {
  testing::RawServer peer;
  const CloudConfig config{peer.origin(), peer.origin() + "/api/v1"};
  auto signal = std::make_shared<AbortSignal>();
  CloudRequestOptions options;
  options.signal = signal;
  auto pending = std::async(std::launch::async,
                            [&] { return failureOf([&] { cloudRequest(config, "/desktop/me", options); }); });
  while (peer.accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  signal->abort();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(pending.get().name, "AbortError");
}

}  // namespace
}  // namespace quorvel::cloud
