#include "shell/headless/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/worker_pool.h"
#include "shell/assets/http_status.h"

namespace quorvel::headless {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 meaning none. Moving leaves -1 behind, so a number is closed
// once; a second close could hit an unrelated socket that was given the same number since.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holds for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string serializeHead(const HttpResponse& response, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     assets::httpReasonPhrase(response.status) + "\r\n";
  head += "Content-Type: " + response.contentType + "\r\n";
  // A streamed body has no known length, so the header is left out and the end of the connection
  // marks the end of the body. That is why startStream() passes false for `keepAlive`.
  if (!response.stream) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

// Writes all of `data` to the non-blocking socket; false when the peer is gone or makes no progress for
// `timeout`.
bool writeAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket's buffer is full, so wait until it takes more. The time-out starts afresh at
      // each wait, so a slow peer that keeps reading is not cut off, however long the whole write
      // takes.
      pollfd waiting{fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
      if (ready <= 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// A request goes Head, Body, Busy, Writing, then back to Head when the connection is kept alive.
// refuse() leads to Draining, which has no way back.
enum class Phase { Head, Body, Busy, Writing, Draining };

// Shared because, between dispatch() and takeAnswers(), neither map holds the connection: just the
// Respond closure, and then the queued Answer, keep it alive. The descriptor closes with the last
// reference unless close() resets it earlier.
struct Connection {
  UniqueFd fd;
  std::string buffer;  // bytes read and not yet consumed
  Phase phase = Phase::Head;
  bool servedBefore = false;  // an idle kept-alive connection rather than a new one
  Clock::time_point deadline;
  Clock::time_point waitingSince;  // since the request began, or the answer last made progress
  HttpRequest request;
  bool keepAlive = true;
  std::string outgoing;  // the answer being written, from `sent` on
  std::size_t sent = 0;
};

// An answer given on any thread, for the loop thread to write.
struct Answer {
  std::shared_ptr<Connection> connection;
  std::string bytes;
};

// Parses the head in `text` (without the blank line). Returns a status to refuse it with, or 0.
int parseHead(std::string_view text, HttpRequest& request, bool& keepAlive) {
  const std::size_t lineEnd = text.find("\r\n");
  const std::string_view line = text.substr(0, lineEnd);
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  // The method ends at the first space and the version starts after the last. For "GET /a?x=1
  // HTTP/1.1" these are at 3 and 10, giving the target "/a?x=1" and, below, the path "/a". A line
  // with fewer than two spaces is refused.
  if (first == std::string_view::npos || first == last || first == 0) return 400;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  const std::string_view version = line.substr(last + 1);
  if (!version.starts_with("HTTP/1.") || request.target.empty() ||
      request.target.find(' ') != std::string::npos)
    return 400;
  request.path = request.target.substr(0, request.target.find_first_of("?#"));

  // Optional, so that a first Content-Length of 0 still counts as seen: a repeat with the same
  // number passes, one with a different number is refused.
  std::optional<std::size_t> length;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = header.find(':');
    // A leading space or tab would mean a folded continuation of the previous header, which is
    // refused rather than joined.
    if (colon == std::string_view::npos || colon == 0 || header.front() == ' ' || header.front() == '\t')
      return 400;
    const std::string name = lowerCase(header.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) return 400;
    const std::string value(trimmed(header.substr(colon + 1)));
    if (name == "content-length") {
      // Digits alone are accepted, so signs and lists such as "5, 5" fail, and 18 digits always
      // fit in 64 bits, so std::stoull below cannot throw.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return 400;
      const std::size_t parsed = std::stoull(value);
      if (length && *length != parsed) return 400;
      length = parsed;
    }
    // Bodies are announced by their length; a chunked body could not be refused before it is read.
    if (name == "transfer-encoding") return 411;
    request.headers.emplace_back(name, value);
  }
  request.contentLength = length.value_or(0);
  const std::string connection = lowerCase(request.header("connection"));
  // HTTP/1.1 stays open unless the client says "close"; other 1.x versions close unless it says
  // "keep-alive". The value was lowered first, so the client's letter case does not matter.
  keepAlive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                    : connection.find("keep-alive") != std::string::npos;
  return 0;
}

}  // namespace

// Lowers just the wanted name, relying on parseHead() having stored the keys in lower case. A
// missing header and an empty one both give "".
std::string HttpRequest::header(std::string_view name) const {
  const std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

HttpResponse HttpResponse::json(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  // dump() throws when a string in `body` is not valid UTF-8.
  response.body = body.dump();
  return response;
}

class LoopbackHttpServer::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(const HttpLimits& limits, Screen screen, Handler handler)
      : limits_(limits),
        screen_(std::move(screen)),
        handler_(std::move(handler)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        workers_(limits.workerThreads) {
    if (wake_.get() < 0) throw std::runtime_error("unable to create an event descriptor");
  }

  // Port 0 lets the system choose, so the port returned is read back with getsockname() rather
  // than taken from the argument.
  int bind(int port) {
    listen_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listen_.get() < 0) throw std::runtime_error("unable to create a socket");
    const int on = 1;
    ::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_.get(), SOMAXCONN) != 0) {
      throw std::runtime_error("unable to listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               std::strerror(errno));
    }
    socklen_t size = sizeof address;
    ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

  // The thread holds its own reference, so Core outlives run(). Calling this while the loop is
  // running would end the program, as assigning to a joinable std::thread does.
  void start() {
    loop_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  void stop() {
    {
      // Setting the flag and shutting the streams down under one lock means startStream() has
      // either registered its descriptor already or will see stopping_ and give up. The shutdown
      // makes a stream thread blocked in poll() return at once instead of waiting out its write
      // time-out.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : streamFds_) ::shutdown(fd, SHUT_RDWR);
    }
    wake();
    if (loop_.joinable()) loop_.join();
    workers_.stop();
    std::vector<std::thread> streams;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but joined after it is released: each stream thread locks mutex_
      // as its last step, so joining while holding it would deadlock.
      streams.swap(streamThreads_);
      answers_.clear();
    }
    for (auto& thread : streams) thread.join();
    reading_.clear();
    writing_.clear();
    listen_.reset();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: the write would fail with EAGAIN only if the counter were full,
    // and then the descriptor is readable and the loop wakes anyway.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    while (!stopping()) {
      // Answers are queued before wake() is called, so one that arrives after this line leaves the
      // eventfd readable and the poll below returns at once.
      takeAnswers();
      fds.clear();
      polled.clear();
      // Slots 0 and 1 are fixed, which is why polled[i] belongs to fds[i + 2] further down. Push
      // to both vectors together, in the same order.
      fds.push_back({wake_.get(), POLLIN, 0});
      fds.push_back({listen_.get(), POLLIN, 0});
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      for (const auto& [fd, connection] : reading_) {
        fds.push_back({fd, POLLIN, 0});
        polled.push_back(connection);
        next = std::min(next, connection->deadline);
      }
      for (const auto& [fd, connection] : writing_) {
        fds.push_back({fd, POLLOUT, 0});
        polled.push_back(connection);
        next = std::min(next, connection->deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int ready =
          ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
      if (ready < 0 && errno != EINTR) break;
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // One read sets the eventfd's counter back to zero, however many wake() calls had added to
        // it.
        [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &count, sizeof count);
      }
      if ((fds[1].revents & POLLIN) != 0) acceptAll();
      // acceptAll() may just have evicted a connection listed here. `polled` keeps the object
      // alive and its descriptor is -1, so recv() or send() fails and the erase finds nothing.
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        if (polled[i]->phase == Phase::Writing) {
          flush(polled[i]);
        } else {
          readFrom(polled[i]);
        }
      }
      // Runs after the reads, so a request whose last bytes came in this round is dispatched
      // rather than timed out.
      expire();
    }
  }

