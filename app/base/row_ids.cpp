/*
 * Builds the two text values that rows carry, an id from 16 random bytes and a UTC time from a
 * millisecond count; the two functions share no state.
 */
#include "app/base/row_ids.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "common/errors.h"

namespace quorvel::library {

std::string newRowId() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw BareError("Unable to generate a random identifier.");
  }
  // Keeps the low four bits and fixes the high ones, so 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

std::optional<std::string> isoTimestampFromMillis(std::optional<std::int64_t> millis) {
  if (!millis) return std::nullopt;
  // Floor division keeps the milliseconds in 0..999 for any input, though the core never sends times
  // before 1970.
  std::int64_t seconds = *millis / 1000;
  std::int64_t rest = *millis % 1000;
  // Division truncates toward zero, so -1 gives 0 and -1; this makes it second -1 and 999 ms,
  // 1969-12-31T23:59:59.999Z.
  if (rest < 0) rest += 1000, seconds -= 1;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return std::nullopt;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(rest));
  return std::string(buffer);
}

}  // namespace quorvel::library
