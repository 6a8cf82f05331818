// Declared arguments of a command and the check that runs before the command does: every key in declared
// order, so the first problem is the one reported, in the shell's argument-error wording.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::bridge {

enum class ArgType {
  String,
  StringArray,
  Integer,
  Number,
  Boolean,
  Object,
  Array,
  Any,
};

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::String;
  bool required = true;   // optional keys may be absent or null
  bool nullable = false;  // a required key whose value may be null
};

// Thrown by checkArgs; its message is the exact text the caller receives.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks `args` (a JSON object) against `specs` in order. Throws ArgumentError with
// "command <name> missing required key <key>" or
// "invalid args `<key>` for command `<name>`: <description>". A non-object `args` is reported the same way.
void checkArgs(std::string_view command, const nlohmann::json& args, std::span<const ArgSpec> specs);

// "invalid type: string \"x\", expected an integer" style description of a mismatch.
std::string describeMismatch(const nlohmann::json& value, ArgType expected);

}  // namespace quorvel::bridge