  // Starts writing the answers given since the last round.
  void takeAnswers() {
    std::deque<Answer> answers;
    {
      std::lock_guard lock(mutex_);
      // Swapping keeps the lock short, so threads handing in answers do not wait while these are
      // written.
      answers.swap(answers_);
    }
    for (Answer& answer : answers) {
      const std::shared_ptr<Connection>& connection = answer.connection;
      // The connection being answered is in neither map yet, so it is not counted and cannot be
      // the one evicted.
      if (reading_.size() + writing_.size() >= limits_.maxConnections) evictOne();
      connection->phase = Phase::Writing;
      connection->outgoing = std::move(answer.bytes);
      connection->sent = 0;
      connection->waitingSince = Clock::now();
      connection->deadline = connection->waitingSince + limits_.writeTimeout;
      writing_[connection->fd.get()] = connection;
      flush(connection);
    }
  }

  // Writes what the socket takes now. A finished answer leaves the connection waiting for its next request
  // (a pipelined one may be in the buffer already) or closes it; a peer that went away closes it.
  void flush(const std::shared_ptr<Connection>& connection) {
    const int fd = connection->fd.get();
    while (connection->sent < connection->outgoing.size()) {
      const ssize_t sent = ::send(fd, connection->outgoing.data() + connection->sent,
                                  connection->outgoing.size() - connection->sent, MSG_NOSIGNAL);
      if (sent > 0) {
        connection->sent += static_cast<std::size_t>(sent);
        connection->waitingSince = Clock::now();
        connection->deadline = connection->waitingSince + limits_.writeTimeout;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // The connection stays in writing_, and the next POLLOUT resumes from `sent`.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return close(connection);
    }
    writing_.erase(fd);
    connection->outgoing = std::string();
    if (!connection->keepAlive) return close(connection);
    awaitHead(*connection, true);
    reading_[fd] = connection;
    // Bytes already in the buffer cause no further POLLIN, so a pipelined request has to be looked
    // for here or it would sit until its deadline.
    progress(connection);
  }

  // Closes now, whoever else still holds the connection: its answer has been given or abandoned.
  void close(const std::shared_ptr<Connection>& connection) {
    // Erase before the reset, since the descriptor is the key. Pass a shared_ptr held outside the
    // maps: a reference to a map's own entry would dangle after the erase.
    reading_.erase(connection->fd.get());
    writing_.erase(connection->fd.get());
    connection->fd.reset();
  }

  void acceptAll() {
    for (;;) {
      const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // With the limit at 256 and 256 connections in the maps, one is closed and the newcomer
      // brings the count back to 256. Connections in Busy or streaming are in neither map and do
      // not count.
      if (reading_.size() + writing_.size() >= limits_.maxConnections) evictOne();
      auto connection = std::make_shared<Connection>();
      connection->fd = UniqueFd(fd);
      awaitHead(*connection, false);
      reading_[fd] = std::move(connection);
    }
  }

  // Makes room by closing the connection that has waited longest without completing a request, or without
  // taking any of its answer.
  void evictOne() {
    std::shared_ptr<Connection> oldest;
    for (const auto* connections : {&reading_, &writing_}) {
      for (const auto& [fd, connection] : *connections) {
        if (!oldest || connection->waitingSince < oldest->waitingSince) oldest = connection;
      }
    }
    if (oldest) close(oldest);
  }

  // Leaves the buffer alone, as it may hold the start of a pipelined request. In that case the
  // head time-out applies at once; the idle time-out is for a kept-alive connection that has sent
  // nothing yet.
  void awaitHead(Connection& connection, bool servedBefore) {
    const auto now = Clock::now();
    connection.phase = Phase::Head;
    connection.servedBefore = servedBefore;
    connection.request = HttpRequest{};
    connection.waitingSince = now;
    connection.deadline =
        now + (servedBefore && connection.buffer.empty() ? limits_.idleTimeout : limits_.headTimeout);
  }

  void readFrom(const std::shared_ptr<Connection>& connection) {
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t got = ::recv(connection->fd.get(), chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        reading_.erase(connection->fd.get());
        return;
      }
      if (got < 0) break;
      // Acknowledge at once: a client that waits for the ACK before sending the rest of its request (Nagle)
      // would otherwise wait for the delayed-ACK timer on every kept-alive request.
      const int on = 1;
      ::setsockopt(connection->fd.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      // What a refused client still sends is read and thrown away: closing a socket with unread
      // data would send a reset, which could cost the client the refusal.
      if (connection->phase == Phase::Draining) continue;
      // True just for the first bytes after an idle wait. Once the buffer holds something, further
      // bytes do not move the deadline, so sending a head drop by drop gains no time.
      if (connection->phase == Phase::Head && connection->buffer.empty() && connection->servedBefore) {
        connection->deadline = Clock::now() + limits_.headTimeout;  // idle no more: the head clock starts
      }
      connection->buffer.append(chunk, static_cast<std::size_t>(got));
      // Never hold more than the head limit before the head is judged, nor more than the body announced.
      const std::size_t wanted =
          connection->phase == Phase::Head ? limits_.maxHeadBytes + 4 : connection->request.contentLength;
      // Tested after the append, so the buffer can pass `wanted` by nearly one 64 KiB chunk. The
      // rest stays in the kernel, and poll() reports it again next round.
      if (connection->buffer.size() >= wanted) break;
    }
    progress(connection);
  }

  // Advances as far as the buffered bytes allow. A complete head falls through to the body check,
  // so a request without a body is dispatched in the same call.
  void progress(const std::shared_ptr<Connection>& connection) {
    if (connection->phase == Phase::Head) {
      const std::size_t end = connection->buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (connection->buffer.size() > limits_.maxHeadBytes) {
          refuse(connection, HttpResponse::json(431, {{"error", "Request headers are too large"}}));
        }
        return;
      }
      // Needed besides the check above: one read can bring an oversized head together with its
      // blank line.
      if (end > limits_.maxHeadBytes) {
        return refuse(connection, HttpResponse::json(431, {{"error", "Request headers are too large"}}));
      }
      const int problem = parseHead(std::string_view(connection->buffer).substr(0, end), connection->request,
                                    connection->keepAlive);
      if (problem != 0) {
        return refuse(
            connection,
            HttpResponse::json(problem, {{"error", problem == 411 ? "A request body needs a Content-Length"
                                                                  : "Malformed request"}}));
      }
      // parseHead() copied what it needed into strings, so no view into the buffer is left when it
      // shifts. What remains is the body and perhaps the next request.
      connection->buffer.erase(0, end + 4);
      // The screen comes before the size check, so its refusal wins over a 413 for the same
      // request.
      if (auto refusal = screen_(connection->request)) return refuse(connection, std::move(*refusal));
      if (connection->request.contentLength > limits_.maxBodyBytes) {
        return refuse(connection, HttpResponse::json(413, {{"error", "Request body is too large"}}));
      }
      connection->phase = Phase::Body;
      connection->deadline = Clock::now() + bodyTime(connection->request.contentLength);
    }
    if (connection->phase == Phase::Body) {
      const std::size_t length = connection->request.contentLength;
      if (connection->buffer.size() < length) return;
      connection->request.body = connection->buffer.substr(0, length);
      connection->buffer.erase(0, length);
      dispatch(connection);
    }
  }

