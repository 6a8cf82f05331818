#include "shell/headless/http_shell.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/assets/asset_server.h"
#include "shell/assets/plugin_commands.h"
#include "shell/assets/shell_config.h"

namespace quorvel::headless {
namespace {

constexpr const char* kTokenHeader = "X-Quorvel-Token";
constexpr const char* kJson = "application/json";
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool needsToken(const std::string& path) {
  return path.starts_with("/ipc/") || path == "/events" || path.starts_with("/control/");
}

void sendError(httplib::Response& response, int status, nlohmann::json error) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", std::move(error)}}.dump(), kJson);
}

// What one open event stream has not sent yet. Filled by the event hub on any thread.
struct EventStream {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool closed = false;
};

}  // namespace

class HttpShell::Impl {
 public:
  Impl(const bridge::Bridge& bridge, bridge::EventHub& events, TestServices& services,
       const std::string& token, std::string cloudApiUrl)
      : bridge_(bridge),
        events_(events),
        services_(services),
        token_(token),
        cloudApiUrl_(std::move(cloudApiUrl)) {
    // Long-lived requests (event streams, slow commands) must not starve ordinary calls.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (isTrusted(request)) return httplib::Server::HandlerResponse::Unhandled;
      sendError(response, 403, "Forbidden");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
      handleIpc(request, response);
    });
    server_.Get("/events",
                [this](const httplib::Request&, httplib::Response& response) { openStream(response); });
    server_.Post("/control/dialog-answers",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   queueAnswers(request, response);
                 });
    server_.Get("/control/state", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(services_.state().dump(), kJson);
    });
    server_.Post("/control/drop", [this](const httplib::Request& request, httplib::Response& response) {
      injectDrop(request, response);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      serveInterface(request, response);
    });
  }

  int bind(int port) {
    const int bound = port == 0                                 ? server_.bind_to_any_port("127.0.0.1")
                      : server_.bind_to_port("127.0.0.1", port) ? port
                                                                : -1;
    if (bound <= 0) throw std::runtime_error("unable to listen on 127.0.0.1:" + std::to_string(port));
    host_ = "127.0.0.1:" + std::to_string(bound);
    const std::string origin = "http://" + host_;
    contentSecurityPolicy_ =
        shell::buildShellConfig({{origin}, {origin}}, cloudApiUrl_).contentSecurityPolicy;
    return bound;
  }

  void start() {
    eventSubscription_ = events_.subscribe(
        [this](const std::string& event, const nlohmann::json& payload) { broadcast(event, payload); });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void stop() {
    if (eventSubscription_ != 0) {
      events_.unsubscribe(eventSubscription_);
      eventSubscription_ = 0;
    }
    closeStreams();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The token proves the caller was given this run's secret; the Host check refuses pages of other
  // origins that reach the port through DNS rebinding.
  bool isTrusted(const httplib::Request& request) const {
    if (request.get_header_value("Host") != host_) return false;
    if (!needsToken(request.path)) return true;
    std::string presented = request.get_header_value(kTokenHeader);
    if (presented.empty() && request.has_param("token")) presented = request.get_param_value("token");
    return constantTimeEquals(presented, token_);
  }

  void handleIpc(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    nlohmann::json args = nlohmann::json::object();
    if (!request.body.empty()) {
      args = nlohmann::json::parse(request.body, nullptr, false);
      if (args.is_discarded()) {
        return sendError(response, 400, "invalid args for command `" + name + "`: body is not JSON");
      }
    }
    bridge::Reply reply =
        shell::isPluginCommand(name) ? callPlugin(name, args) : bridge_.callAndWait(name, args);
    response.status = reply.httpStatus();
    if (!reply.ok()) {
      response.set_content(reply.failureBody().dump(), kJson);
    } else if (reply.kind == bridge::Reply::Kind::Binary) {
      response.set_content(std::move(reply.bytes), "application/octet-stream");
    } else {
      response.set_content(reply.value.dump(), kJson);
    }
  }

  bridge::Reply callPlugin(const std::string& name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<bridge::Reply>>();
    auto answer = promise->get_future();
    shell::callPluginCommand(name, args, services_,
                             [promise](bridge::Reply reply) { promise->set_value(std::move(reply)); });
    return answer.get();
  }

  void serveInterface(const httplib::Request& request, httplib::Response& response) {
    // The raw target keeps its percent-encoding, which the asset lookup decodes exactly once.
    const std::string& target = request.target.empty() ? request.path : request.target;
    const std::string path = target.substr(0, target.find_first_of("?#"));
    try {
      assets::AssetResponse asset = assets::serveAsset(path, contentSecurityPolicy_);
      if (asset.contentSecurityPolicy)
        response.set_header("Content-Security-Policy", *asset.contentSecurityPolicy);
      response.set_header("X-Content-Type-Options", "nosniff");
      // A provider of known length goes out as it is: the HTTP library would otherwise compress every
      // text answer anew at Brotli's slowest quality, which took seconds for the PDF worker script.
      auto body = std::make_shared<std::string>(std::move(asset.body));
      response.set_content_provider(body->size(), asset.mimeType,
                                    [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, length);
                                    });
    } catch (const std::exception& error) {
      sendError(response, 500, error.what());
    }
  }

  void queueAnswers(const httplib::Request& request, httplib::Response& response) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
      return sendError(response, 400, "expected {\"answers\": [...]}");
    }
    services_.queueDialogAnswers(body["answers"].get<std::vector<nlohmann::json>>());
    response.set_content(services_.state().dump(), kJson);
  }

  // Delivers a drag-and-drop event as the desktop shell does: enter and drop carry absolute paths.
  void injectDrop(const httplib::Request& request, httplib::Response& response) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string type = body.is_object() && body.value("type", nlohmann::json()).is_string()
                                 ? body["type"].get<std::string>()
                                 : std::string();
    if (type != "enter" && type != "over" && type != "drop" && type != "leave") {
      return sendError(response, 400, "type must be enter, over, drop or leave");
    }
    nlohmann::json payload{{"type", type}};
    if (type == "enter" || type == "drop") {
      const auto paths = body.value("paths", nlohmann::json::array());
      bool valid = paths.is_array();
      for (const auto& path : paths)
        valid = valid && path.is_string() && path.get<std::string>().starts_with('/');
      if (!valid) return sendError(response, 400, "paths must be a list of absolute paths");
      payload["paths"] = paths;
    }
    events_.emit("drag-drop", payload);
    response.set_content("null", kJson);
  }

  void openStream(httplib::Response& response) {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(streamsMutex_);
      streams_.insert(stream);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;  // headers and a first comment go out at once, so the page knows it is listening
            return sink.write(": listening\n\n", 13);
          }
          std::unique_lock lock(stream->mutex);
          stream->wake.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->pending.empty(); });
          if (stream->closed) {
            sink.done();
            return true;
          }
          std::string chunk = stream->pending.empty() ? ": keep-alive\n\n" : std::string();
          while (!stream->pending.empty()) {
            chunk += stream->pending.front();
            stream->pending.pop_front();
          }
          lock.unlock();
          return sink.write(chunk.data(), chunk.size());
        },
        [this, stream](bool) {
          std::lock_guard lock(streamsMutex_);
          streams_.erase(stream);
        });
  }

  void broadcast(const std::string& event, const nlohmann::json& payload) {
    const std::string message =
        "data: " + nlohmann::json{{"event", event}, {"payload", payload}}.dump() + "\n\n";
    std::lock_guard lock(streamsMutex_);
    for (const auto& stream : streams_) {
      std::lock_guard streamLock(stream->mutex);
      stream->pending.push_back(message);
      stream->wake.notify_all();
    }
  }

  void closeStreams() {
    std::lock_guard lock(streamsMutex_);
    for (const auto& stream : streams_) {
      std::lock_guard streamLock(stream->mutex);
      stream->closed = true;
      stream->wake.notify_all();
    }
  }

  const bridge::Bridge& bridge_;
  bridge::EventHub& events_;
  TestServices& services_;
  const std::string& token_;
  const std::string cloudApiUrl_;
  std::string host_;
  std::string contentSecurityPolicy_;
  int eventSubscription_ = 0;
  std::mutex streamsMutex_;
  std::set<std::shared_ptr<EventStream>> streams_;
  httplib::Server server_;
  std::thread thread_;
};

HttpShell::HttpShell(const bridge::Bridge& bridge, bridge::EventHub& events, TestServices& services,
                     std::string token, std::string cloudApiUrl)
    : token_(std::move(token)) {
  impl_ = std::make_unique<Impl>(bridge, events, services, token_, std::move(cloudApiUrl));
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
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

}  // namespace quorvel::headless
