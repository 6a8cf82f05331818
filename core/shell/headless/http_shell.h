// The headless shell's transport: the command bridge on loopback HTTP, guarded by a per-run secret token.
// Every route checks the token and the Host header before it runs anything.
#pragma once

#include <memory>
#include <string>

#include "core/bridge/dispatch.h"
#include "core/bridge/events.h"

namespace quorvel::headless {

class HttpShell {
 public:
  HttpShell(const bridge::Bridge& bridge, bridge::EventHub& events, std::string token);
  ~HttpShell();

  // Binds 127.0.0.1 on `port` (0: chosen by the OS) and returns the bound port; throws on failure.
  int bind(int port);
  // Serves on a thread of its own until stop().
  void start();
  void stop();

  const std::string& token() const { return token_; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

// 32 random bytes as lower-case hex.
std::string makeRandomToken();

}  // namespace quorvel::headless
