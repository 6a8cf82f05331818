// A small, real Quorvel Cloud stand-in for tests: the six desktop endpoints over HTTP on loopback, scripted
// per test (sign-in outcome after N polls, canned answers with any status, body and delay), with every
// request recorded. Usable as a C++ object in tests and as the quorvel-fake-cloud program, whose script is
// set through the control routes under /__fake/. Never shipped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvel::fakecloud {

using Json = nlohmann::json;

struct RecordedRequest {
  std::string method;
  std::string path;                            // without the "/api/v1" prefix and without the query
  std::string query;                           // after "?", as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // When the request arrived, in milliseconds of this process's steady clock: spacing between requests
  // measured here does not depend on how slowly the test itself runs.
  std::int64_t receivedAtMs = 0;

  std::string header(const std::string& lowerName) const;
  bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
  Json toJson() const;
};

// How the sign-in flow answers. Status polls answer `pendingStatus` until `approveAfterPolls` polls have
// been made; that poll and every later one give `outcome` ("approved", "denied", "expired" or "pending").
struct AuthScript {
  int approveAfterPolls = 1;
  std::string outcome = "approved";
  std::string pendingStatus = "authorization_pending";
  std::string deviceCode = "device-code/1 +&=";
  std::string userCode = "QRVL-2024";
  std::string accessToken = "fake-access-token-7f3e";
  int expiresIn = 600;
  Json interval = 5;
  Json account;  // the account record; a default one when null

  static AuthScript fromJson(const Json& json);
};

// One scripted answer: replaces the normal behaviour of a route for `times` calls (-1: for good).
struct CannedResponse {
  int status = 200;
  std::string body;  // sent as is
  std::string contentType = "application/json";
  int delayMs = 0;  // wait before answering (a slow cloud)
  int times = -1;

  static CannedResponse json(int status, const Json& body, int times = -1);
  static CannedResponse fromJson(const Json& json);
};

class FakeCloud {
 public:
  // Starts serving on 127.0.0.1:`port` (0 picks a free port) before returning.
  explicit FakeCloud(int port = 0);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" and that plus "/api/v1"; the routes answer with and without the prefix.
  std::string origin() const;
  std::string apiUrl() const { return origin() + "/api/v1"; }

  void reset();
  void setAuth(AuthScript script);
  void setAnalysisAnswer(Json answer);
  // `method` "GET" or "POST"; `path` as the client writes it after the API base ("/desktop/me").
  void respond(const std::string& method, const std::string& path, CannedResponse response);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  // Blocks until `count` requests to `path` have arrived or `timeoutMs` passed; returns whether they did.
  bool waitForRequests(const std::string& path, std::size_t count, int timeoutMs = 5000) const;

  // The control routes of the program, callable directly: "reset", "auth", "respond", "analysis".
  void control(const std::string& action, const Json& body);

 private:
  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
  };
  Answer handle(const RecordedRequest& request);
  Answer defaultAnswer(const RecordedRequest& request);
  bool authorized(const RecordedRequest& request) const;
  void pause(int delayMs);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  AuthScript auth_;
  int polls_ = 0;
  std::vector<std::string> revokedTokens_;
  Json analysisAnswer_;
  std::map<std::string, std::vector<CannedResponse>> canned_;
  std::vector<RecordedRequest> recorded_;
};

// The JSON text of a fixture file in tests/fakecloud/fixtures (name without folder).
Json loadFixture(const std::string& name);

}  // namespace quorvel::fakecloud
