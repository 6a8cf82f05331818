#include "core/shell/headless/http_shell.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <thread>

namespace quorvel::headless {
namespace {

constexpr const char* kTokenHeader = "X-Quorvel-Token";
constexpr const char* kJson = "application/json";

int httpStatusOf(const bridge::Reply& reply) {
  switch (reply.failure) {
    case bridge::Reply::Failure::None:
      return 200;
    case bridge::Reply::Failure::UnknownCommand:
      return 404;
    case bridge::Reply::Failure::BadArguments:
      return 400;
    case bridge::Reply::Failure::Failed:
      return 500;
  }
  return 500;
}

// Gathers the differences of all bytes before deciding, so the time taken does not tell how many
// leading characters matched. Sizes are compared first because the loop indexes both strings by
// the length of `a`.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

class HttpShell::Impl {
 public:
  Impl(const bridge::Bridge& bridge, bridge::EventHub& events, const std::string& token)
      : bridge_(bridge), events_(events), token_(token) {
    // Long-lived requests (event streams, slow commands) must not starve ordinary calls.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Runs before route matching, so an untrusted request gets 403 even for a path that has no
    // route; Unhandled lets a trusted one go on to its handler.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (isTrusted(request)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      response.set_content(R"({"error":"Forbidden"})", kJson);
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
      handleIpc(request, response);
    });
  }

  int bind(int port) {
    const int bound = port == 0                                 ? server_.bind_to_any_port("127.0.0.1")
                      : server_.bind_to_port("127.0.0.1", port) ? port
                                                                : -1;
    if (bound <= 0) throw std::runtime_error("unable to listen on 127.0.0.1:" + std::to_string(port));
    host_ = "127.0.0.1:" + std::to_string(bound);
    return bound;
  }

  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void stop() {
    server_.stop();
    // joinable() is false before start() and after an earlier stop(), so the destructor can call
    // this again without harm.
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The token proves the caller was given this run's secret; the Host check refuses pages of other
  // origins that reach the port through DNS rebinding.
  bool isTrusted(const httplib::Request& request) const {
    if (request.get_header_value("Host") != host_) return false;
    std::string presented = request.get_header_value(kTokenHeader);
    if (presented.empty() && request.has_param("token")) presented = request.get_param_value("token");
    return constantTimeEquals(presented, token_);
  }

  void handleIpc(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    nlohmann::json args = nlohmann::json::object();
    // An empty body leaves `args` as {}. With exceptions turned off, the parser marks broken JSON
    // as discarded instead of throwing.
    if (!request.body.empty()) {
      args = nlohmann::json::parse(request.body, nullptr, false);
      if (args.is_discarded()) {
        response.status = 400;
        response.set_content(
            nlohmann::json{{"error", "invalid args for command `" + name + "`: body is not JSON"}}.dump(),
            kJson);
        return;
      }
    }
    bridge::Reply reply = bridge_.callAndWait(name, std::move(args));
    response.status = httpStatusOf(reply);
    if (!reply.ok()) {
      response.set_content(reply.failureBody().dump(), kJson);
    } else if (reply.kind == bridge::Reply::Kind::Binary) {
      response.set_content(std::move(reply.bytes), "application/octet-stream");
    } else {
      response.set_content(reply.value.dump(), kJson);
    }
  }

  const bridge::Bridge& bridge_;
  [[maybe_unused]] bridge::EventHub& events_;
  const std::string& token_;
  std::string host_;
  httplib::Server server_;
  std::thread thread_;
};

HttpShell::HttpShell(const bridge::Bridge& bridge, bridge::EventHub& events, std::string token)
    : token_(std::move(token)) {
  // Made in the body, not in the initialiser list: impl_ is declared before token_, so an
  // initialiser would hand Impl a reference to a string not yet constructed.
  impl_ = std::make_unique<Impl>(bridge, events, token_);
}

HttpShell::~HttpShell() {
  stop();
}

int HttpShell::bind(int port) {
  return impl_->bind(port);
}
void HttpShell::start() {
  impl_->start();
}
void HttpShell::stop() {
  if (impl_) impl_->stop();
}

std::string makeRandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("unable to make a random token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: 0xA7 gives 'a' and then '7', so 32 bytes make 64 characters.
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

}  // namespace quorvel::headless
