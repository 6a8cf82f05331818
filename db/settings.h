// The language preferences kept in app_settings, read with normalisation to their allowed values, and the
// checks every written setting passes: the program's own keys take only values of their type and range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::db {

struct LanguagePreferences {
  std::string uiLanguage = "en";
  std::string aiInputLanguage = "auto";
  std::string aiOutputLanguage = "en";
};

LanguagePreferences readLanguageSettings(Executor& db);

// The text recognition models to load, primary first: the setting `ocr_languages` when it holds a string of
// known model names joined by '+' ("eng+chi_sim"; each of eng, chi_sim, chi_tra at most once), otherwise
// the default for the interface language (defaultOcrLanguages).
std::vector<std::string> readOcrLanguages(Executor& db);
std::vector<std::string> defaultOcrLanguages(const std::string& uiLanguage);
// The stored value of `key`: nothing when the row is absent, null when its text is not JSON.
std::optional<Json> readSetting(Executor& db, const std::string& key);

// A setting that holds a whole number within a range.
struct WholeSetting {
  const char* key;
  std::int64_t min;
  std::int64_t max;
};
inline constexpr WholeSetting kWatchSettleMs{"watch_settle_ms", 0, 3'600'000};
inline constexpr WholeSetting kWatchMaxWatches{"watch_max_watches", 0, 1'048'576};
inline constexpr WholeSetting kWatchPollMs{"watch_poll_ms", 1'000, 86'400'000};
// The stored value when it is a whole number within the setting's range; nothing otherwise.
std::optional<std::int64_t> readWholeSetting(Executor& db, const WholeSetting& setting);

inline constexpr std::size_t kMaxSettingKeyBytes = 128;
inline constexpr std::size_t kMaxSettingValueBytes = 1024 * 1024;  // as JSON text

// Inserts the key with the JSON text of `value`, or replaces value_json and refreshes updated_at. Checks
// first, writing nothing when a check fails (AppError, one sentence per rule): a key of 1 to 128 bytes, a
// value of at most 1 MiB as JSON text; for the language preferences one of their allowed values, for
// `ocr_languages` a list readOcrLanguages accepts, and for the whole-number settings above a whole number
// within range (7.0 is stored as 7). Any other key is stored as given.
void writeSetting(Executor& db, const std::string& key, const Json& value);

Json toJson(const LanguagePreferences& preferences);

}  // namespace quorvel::db
