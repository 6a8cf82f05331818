// The shell services the interface reaches as plug-in commands (dialogs, opener), behind the grant table:
// a name outside it is refused as "Command <name> not found", arguments are checked before any service
// runs, and the opener's URL scope is enforced here, once, for both shells.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"

namespace quorvel::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogRequest {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
};

struct SaveDialogRequest {
  std::optional<std::string> title;
  std::optional<std::string> defaultName;  // the file name offered, without a folder
  std::vector<DialogFilter> filters;
};

struct MessageDialogRequest {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string okLabel = "OK";
  std::optional<std::string> cancelLabel;  // a second button when set
};

// Every service answers exactly once through `reply`, on any thread.
using Respond = std::function<void(bridge::Reply)>;

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // Answers null when cancelled, else one absolute path, or an array of them when `multiple` is set.
  virtual void openDialog(const OpenDialogRequest& request, Respond reply) = 0;
  // Answers null when cancelled, else the absolute path chosen (the dialog asked before replacing a file).
  virtual void saveDialog(const SaveDialogRequest& request, Respond reply) = 0;
  // Answers the label of the pressed button (the cancel label, or OK's, when the dialog is dismissed).
  virtual void messageDialog(const MessageDialogRequest& request, Respond reply) = 0;
  // `url` is already inside the opener's scope. Answers null.
  virtual void openUrl(const std::string& url, Respond reply) = 0;
  // `path` is absolute. Answers null.
  virtual void revealItemInDir(const std::string& path, Respond reply) = 0;
};

bridge::Reply jsonReply(nlohmann::json value);
bridge::Reply bareFailure(std::string message);

// Runs the plug-in command `name` ("plugin:<plugin>|<command>") with `args` on `services`.
void callPluginCommand(const std::string& name, const nlohmann::json& args, ShellServices& services,
                       Respond reply);

// Normalises a chooser's answer: nullopt -> null, else a path (single) or the array (multiple).
nlohmann::json dialogAnswer(const std::optional<std::vector<std::string>>& paths, bool multiple);

}  // namespace quorvel::shell
