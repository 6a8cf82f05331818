// Reading arguments that the command table has already checked against each command's declared types.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace quorvel::commands
