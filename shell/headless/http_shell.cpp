#include "shell/headless/http_shell.h"

#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "bridge/json_body.h"
#include "shell/assets/asset_server.h"
#include "shell/assets/plugin_commands.h"
#include "shell/assets/shell_config.h"
#include "shell/headless/loopback_http.h"

namespace quorvel::headless {
namespace {

constexpr const char* kTokenHeader = "X-Quorvel-Token";
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kStreamPoll = std::chrono::seconds(1);
// A page opens one stream; a few more cover reloads whose old stream has not closed yet.
constexpr std::size_t kMaxEventStreams = 8;

bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool needsToken(const std::string& path) {
  return path.starts_with("/ipc/") || path == "/events" || path.starts_with("/control/");
}

HttpResponse failure(int status, nlohmann::json error) {
  return HttpResponse::json(status, nlohmann::json{{"error", std::move(error)}});
}

// The method each route answers; every other method gets 405.
const char* allowedMethod(const std::string& path) {
  if (path.starts_with("/ipc/") || path == "/control/dialog-answers" || path == "/control/drop" ||
      path == "/control/page-text")
    return "POST";
  return "GET";
}

std::string commandName(const std::string& path) {
  return assets::percentDecode(path.substr(std::string_view("/ipc/").size()));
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
        cloudApiUrl_(std::move(cloudApiUrl)),
        server_(
            limits(), [this](const HttpRequest& head) { return screen(head); },
            [this](HttpRequest request, Respond respond) {
              handle(std::move(request), std::move(respond));
            }) {}

  int bind(int port) {
    const int bound = server_.bind(port);
    host_ = "127.0.0.1:" + std::to_string(bound);
    const std::string origin = "http://" + host_;
    contentSecurityPolicy_ =
        shell::buildShellConfig({{origin}, {origin}}, cloudApiUrl_).contentSecurityPolicy;
    return bound;
  }

  void start() {
    eventSubscription_ = events_.subscribe(
        [this](const std::string& event, const nlohmann::json& payload) { broadcast(event, payload); });
    server_.start();
  }

  void stop() {
    if (eventSubscription_ != 0) {
      events_.unsubscribe(eventSubscription_);
      eventSubscription_ = 0;
    }
    closeStreams();
    server_.stop();
  }

 private:
  static HttpLimits limits() {
    HttpLimits limits;
    limits.maxBodyBytes = bridge::kMaxCallBodyBytes;
    return limits;
  }

  // Judges a request from its head alone, before any of its body is read. The Host check refuses pages of
  // other origins that reach the port through DNS rebinding; the token (in its header only, never in the
  // address, so a page cannot send it with a "simple" cross-origin request) proves the caller was given this
  // run's secret, and a browser's Origin, when sent, must be this shell's own.
  std::optional<HttpResponse> screen(const HttpRequest& head) const {
    if (head.header("Host") != host_) return failure(403, "Forbidden");
    if (needsToken(head.path)) {
      if (!constantTimeEquals(head.header(kTokenHeader), token_)) return failure(403, "Forbidden");
      // A page of another origin never holds the token; should it leak, its calls are still refused.
      const std::string origin = head.header("Origin");
      if (!origin.empty() && origin != "http://" + host_) return failure(403, "Forbidden");
    }
    const char* method = allowedMethod(head.path);
    if (head.method != method) {
      HttpResponse refusal =
          failure(405, head.path.starts_with("/ipc/") ? "IPC calls use POST" : std::string(method) + " only");
      refusal.headers.emplace_back("Allow", method);
      return refusal;
    }
    if (head.contentLength > bridge::kMaxCallBodyBytes) {
      const std::string name = head.path.starts_with("/ipc/") ? commandName(head.path) : head.path;
      return failure(413, bridge::bodyTooLargeMessage(name));
    }
    return std::nullopt;
  }

  void handle(HttpRequest request, Respond respond) {
    const std::string& path = request.path;
    if (path.starts_with("/ipc/")) return handleIpc(commandName(path), request.body, std::move(respond));
    if (path == "/events") return respond(openStream());
    if (path == "/control/dialog-answers") return respond(queueAnswers(request.body));
    if (path == "/control/state") return respond(HttpResponse::json(200, services_.state()));
    if (path == "/control/drop") return respond(injectDrop(request.body));
    if (path == "/control/page-text") return respond(plantPageText(request.body));
    respond(serveInterface(request.target));
  }

  // Answers when the command has run, from the thread that finished it; no HTTP thread waits for it.
  void handleIpc(const std::string& name, const std::string& body, Respond respond) {
    nlohmann::json args;
    try {
      args = bridge::parseCallBody(name, body);
    } catch (const bridge::ArgumentError& error) {
      return respond(failure(400, error.what()));
    }
    auto done = [respond = std::move(respond)](bridge::Reply reply) {
      HttpResponse response;
      response.status = reply.httpStatus();
      if (!reply.ok()) {
        response.body = reply.failureBody().dump();
      } else if (reply.kind == bridge::Reply::Kind::Binary) {
        response.contentType = "application/octet-stream";
        response.body = std::move(reply.bytes);
      } else {
        response.body = reply.value.dump();
      }
      respond(std::move(response));
    };
    if (shell::isPluginCommand(name)) {
      shell::callPluginCommand(name, args, services_, std::move(done));
    } else {
      bridge_.call(name, std::move(args), std::move(done));
    }
  }

  HttpResponse serveInterface(const std::string& target) {
    // The raw target keeps its percent-encoding, which the asset lookup decodes exactly once.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    try {
      assets::AssetResponse asset = assets::serveAsset(path, contentSecurityPolicy_);
      HttpResponse response;
      response.contentType = asset.mimeType;
      if (asset.contentSecurityPolicy)
        response.headers.emplace_back("Content-Security-Policy", *asset.contentSecurityPolicy);
      response.headers.emplace_back("X-Content-Type-Options", "nosniff");
      response.body = std::move(asset.body);
      return response;
    } catch (const std::exception& error) {
      return failure(500, error.what());
    }
  }

