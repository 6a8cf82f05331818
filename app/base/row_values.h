// Reading typed values out of the JSON rows the access layer returns. Internal to the application layer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel::library::rows {

// A missing key, a JSON null and a value of another type all come back as nullopt, so callers
// cannot tell them apart.
inline std::optional<std::string> optText(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The fallback stands in for a missing or non-text value; a stored empty string is returned as it
// is.
inline std::string text(const nlohmann::json& row, const char* key, const std::string& fallback = {}) {
  return optText(row, key).value_or(fallback);
}

// A fraction is cut toward zero, so 2.9 reads as 2, while digits held as text, such as "12", count
// as absent.
inline std::optional<std::int64_t> optInteger(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

inline std::int64_t integer(const nlohmann::json& row, const char* key, std::int64_t fallback = 0) {
  return optInteger(row, key).value_or(fallback);
}

inline double real(const nlohmann::json& row, const char* key, double fallback = 0.0) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : fallback;
}

// Absent becomes JSON null, not empty text, so the difference survives.
inline nlohmann::json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

inline nlohmann::json orNull(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace quorvel::library::rows
