/*
 * Speaks plain bytes over loopback TCP from either end. On the server side one background thread
 * accepts connections in turn, and their sockets stay open until the destructor has joined the
 * thread. On the client side the same connect, send loop and timed read loop serve both the
 * one-shot exchange and the lasting connection, which keeps adding to one record, so its reads
 * return everything received so far.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvel::testing {

RawServer::RawServer(std::string answer) : answer_(std::move(answer)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 128) != 0) {
    throw std::runtime_error("RawServer: unable to listen");
  }
  // The bind left the port at 0, which lets the system pick a free one, so the number has to be
  // read back.
  socklen_t size = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  // The thread must end before the listening descriptor is closed, or it could poll a number that
  // has since been reused. The 100 ms poll limit in serve lets it notice stopping_ without a new
  // connection.
  thread_.join();
  ::close(listenFd_);
  std::lock_guard lock(mutex_);
  for (int fd : connections_) ::close(fd);
}

void RawServer::serve() {
  while (!stopping_) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
    }
    if (answer_.empty()) continue;
    // Reads the head (requests here have small bodies that arrive with it), then answers and closes.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{fd, POLLIN, 0};
      // A client that stays silent for 2 seconds is answered anyway; until then later connections
      // wait, since one thread serves them in turn.
      if (::poll(&readable, 1, 2000) <= 0) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t sent = 0;
    while (sent < answer_.size()) {
      const ssize_t wrote = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(fd, SHUT_WR);
  }
}

namespace {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Closed here because no caller has the descriptor yet, and RawConnection's destructor does
    // not run when its constructor throws.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("rawExchange: unable to connect");
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

void readInto(int fd, RawExchange& seen, std::chrono::milliseconds timeout, bool headOnly = false) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[8192];
  while (!seen.closed && !(headOnly && seen.response.find("\r\n\r\n") != std::string::npos)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      seen.closed = true;
      break;
    }
    seen.response.append(buffer, static_cast<std::size_t>(got));
  }
  if (seen.status == 0 && seen.response.starts_with("HTTP/1.") && seen.response.size() > 12) {
    // In "HTTP/1.1 404 Not Found" the code starts at offset 9, so substr(9, 3) gives 404. Once
    // set, it is kept when later reads append to the same record.
    seen.status = std::atoi(seen.response.substr(9, 3).c_str());
  }
}

}  // namespace

RawExchange rawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  const int fd = connectTo(port);
  RawExchange seen;
  // A failed send does not end the exchange: a server may answer and close before taking every
  // byte, and the read still collects what arrived.
  sendAll(fd, bytes);
  readInto(fd, seen, timeout);
  ::close(fd);
  return seen;
}

RawConnection::RawConnection(int port) : fd_(connectTo(port)) {}

RawConnection::~RawConnection() {
  ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  return sendAll(fd_, bytes);
}

RawExchange RawConnection::read(std::chrono::milliseconds timeout, bool headOnly) {
  readInto(fd_, seen_, timeout, headOnly);
  return seen_;
}

}  // namespace quorvel::testing