  // Control bodies get the call bodies' limits too.
  static nlohmann::json parseControlBody(const std::string& text) {
    try {
      return bridge::parseCallBody("control", text);
    } catch (const bridge::ArgumentError&) {
      return nlohmann::json(nlohmann::json::value_t::discarded);
    }
  }

  HttpResponse queueAnswers(const std::string& text) {
    const auto body = parseControlBody(text);
    if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
      return failure(400, "expected {\"answers\": [...]}");
    }
    services_.queueDialogAnswers(body["answers"].get<std::vector<nlohmann::json>>());
    return HttpResponse::json(200, services_.state());
  }

  // Delivers a drag-and-drop event as the desktop shell does: enter and drop carry absolute paths.
  // {paperId, pageNumber, text}: the page's indexed text becomes `text`, as an older extraction left it.
  HttpResponse plantPageText(const std::string& text) {
    const auto body = parseControlBody(text);
    if (!body.is_object() || !body.value("paperId", nlohmann::json()).is_string() ||
        !body.value("pageNumber", nlohmann::json()).is_number_integer() ||
        !body.value("text", nlohmann::json()).is_string()) {
      return failure(400, "paperId, pageNumber and text are required");
    }
    try {
      services_.plantPageText(body["paperId"].get<std::string>(), body["pageNumber"].get<std::int64_t>(),
                              body["text"].get<std::string>());
    } catch (const std::exception& error) {
      return failure(500, error.what());
    }
    return HttpResponse::json(200, nullptr);
  }

  HttpResponse injectDrop(const std::string& text) {
    const auto body = parseControlBody(text);
    const std::string type = body.is_object() && body.value("type", nlohmann::json()).is_string()
                                 ? body["type"].get<std::string>()
                                 : std::string();
    if (type != "enter" && type != "over" && type != "drop" && type != "leave") {
      return failure(400, "type must be enter, over, drop or leave");
    }
    nlohmann::json payload{{"type", type}};
    if (type == "enter" || type == "drop") {
      const auto paths = body.value("paths", nlohmann::json::array());
      bool valid = paths.is_array();
      for (const auto& path : paths)
        valid = valid && path.is_string() && path.get<std::string>().starts_with('/');
      if (!valid) return failure(400, "paths must be a list of absolute paths");
      payload["paths"] = paths;
    }
    events_.emit("drag-drop", payload);
    return HttpResponse::json(200, nullptr);
  }

  HttpResponse openStream() {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(streamsMutex_);
      if (streams_.size() >= kMaxEventStreams) return failure(503, "Too many event streams are open");
      streams_.insert(stream);
    }
    HttpResponse response;
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    // Forgets the stream however it ends: closed by the shell, or its connection gone.
    auto registration = std::shared_ptr<void>(nullptr, [this, stream](void*) {
      std::lock_guard lock(streamsMutex_);
      streams_.erase(stream);
    });
    response.stream = [stream, registration, first = true,
                       lastSent = std::chrono::steady_clock::now()](std::string& chunk) mutable {
      if (first) {
        first = false;  // headers and a first comment go out at once, so the page knows it is listening
        chunk = ": listening\n\n";
        return true;
      }
      std::unique_lock lock(stream->mutex);
      stream->wake.wait_for(lock, kStreamPoll, [&] { return stream->closed || !stream->pending.empty(); });
      if (stream->closed) return false;
      const auto now = std::chrono::steady_clock::now();
      if (stream->pending.empty() && now - lastSent < kKeepAlive) return true;  // nothing yet
      chunk = stream->pending.empty() ? ": keep-alive\n\n" : std::string();
      while (!stream->pending.empty()) {
        chunk += stream->pending.front();
        stream->pending.pop_front();
      }
      lastSent = now;
      return true;
    };
    return response;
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
  LoopbackHttpServer server_;  // last: stopped and destroyed before the state its handlers use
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
