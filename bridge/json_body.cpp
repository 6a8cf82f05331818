/*
 * Refuses an oversized or too deeply nested body by looking at its text, and only then parses it.
 * parseCallBody runs the cheapest check first and reports each refusal as an ArgumentError.
 */
#include "bridge/json_body.h"

#include <algorithm>
#include <string>

namespace quorvel::bridge {
namespace {

std::string prefix(std::string_view command) {
  return "invalid args for command `" + std::string(command) + "`: ";
}

}  // namespace

std::string bodyTooLargeMessage(std::string_view command) {
  return prefix(command) + "body larger than " + std::to_string(kMaxCallBodyBytes / (1024 * 1024)) + " MiB";
}

std::size_t jsonNestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside strings do not count: [{"a":"]"}] has depth 2. An escaped quote does not end
    // the string.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

nlohmann::json parseCallBody(std::string_view command, std::string_view body) {
  if (body.size() > kMaxCallBodyBytes) throw ArgumentError(bodyTooLargeMessage(command));
  if (body.empty()) return nlohmann::json::object();
  if (jsonNestingDepth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    throw ArgumentError(prefix(command) + "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line reports.
  nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
  if (args.is_discarded()) throw ArgumentError(prefix(command) + "body is not JSON");
  return args;
}

}  // namespace quorvel::bridge