  // How long a body of `length` bytes may take to arrive.
  std::chrono::milliseconds bodyTime(std::size_t length) const {
    // At least 1, so a rate of 0 does not divide by zero. Whole seconds and the remainder are
    // converted apart to keep length * 1000 from overflowing: 1.5 MiB at 1 MiB/s gives 1000 + 500
    // ms, or 11.5 s with the default bodyTimeout.
    const std::size_t rate = std::max<std::size_t>(limits_.minBodyBytesPerSecond, 1);
    return limits_.bodyTimeout +
           std::chrono::milliseconds(length / rate * 1000 + length % rate * 1000 / rate);
  }

  void expire() {
    const auto now = Clock::now();
    // Collected first, because close() and the erase below would invalidate the iterator of the
    // map being walked.
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& [fd, connection] : writing_) {
      if (connection->deadline <= now) late.push_back(connection);
    }
    // A client that takes none of its answer for the write time-out is gone as far as the server goes.
    for (const auto& connection : late) close(connection);
    late.clear();
    for (const auto& [fd, connection] : reading_) {
      if (connection->deadline <= now) late.push_back(connection);
    }
    for (const auto& connection : late) {
      // A connection that sent nothing of a request (a browser's spare or kept-alive one) closes quietly.
      const bool idle = connection->phase == Phase::Draining ||
                        (connection->phase == Phase::Head && connection->buffer.empty());
      if (idle) {
        reading_.erase(connection->fd.get());
      } else {
        refuse(connection, HttpResponse::json(408, {{"error", "The request took too long to arrive"}}));
      }
    }
  }

  // Sends a short refusal without waiting, then lets the connection drain briefly before closing, so the
  // client reads the answer instead of a reset.
  void refuse(const std::shared_ptr<Connection>& connection, const HttpResponse& response) {
    // Sent with one attempt, since the loop must not wait for a single client.
    const std::string message = serializeHead(response, false) + response.body;
    [[maybe_unused]] const ssize_t sent =
        ::send(connection->fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(connection->fd.get(), SHUT_WR);
    // The connection stays in reading_, so its input goes on being discarded until the client
    // closes or expire() drops it after the second set below.
    connection->phase = Phase::Draining;
    connection->buffer.clear();
    connection->deadline = Clock::now() + std::chrono::seconds(1);
  }

  void dispatch(const std::shared_ptr<Connection>& connection) {
    // Leaving reading_ means no polling and no deadline while the handler works, and no further
    // request is parsed until this one is answered, so pipelined answers keep their order.
    connection->phase = Phase::Busy;
    reading_.erase(connection->fd.get());
    // Weak, so a Respond kept by a handler does not keep the server alive; called after Core is
    // gone, it does nothing.
    std::weak_ptr<Core> weak = weak_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Respond respond = [weak, connection, answered](HttpResponse response) {
      // Copies of a Respond share this flag, so the first call wins even when two threads race.
      if (answered->exchange(true)) return;
      if (auto self = weak.lock()) self->submitWrite(connection, std::move(response));
    };
    HttpRequest request = std::move(connection->request);
    connection->request = HttpRequest{};
    workers_.submit([this, request = std::move(request), respond](bool cancelled) mutable {
      if (!cancelled) handler_(std::move(request), std::move(respond));
    });
  }

  // Hands the answer to the loop thread, which writes it as the client takes it: a client that reads slowly
  // or not at all holds no thread.
  void submitWrite(const std::shared_ptr<Connection>& connection, HttpResponse response) {
    if (response.stream) return startStream(connection, std::move(response));
    // Reading keepAlive off the loop thread is possible because the loop leaves a Busy connection
    // alone until takeAnswers() gets its answer.
    std::string bytes = serializeHead(response, connection->keepAlive);
    bytes += response.body;
    {
      std::lock_guard lock(mutex_);
      // Checked under the same lock as the push, so nothing is queued after stop() has cleared
      // answers_.
      if (stopping_) return;
      answers_.push_back({connection, std::move(bytes)});
    }
    wake();
  }

  void startStream(const std::shared_ptr<Connection>& connection, HttpResponse response) {
    // Held while both lists are extended, so stop() finds the descriptor and its thread together
    // or neither. The new thread can lock mutex_ only after this returns.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const int fd = connection->fd.get();
    streamFds_.push_back(fd);
    streamThreads_.emplace_back([this, connection, fd, response = std::move(response)] {
      bool open = writeAll(fd, serializeHead(response, false), limits_.writeTimeout);
      std::string chunk;
      while (open && !peerHungUp(fd)) {
        chunk.clear();
        // A false return ends the stream at once, and whatever was put in `chunk` by that call is
        // not sent.
        if (!response.stream(chunk)) break;
        open = chunk.empty() || writeAll(fd, chunk, limits_.writeTimeout);
      }
      // The number is removed while the closure still holds the connection. Were the socket closed
      // first, stop() could shut down an unrelated one that had been given the same number.
      std::lock_guard lock(mutex_);
      std::erase(streamFds_, fd);
    });
  }

  // A streaming client sends nothing more; readable means it closed (or broke the protocol) either way.
  static bool peerHungUp(int fd) {
    // The zero time-out makes this a glance rather than a wait. Errors and hang-ups are reported
    // even though they are not asked for.
    pollfd probe{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&probe, 1, 0) > 0 && probe.revents != 0;
  }

  const HttpLimits limits_;
  const Screen screen_;
  const Handler handler_;
  UniqueFd listen_;
  UniqueFd wake_;
  std::thread loop_;
  std::map<int, std::shared_ptr<Connection>> reading_;  // loop thread only
  std::map<int, std::shared_ptr<Connection>> writing_;  // loop thread only

  // Guards stopping_, answers_, streamFds_ and streamThreads_ below.
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<Answer> answers_;
  std::vector<int> streamFds_;
  std::vector<std::thread> streamThreads_;
  bridge::WorkerPool workers_;
};

LoopbackHttpServer::LoopbackHttpServer(const HttpLimits& limits, Screen screen, Handler handler)
    : core_(std::make_shared<Core>(limits, std::move(screen), std::move(handler))) {}

// Dropping core_ would not be enough: the loop thread holds its own reference and would run on.
// After an earlier stop() this call returns at once.
LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
}

int LoopbackHttpServer::bind(int port) {
  return core_->bind(port);
}

void LoopbackHttpServer::start() {
  core_->start();
}

void LoopbackHttpServer::stop() {
  core_->stop();
}

}  // namespace quorvel::headless
