/*
 * Builds the shell's configuration, refusing one that is not well formed, and decides which
 * plug-in commands and URLs pass. Both decisions match against fixed lists in the anonymous
 * namespace, so a name or scheme outside them is refused. The functions share no mutable state and
 * need no order of calls.
 */
#include "shell/assets/shell_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace quorvel::shell {
namespace {

constexpr std::array<std::string_view, 5> kGrantedPluginCommands{
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|message",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};

constexpr std::array<std::string_view, 4> kOpenerSchemes{"mailto:", "tel:", "http://", "https://"};

}  // namespace

ShellConfig buildShellConfig(const assets::ShellOrigins& origins, std::string_view cloudApiUrl) {
  if (origins.ipc.empty()) throw std::logic_error("the shell has no IPC origin");
  ShellConfig config;
  config.contentSecurityPolicy = assets::buildContentSecurityPolicy(origins, cloudApiUrl);
  if (config.window.minWidth > config.window.width || config.window.minHeight > config.window.height) {
    throw std::logic_error("the window's minimum size exceeds its size");
  }
  return config;
}

bool isPluginCommand(std::string_view name) {
  return name.starts_with("plugin:");
}

bool isPluginCommandGranted(std::string_view name) {
  return std::find(kGrantedPluginCommands.begin(), kGrantedPluginCommands.end(), name) !=
         kGrantedPluginCommands.end();
}

bool isUrlInOpenerScope(std::string_view url) {
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kOpenerSchemes.begin(), kOpenerSchemes.end(), [&](std::string_view scheme) {
    return head.starts_with(scheme) && url.size() > scheme.size();
  });
}

// From /usr/bin/quorvel, two parent steps give the prefix /usr; joining an absolute folder
// replaces that prefix.
std::filesystem::path recognizerProgram() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // QUORVEL_INSTALL_LIBEXECDIR is relative to the prefix unless the build was told an absolute folder.
  return executable.parent_path().parent_path() / QUORVEL_INSTALL_LIBEXECDIR / "quorvel" /
         "quorvel-recognizer";
}

}  // namespace quorvel::shell
