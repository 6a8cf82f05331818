/*
 * Runs an HTTP server on a loopback port in its own thread and answers the desktop routes from
 * state that a test scripts. A request under /__fake/ changes or reads that state; any other is
 * normalised, recorded, and then answered by the first canned response for its route or, without
 * one, by the built-in behaviour. Handlers and test threads share the script, the poll count and
 * the recordings under one mutex, and requested delays are waited out after the answer is chosen.
 * The constructor returns once the server loop runs, and the destructor ends pending delays before
 * joining the thread.
 */
#include "tests/fakecloud/fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::fakecloud {
namespace {

constexpr const char* kApiPrefix = "/api/v1";

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Json defaultAccount() {
  return Json{{"user", {{"email", "researcher@example.org"}}},
              {"entitlement",
               {{"plan", "premium"},
                {"credits", {{"remaining", 120}, {"used", 30}, {"available", 150}, {"topup", 0}}},
                {"devices", {{"total", 2}}},
                {"renewalAt", "2030-01-31T00:00:00.000Z"}}}};
}

Json defaultAnalysisAnswer() {
  return Json{{"items", Json::array()}, {"discardedExplicitItems", 0}, {"meta", {{"model", "fake-model-1"}}}};
}

// Builds the canned_ key, such as "GET /desktop/me". The match is exact, so method case and path
// must equal what is recorded.
std::string routeKey(const std::string& method, const std::string& path) {
  return method + " " + path;
}

// Decodes %XX escapes and '+' as a space, as a form-encoded query is decoded.
std::string decodeQueryValue(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after the percent sign: "%2B" becomes "+", while a cut-off "%2" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Returns the first match, decoded: "device_code=a%20b" gives "a b". An absent name and an empty
// value both return an empty string. Splitting comes before decoding, so an escaped "&" stays
// inside its value.
std::string queryValue(const std::string& query, const std::string& name) {
  std::istringstream parts(query);
  std::string part;
  while (std::getline(parts, part, '&')) {
    const auto equals = part.find('=');
    if (part.substr(0, equals) == name)
      return equals == std::string::npos ? "" : decodeQueryValue(part.substr(equals + 1));
  }
  return {};
}

}  // namespace

std::string RecordedRequest::header(const std::string& lowerName) const {
  const auto found = headers.find(lowerName);
  return found == headers.end() ? std::string() : found->second;
}

Json RecordedRequest::toJson() const {
  return Json{{"method", method}, {"path", path},         {"query", query},
              {"headers", headers}, {"body", body}, {"receivedAtMs", receivedAtMs}};
}

// Fields missing from the JSON keep the struct's defaults, so an empty object gives the standard
// approving script.
AuthScript AuthScript::fromJson(const Json& json) {
  AuthScript script;
  script.approveAfterPolls = json.value("approveAfterPolls", script.approveAfterPolls);
  script.outcome = json.value("outcome", script.outcome);
  script.pendingStatus = json.value("pendingStatus", script.pendingStatus);
  script.deviceCode = json.value("deviceCode", script.deviceCode);
  script.userCode = json.value("userCode", script.userCode);
  script.accessToken = json.value("accessToken", script.accessToken);
  script.expiresIn = json.value("expiresIn", script.expiresIn);
  // Copied as raw JSON, so a script can also send an interval that is not a number.
  if (json.contains("interval")) script.interval = json.at("interval");
  script.account = json.value("account", Json());
  return script;
}

CannedResponse CannedResponse::json(int status, const Json& body, int times) {
  CannedResponse response;
  response.status = status;
  response.body = body.dump();
  response.times = times;
  return response;
}

CannedResponse CannedResponse::fromJson(const Json& json) {
  CannedResponse response;
  response.status = json.value("status", 200);
  // rawBody wins over body and is sent without serialising, which allows replies that are not
  // valid JSON.
  if (json.contains("rawBody")) {
    response.body = json.at("rawBody").get<std::string>();
  } else if (json.contains("body")) {
    response.body = json.at("body").dump();
  }
  response.contentType = json.value("contentType", response.contentType);
  response.delayMs = json.value("delayMs", 0);
  response.times = json.value("times", -1);
  return response;
}

FakeCloud::FakeCloud(int port)
    : server_(std::make_unique<httplib::Server>()), analysisAnswer_(defaultAnalysisAnswer()) {
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    // Control calls return before the recording step, so they never appear among the recorded
    // requests.
    if (in.path.rfind("/__fake/", 0) == 0) {
      try {
        if (in.method == "GET" && in.path == "/__fake/requests") {
          Json all = Json::array();
          for (const auto& request : requests()) all.push_back(request.toJson());
          out.set_content(all.dump(), "application/json");
          return;
        }
        // An empty body counts as {}, so "reset" can be posted without one. Bad JSON, a missing
        // field or an unknown action throws and becomes the 400 below.
        control(in.path.substr(std::string("/__fake/").size()),
                in.body.empty() ? Json::object() : Json::parse(in.body));
        out.status = 204;
      } catch (const std::exception& error) {
        out.status = 400;
        out.set_content(Json{{"error", error.what()}}.dump(), "application/json");
      }
      return;
    }
    RecordedRequest request;
    request.receivedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    request.method = in.method;
    // "/api/v1/desktop/me" is stored as "/desktop/me", so both spellings reach the same canned
    // answers and routes.
    request.path =
        in.path.rfind(kApiPrefix, 0) == 0 ? in.path.substr(std::string(kApiPrefix).size()) : in.path;
    const auto question = in.target.find('?');
    if (question != std::string::npos) request.query = in.target.substr(question + 1);
    for (const auto& [name, value] : in.headers) {
      // httplib adds these four entries itself; the client did not send them.
      if (lower(name) != "remote_addr" && lower(name) != "remote_port" && lower(name) != "local_addr" &&
          lower(name) != "local_port") {
        request.headers[lower(name)] = value;
      }
    }
    request.body = in.body;
    const Answer answer = handle(request);
    // handle() has released the mutex by now, so a slow answer does not hold up other requests.
    pause(answer.delayMs);
    out.status = answer.status;
    if (!answer.body.empty()) out.set_content(answer.body, answer.contentType.c_str());
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Delete(".*", serve);

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  // Covers both ways of binding. It throws before the thread starts, so no running thread is left
  // behind.
  if (port_ <= 0)
    throw std::runtime_error("The fake cloud could not listen on port " + std::to_string(port) + ".");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Connections wait in the backlog from bind on; waiting for the loop keeps stop() from missing it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set and announced first so that handlers waiting in pause() finish early; otherwise
// the join could last as long as the longest delay. The lock is dropped before the join because
// handlers need it to finish.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Clears script and recordings but keeps the server and its port, so clients can go on using the
// same URL.
void FakeCloud::reset() {
  std::lock_guard lock(mutex_);
  auth_ = AuthScript();
  polls_ = 0;
  revokedTokens_.clear();
  analysisAnswer_ = defaultAnalysisAnswer();
  canned_.clear();
  recorded_.clear();
}

// Restarts the poll count for the new script. Revoked tokens stay revoked, so reusing such a token
// gives 401 until reset().
void FakeCloud::setAuth(AuthScript script) {
  std::lock_guard lock(mutex_);
  auth_ = std::move(script);
  polls_ = 0;
}

void FakeCloud::setAnalysisAnswer(Json answer) {
  std::lock_guard lock(mutex_);
  analysisAnswer_ = std::move(answer);
}

void FakeCloud::respond(const std::string& method, const std::string& path, CannedResponse response) {
  std::lock_guard lock(mutex_);
  // Answers for a route queue up in order. One with times -1 never leaves the queue, so anything
  // added behind it is not reached before a reset.
  canned_[routeKey(method, path)].push_back(std::move(response));
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<RecordedRequest> FakeCloud::requests(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Goes through the other overload, which takes the lock itself; holding the non-recursive mutex
  // here would deadlock.
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// Counts everything recorded since the last reset, including requests that arrived before the
// call, so it may return at once.
bool FakeCloud::waitForRequests(const std::string& path, std::size_t count, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<std::size_t>(
               std::count_if(recorded_.begin(), recorded_.end(),
                             [&](const RecordedRequest& r) { return r.path == path; })) >= count;
  });
}

void FakeCloud::control(const std::string& action, const Json& body) {
  if (action == "reset") {
    reset();
  } else if (action == "auth") {
    setAuth(AuthScript::fromJson(body));
  } else if (action == "respond") {
    respond(body.value("method", "GET"), body.at("path").get<std::string>(), CannedResponse::fromJson(body));
  } else if (action == "analysis") {
    setAnalysisAnswer(body.contains("fixture") ? loadFixture(body.at("fixture").get<std::string>())
                                               : body.at("answer"));
  } else {
    throw std::invalid_argument("Unknown control action " + action + ".");
  }
}

FakeCloud::Answer FakeCloud::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before an answer is chosen, so a waiting test sees the request even while its reply
  // is delayed.
  recorded_.push_back(request);
  changed_.notify_all();
  auto canned = canned_.find(routeKey(request.method, request.path));
  if (canned != canned_.end() && !canned->second.empty()) {
    CannedResponse& next = canned->second.front();
    // Copied before the erase below, which destroys the entry that next refers to.
    Answer answer{next.status, next.body, next.contentType, next.delayMs};
    // With times 2, the first call lowers it to 1 and the second to 0, which removes the entry.
    // Zero or a negative value is never lowered, so the entry stays.
    if (next.times > 0 && --next.times == 0) canned->second.erase(canned->second.begin());
    return answer;
  }
  return defaultAnswer(request);
}

// Called with the mutex held. The scheme must be exactly "Bearer ", seven characters, and an empty
// token fails even if the script's token is empty.
bool FakeCloud::authorized(const RecordedRequest& request) const {
  const std::string header = request.header("authorization");
  const std::string token = header.rfind("Bearer ", 0) == 0 ? header.substr(7) : "";
  return !token.empty() && token == auth_.accessToken &&
         std::find(revokedTokens_.begin(), revokedTokens_.end(), token) == revokedTokens_.end();
}

// Runs under the lock taken by handle(), so it must not call members that lock; origin() reads
// only the port. A canned answer bypasses it, leaving the poll count and revoked tokens unchanged.
FakeCloud::Answer FakeCloud::defaultAnswer(const RecordedRequest& request) {
  const auto json = [](int status, const Json& body) {
    return Answer{status, body.dump(), "application/json", 0};
  };
  const Json unauthorized{{"error", "Desktop token is invalid or revoked."}};
  const Json account = auth_.account.is_null() ? defaultAccount() : auth_.account;
  const std::string& path = request.path;
  if (request.method == "GET" && path == "/desktop/health") return json(200, {{"status", "ok"}});
  if (request.method == "POST" && path == "/desktop/auth/start") {
    polls_ = 0;
    return json(200, {{"deviceCode", auth_.deviceCode},
                      {"userCode", auth_.userCode},
                      {"verificationUriComplete", origin() + "/desktop/approve?code=" + auth_.userCode},
                      {"expiresIn", auth_.expiresIn},
                      {"interval", auth_.interval}});
  }
  if (request.method == "GET" && path == "/desktop/auth/status") {
    // The comparison uses the decoded value. The default code contains a space, "+", "&" and "=",
    // so a client that does not escape it gets 400, and that poll is not counted.
    if (queryValue(request.query, "device_code") != auth_.deviceCode) {
      return json(400, {{"error", "Unknown device code."}});
    }
    ++polls_;
    // With approveAfterPolls 3, polls 1 and 2 give pendingStatus and poll 3 gives the outcome. An
    // outcome of "pending" gives pendingStatus on every poll.
    const std::string status =
        polls_ < auth_.approveAfterPolls || auth_.outcome == "pending" ? auth_.pendingStatus : auth_.outcome;
    if (status == "approved") {
      return json(200, {{"status", "approved"}, {"accessToken", auth_.accessToken}, {"account", account}});
    }
    return json(200, {{"status", status}});
  }
  if (request.method == "GET" && path == "/desktop/me") {
    return authorized(request) ? json(200, account) : json(401, unauthorized);
  }
  if (request.method == "POST" && path == "/desktop/auth/revoke") {
    if (!authorized(request)) return json(401, unauthorized);
    // From here on this token gets 401, also on a second revoke.
    revokedTokens_.push_back(auth_.accessToken);
    return Answer{204, "", "application/json", 0};
  }
  if (request.method == "POST" && path == "/desktop/research-card/analyze") {
    // The token is checked before the key, so a request lacking both gets 401.
    if (!authorized(request)) return json(401, unauthorized);
    if (request.header("idempotency-key").empty())
      return json(400, {{"error", "Idempotency-Key is required."}});
    return json(200, analysisAnswer_);
  }
  return json(404, {{"error", "Not found."}});
}

void FakeCloud::pause(int delayMs) {
  if (delayMs <= 0) return;
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests proceed. Each recorded request also signals
  // changed_, and the predicate keeps those wake-ups from cutting the delay short.
  changed_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_; });
}

// Throws for a name with "/" or "..", for a file that cannot be opened and for malformed JSON;
// through the control route each becomes a 400.
Json loadFixture(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    throw std::invalid_argument("Fixture names carry no folder.");
  }
  std::ifstream file(std::string(QUORVEL_FAKECLOUD_FIXTURES) + "/" + name);
  if (!file) throw std::runtime_error("No fixture named " + name + ".");
  return Json::parse(file);
}

}  // namespace quorvel::fakecloud
