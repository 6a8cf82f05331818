// Raw HTTP on loopback for tests that need bytes no well-behaved client or server would send.
//
// RawServer: a loopback TCP server whose every connection gets one fixed answer, written after the request
// head has arrived, or no answer at all: a peer that accepts and then says nothing, for time-out and queue
// tests, or one that sends exactly the bytes a test wants (a compressed answer, a false length).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

class RawServer {
 public:
  // `answer` is written as is; empty means never answer (the connection stays open until the server stops).
  explicit RawServer(std::string answer = {});
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  void serve();

  std::string answer_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> accepted_ = 0;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::thread thread_;
};

struct RawExchange {
  int status = 0;        // of the first answer; 0 when none came
  std::string response;  // everything read
  bool closed = false;   // the peer closed the connection
};

// Sends `bytes` on a new connection to 127.0.0.1:`port`, then reads until the peer closes or `timeout`
// passes.
RawExchange rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// An open connection that writes when told; for clients that send a request slowly.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer has closed or reset the connection.
  bool send(const std::string& bytes);
  // Reads what has arrived within `timeout`; sets `closed` when the peer closed. With `headOnly`, returns
  // as soon as the answer's head is complete (for answers that stream on).
  RawExchange read(std::chrono::milliseconds timeout, bool headOnly = false);

 private:
  int fd_ = -1;
  RawExchange seen_;
};

}  // namespace quorvel::testing
