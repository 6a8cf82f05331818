// The table of named commands the interface may call. Names match exactly and case-sensitively; each
// command declares its arguments, which are checked before its handler runs on the worker pool.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/args.h"
#include "bridge/work_queues.h"

namespace quorvel::bridge {

// What a handler answers: a JSON value, or raw bytes sent as a binary body. Values keep the key order
// they were built with, so records reach the interface with their keys in the documented order.
struct CommandOutput {
  nlohmann::ordered_json value;
  std::optional<std::string> binary;

  static CommandOutput json(nlohmann::ordered_json value) { return {std::move(value), std::nullopt}; }
  static CommandOutput bytes(std::string data) { return {nullptr, std::move(data)}; }
};

// Runs on a worker thread with arguments that already passed checkArgs. Fails by throwing AppError,
// BareError or any other exception (reported with the command's failure prefix).
using CommandHandler = std::function<CommandOutput(const nlohmann::json& args)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler handler;
  // Put before the description of an unexpected failure of the job ("PDF inspection task failed: ").
  std::string failurePrefix;
  // The queue the job runs on; cheap calls stay on the interactive one.
  Lane lane = Lane::Interactive;
};

class CommandTable {
 public:
  // Adding a name twice is a programming error and throws std::logic_error.
  void add(Command command);
  const Command* find(const std::string& name) const;
  // Moves a registered command to another queue; an unknown name is a programming error (std::logic_error).
  void setLane(const std::string& name, Lane lane);
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace quorvel::bridge
