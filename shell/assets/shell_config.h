// The shell configuration compiled into both executables: product identity, the one window, and the
// plug-in commands the interface is granted. Nothing of it is read from disk at run time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/assets/content_policy.h"

namespace quorvel::shell {

inline constexpr std::string_view kProductName = "Quorvel";
// The project's version, set once in the top CMakeLists.txt (it also names the package and its release).
inline constexpr std::string_view kVersion = QUORVEL_VERSION;
inline constexpr std::string_view kIdentifier = "com.quorvel.desktop";
inline constexpr std::string_view kPackageName = "quorvel-desktop";
inline constexpr std::string_view kPackageDescription = "Quorvel local-first research intelligence workspace";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quorvel";
  std::string content = "index.html";
  int width = 1280;
  int height = 800;
  int minWidth = 1040;
  int minHeight = 680;
};

struct ShellConfig {
  WindowConfig window;
  std::string contentSecurityPolicy;
};

// Builds the configuration for a shell whose IPC and asset origins are `origins`; the cloud's sources come
// from `cloudApiUrl`. Throws std::logic_error if the result is not well formed.
ShellConfig buildShellConfig(const assets::ShellOrigins& origins, std::string_view cloudApiUrl);

// Plug-in commands travel by name as "plugin:<plugin>|<command>"; everything else is a core command.
bool isPluginCommand(std::string_view name);
// True for exactly the granted set: dialog open and message, opener open_url and reveal_item_in_dir.
bool isPluginCommandGranted(std::string_view name);
// True when the opener may hand `url` to the system browser: schemes mailto:, tel:, http:// and https://.
bool isUrlInOpenerScope(std::string_view url);

// The text recognition helper of the running program: libexec/quorvel/quorvel-recognizer under the prefix
// whose bin holds the program (the build tree mirrors that layout). Empty when /proc/self/exe cannot be read.
std::filesystem::path recognizerProgram();

}  // namespace quorvel::shell
