// Whole numbers as the interface sends them: 3 and 3.0 both mean 3, while 3.5, NaN and numbers beyond what a
// double holds exactly do not.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvel {

template <typename JsonValue>
std::optional<std::int64_t> wholeNumber(const JsonValue& value) {
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.template get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
