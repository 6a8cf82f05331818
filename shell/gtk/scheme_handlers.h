// The two URI schemes of the desktop window: "quorvel://localhost/" serves the embedded interface, and
// "ipc://localhost/<command>" carries a call (POST, JSON body) to the command bridge or, for granted
// "plugin:..." names, to the shell services. Calls are answered on the main loop when their job is done;
// the handlers never wait for one.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets/plugin_commands.h"
#include "bridge/dispatch.h"

namespace quorvel::gtk {

inline constexpr const char* kAppScheme = "quorvel";
inline constexpr const char* kAppOrigin = "quorvel://localhost";
inline constexpr const char* kAppUrl = "quorvel://localhost/";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcBase = "ipc://localhost/";

// What the handlers need; owned by the program and alive for as long as the web context is.
struct SchemeContext {
  const bridge::Bridge& bridge;
  shell::ShellServices* services = nullptr;  // set once the window exists
  std::string contentSecurityPolicy;
  WebKitWebView* view = nullptr;  // the only view whose calls are answered
};

// Registers both schemes on `context` as secure and CORS-enabled.
void registerSchemes(WebKitWebContext* context, SchemeContext& schemes);

}  // namespace quorvel::gtk
