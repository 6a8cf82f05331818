/*
 * Answers the interface's dialog and opener calls by turning JSON arguments into requests for
 * ShellServices. callPluginCommand first refuses names that are not granted, then checks the
 * arguments against the tables below, and finally hands the reply callback to the service, which
 * answers from there on. Refusals decided here go out through the same callback.
 */
#include "shell/assets/plugin_commands.h"

#include <array>

#include "bridge/args.h"
#include "shell/assets/shell_config.h"

namespace quorvel::shell {
namespace {

using bridge::ArgSpec;
using bridge::ArgType;

// A false third field marks an argument that may be left out; such arguments are read through the
// optional helpers or parseFilters. Those without it are read directly, relying on checkArgs to
// have refused a call that lacks them.
const std::array kOpenArgs{
    ArgSpec{"multiple", ArgType::Boolean, false}, ArgSpec{"directory", ArgType::Boolean, false},
    ArgSpec{"filters", ArgType::Array, false}, ArgSpec{"title", ArgType::String, false}};
const std::array kSaveArgs{ArgSpec{"title", ArgType::String, false},
                           ArgSpec{"defaultName", ArgType::String, false},
                           ArgSpec{"filters", ArgType::Array, false}};
const std::array kMessageArgs{ArgSpec{"message", ArgType::String}, ArgSpec{"title", ArgType::String, false},
                              ArgSpec{"kind", ArgType::String, false},
                              ArgSpec{"okLabel", ArgType::String, false},
                              ArgSpec{"cancelLabel", ArgType::String, false}};
const std::array kOpenUrlArgs{ArgSpec{"url", ArgType::String}};
const std::array kRevealArgs{ArgSpec{"path", ArgType::String}};

bridge::Reply badArguments(std::string message) {
  bridge::Reply reply;
  reply.kind = bridge::Reply::Kind::Failure;
  reply.failure = bridge::Reply::Failure::BadArguments;
  reply.value = std::move(message);
  return reply;
}

// An absent key and an explicit null both count as not given. Any other non-string value makes get
// throw, so checkArgs has to run first.
std::optional<std::string> optionalString(const nlohmann::json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

// Absent, null and non-boolean values all read as false.
bool optionalBool(const nlohmann::json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Filters are [{"name": text, "extensions": [text, ...]}, ...]; throws ArgumentError otherwise.
std::vector<DialogFilter> parseFilters(const std::string& command, const nlohmann::json& args) {
  std::vector<DialogFilter> filters;
  const auto found = args.find("filters");
  if (found == args.end() || found->is_null()) return filters;
  for (const auto& item : *found) {
    // The order of the tests matters: operator[] on a const JSON object is undefined for a missing
    // key, so contains comes before each access.
    const bool valid = item.is_object() && item.contains("name") && item["name"].is_string() &&
                       item.contains("extensions") && item["extensions"].is_array();
    // An empty extensions list passes, since the loop then finds nothing to reject.
    bool extensionsValid = valid;
    if (valid) {
      for (const auto& extension : item["extensions"])
        extensionsValid = extensionsValid && extension.is_string();
    }
    if (!extensionsValid) {
      throw bridge::ArgumentError("invalid args `filters` for command `" + command +
                                  "`: expected objects with a name and a list of extensions");
    }
    filters.push_back({item["name"].get<std::string>(), item["extensions"].get<std::vector<std::string>>()});
  }
  return filters;
}

}  // namespace

bridge::Reply jsonReply(nlohmann::json value) {
  bridge::Reply reply;
  reply.value = std::move(value);
  return reply;
}

// Differs from badArguments only in the failure kind: this one is for calls whose arguments are
// well formed but whose action is refused.
bridge::Reply bareFailure(std::string message) {
  bridge::Reply reply;
  reply.kind = bridge::Reply::Kind::Failure;
  reply.failure = bridge::Reply::Failure::Failed;
  reply.value = std::move(message);
  return reply;
}

// The shape follows the request, not the number of paths: one chosen file gives ["/a.pdf"] with
// multiple set and "/a.pdf" without it. No choice gives null in both cases.
nlohmann::json dialogAnswer(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  if (!paths || paths->empty()) return nullptr;
  if (multiple) return *paths;
  return paths->front();
}

// Checks and parsing throw ArgumentError, which the catch at the end turns into a reply. That is
// why each branch moves reply away only in its last step, once its request is complete.
void callPluginCommand(const std::string& name, const nlohmann::json& args, ShellServices& services,
                       Respond reply) {
  if (!isPluginCommandGranted(name)) {
    bridge::Reply refused;
    refused.kind = bridge::Reply::Kind::Failure;
    refused.failure = bridge::Reply::Failure::UnknownCommand;
    // The answer reads as if the command did not exist, whether it is unknown or merely not
    // granted.
    refused.value = "Command " + name + " not found";
    reply(std::move(refused));
    return;
  }
  try {
    if (name == "plugin:dialog|open") {
      bridge::checkArgs(name, args, kOpenArgs);
      OpenDialogRequest request;
      request.multiple = optionalBool(args, "multiple");
      request.directory = optionalBool(args, "directory");
      request.filters = parseFilters(name, args);
      request.title = optionalString(args, "title");
      services.openDialog(request, std::move(reply));
    } else if (name == "plugin:dialog|save") {
      bridge::checkArgs(name, args, kSaveArgs);
      SaveDialogRequest request;
      request.title = optionalString(args, "title");
      request.defaultName = optionalString(args, "defaultName");
      // Only a name is offered: the folder is the researcher's choice in the dialog.
      if (request.defaultName && request.defaultName->find('/') != std::string::npos) {
        throw bridge::ArgumentError("invalid args `defaultName` for command `" + name +
                                    "`: expected a file name without a folder");
      }
      request.filters = parseFilters(name, args);
      services.saveDialog(request, std::move(reply));
    } else if (name == "plugin:dialog|message") {
      bridge::checkArgs(name, args, kMessageArgs);
      MessageDialogRequest request;
      request.message = args["message"].get<std::string>();
      request.title = optionalString(args, "title");
      // The default is filled in before the check, so a call without a kind passes as "info",
      // while an unknown text is refused.
      request.kind = optionalString(args, "kind").value_or("info");
      if (request.kind != "info" && request.kind != "warning" && request.kind != "error") {
        throw bridge::ArgumentError("invalid args `kind` for command `" + name +
                                    "`: expected \"info\", \"warning\" or \"error\"");
      }
      request.okLabel = optionalString(args, "okLabel").value_or("OK");
      // Unlike okLabel, this gets no default, so the service can tell that no cancel label was
      // given.
      request.cancelLabel = optionalString(args, "cancelLabel");
      services.messageDialog(request, std::move(reply));
    } else if (name == "plugin:opener|open_url") {
      bridge::checkArgs(name, args, kOpenUrlArgs);
      const std::string url = args["url"].get<std::string>();
      // The scope is tested before the service sees the URL. A refusal is sent as a plain failure,
      // because the argument itself has the right type.
      if (!isUrlInOpenerScope(url)) {
        reply(bareFailure("Not allowed to open url " + url));
        return;
      }
      services.openUrl(url, std::move(reply));
    } else if (name == "plugin:opener|reveal_item_in_dir") {
      bridge::checkArgs(name, args, kRevealArgs);
      const std::string path = args["path"].get<std::string>();
      // An empty path is refused here too, as it does not start with a slash.
      if (!path.starts_with('/')) {
        reply(bareFailure("Unable to reveal " + path + ": the path is not absolute"));
        return;
      }
      services.revealItemInDir(path, std::move(reply));
    }
  } catch (const bridge::ArgumentError& error) {
    reply(badArguments(error.what()));
  }
}

}  // namespace quorvel::shell
