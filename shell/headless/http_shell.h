// The headless shell's transport: the command bridge on loopback HTTP, guarded by a per-run secret token,
// plus the embedded interface, shell events as a server-sent event stream and a control channel for tests.
// Every route checks the Host header; calls, events and control also require the token, in the
// X-Quorvel-Token header only. Both are checked from the request head, before any body is read; bodies are
// limited to 16 MiB (refused from Content-Length) and nested at most 64 levels deep; other methods get 405;
// at most 8 event streams are open at once. The transport's own time-outs and limits are in loopback_http.h.
// The interface's files are public build output and are served without the token, so a browser can load
// the printed URL; the page receives the token in the URL fragment ("#quorvel-token=..."), which never
// reaches a server.
#pragma once

#include <memory>
#include <string>

#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "shell/headless/test_services.h"

namespace quorvel::headless {

class HttpShell {
 public:
  // `cloudApiUrl` feeds the content policy sent with the interface page.
  HttpShell(const bridge::Bridge& bridge, bridge::EventHub& events, TestServices& services, std::string token,
            std::string cloudApiUrl);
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
