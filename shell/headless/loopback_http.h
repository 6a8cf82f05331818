// A small HTTP/1.1 server for the headless shell, built so that no client can hold it up: one thread reads
// and writes every connection without blocking, so a client that sends its request or reads its answer
// slowly costs a buffer, never a thread; a request line and headers must arrive within the head time-out
// and the head size limit; a body must be announced by Content-Length and is refused from that number
// before a byte of it is read, and it must arrive within the body time-out, which grows with the announced
// length at the slowest rate accepted. Requests are screened from their head alone (before any body is
// read) and handled on a few worker threads that only route; answers may come later from any thread.
// Sockets are set TCP_NODELAY (kept-alive requests are not delayed by ACK timing) and listen with the
// system's full backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::headless {

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent, still percent-encoded
  std::string path;                                          // the target up to "?" or "#"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::size_t contentLength = 0;
  std::string body;  // empty until the whole body has been read

  // The first value of a header (name in any case), or "".
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is produced piece by piece on a thread of its own for as long as it returns true
  // (a false return, a failed write or the client hanging up ends it), and the connection closes after it.
  // It should return within a second or so, with an empty chunk when there is nothing to send, so a client
  // that went away is noticed.
  std::function<bool(std::string& chunk)> stream;

  static HttpResponse json(int status, const nlohmann::json& body);
};

// Answers one request; callable once, from any thread. A request left unanswered keeps its connection until
// the server stops.
using Respond = std::function<void(HttpResponse)>;

struct HttpLimits {
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  std::chrono::milliseconds headTimeout{10'000};  // from the first byte of a request to its last header
  std::chrono::milliseconds idleTimeout{15'000};  // a kept-alive connection waiting for its next request
  // From the end of the head to the last byte of the body: this long, plus the announced length at
  // minBodyBytesPerSecond (a 16 MiB body gets 16 s more).
  std::chrono::milliseconds bodyTimeout{10'000};
  std::size_t minBodyBytesPerSecond = 1024 * 1024;
  std::chrono::milliseconds writeTimeout{30'000};  // without progress while writing an answer
  // Connections reading a request or writing an answer; past it, the one idle or slow the longest is closed.
  std::size_t maxConnections = 256;
  std::size_t workerThreads = 4;
};

class LoopbackHttpServer {
 public:
  // Runs on the reading thread once a request's head is complete, before any of its body is read. A
  // response refuses the request: it is sent, nothing more is read, and the connection closes.
  using Screen = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
  // Runs on a worker thread with the complete request; must not block for long (answer later instead).
  using Handler = std::function<void(HttpRequest request, Respond respond)>;

  LoopbackHttpServer(const HttpLimits& limits, Screen screen, Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and returns the port; throws std::runtime_error on failure.
  int bind(int port);
  void start();
  // Closes every connection and joins every thread; answers given later are dropped.
  void stop();

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quorvel::headless
