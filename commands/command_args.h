// Reading arguments that the command table has already checked against each command's declared types.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/args.h"

namespace quorvel::commands {

inline std::string text(const nlohmann::json& args, const char* key) {
  return args.at(key).get<std::string>();
}

// An optional text argument: absent or null reads as the fallback.
inline std::string optionalText(const nlohmann::json& args, const char* key, std::string fallback) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Whole numbers may arrive as 7 or 7.0 from the interface; both read as 7.
inline std::int64_t integer(const nlohmann::json& args, const char* key) {
  const nlohmann::json& value = args.at(key);
  return value.is_number_integer() ? value.get<std::int64_t>()
                                   : static_cast<std::int64_t>(value.get<double>());
}

inline std::int64_t integerOr(const nlohmann::json& args, const char* key, std::int64_t fallback) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  return integer(args, key);
}

// The failure prefix of the Library's commands and of the rooms built on it (search, metadata, recognition,
// watched folders): the interface shows its own fallback for such a bare failure.
inline constexpr const char* kLibraryFailurePrefix = "Library task failed: ";

// A list of records as a JSON array, each by its room's toJson.
template <typename Record>
nlohmann::json jsonList(const std::vector<Record>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& record : records) list.push_back(toJson(record));
  return list;
}

inline bridge::ArgSpec required(const char* key, bridge::ArgType type = bridge::ArgType::String) {
  return bridge::ArgSpec{key, type};
}
inline bridge::ArgSpec optional(const char* key, bridge::ArgType type) {
  return bridge::ArgSpec{key, type, false};
}

}  // namespace quorvel::commands
