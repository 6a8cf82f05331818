// The language preferences in app_settings: each stored as the JSON text of its value, read back through
// the allowed values of its preference so a stray or damaged row can only ever yield the default.
#include "db/settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/errors.h"
#include "common/json_numbers.h"

namespace quorvel::db {
namespace {

// The three placeholders take the three language keys in readLanguageSettings. Rows may come back
// in any order, or be absent, because the reader matches them by key and not by position.
constexpr char kSelectLanguageSettings[] =
    "SELECT key, value_json FROM app_settings WHERE key IN ($1, $2, $3)";
constexpr char kSelectSetting[] = "SELECT value_json FROM app_settings WHERE key = $1";
// A second write to the same key keeps its row and changes only value_json and updated_at, so no
// key ever holds two values.
constexpr char kUpsertSetting[] =
    "INSERT INTO app_settings (key, value_json) VALUES ($1, $2) "
    "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

constexpr char kUiLanguageKey[] = "ui_language";
constexpr char kAiInputLanguageKey[] = "ai_input_language";
constexpr char kAiOutputLanguageKey[] = "ai_output_language";

constexpr std::array<std::string_view, 3> kUiLanguages{"en", "zh-Hans", "zh-Hant"};
constexpr std::array<std::string_view, 5> kAiInputLanguages{"auto", "en", "zh-Hans", "zh-Hant", "original"};
constexpr std::array<std::string_view, 3> kAiOutputLanguages{"en", "zh-Hans", "zh-Hant"};

constexpr std::array<std::string_view, 3> kOcrLanguageCodes{"eng", "chi_sim", "chi_tra"};

// "eng+chi_sim" -> {"eng", "chi_sim"}; empty when any part is unknown, repeated or empty.
std::vector<std::string> parseOcrLanguages(const std::string& text) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  for (;;) {
    // find gives npos when no '+' is left, and min turns that into the end of the text, so the
    // last part is cut like the others. For "eng+chi_sim" the parts span 0 to 3 and 4 to 11, and
    // the second ends the loop.
    const std::size_t end = std::min(text.find('+', start), text.size());
    const std::string code = text.substr(start, end - start);
    // A trailing '+' is refused here too: for "eng+" the second round starts at 4, the end of the
    // text, and cuts an empty part that is no known code. Refusing repeats also bounds the loop,
    // since at most three codes can be accepted.
    if (std::find(kOcrLanguageCodes.begin(), kOcrLanguageCodes.end(), code) == kOcrLanguageCodes.end() ||
        std::find(codes.begin(), codes.end(), code) != codes.end()) {
      return {};
    }
    codes.push_back(code);
    if (end == text.size()) return codes;
    start = end + 1;
  }
}

// Replaces the default in `preference` only by a stored string that is exactly one of `allowed` (case
// matters).
template <std::size_t N>
void keepIfAllowed(std::string& preference, const Json& stored,
                   const std::array<std::string_view, N>& allowed) {
  if (!stored.is_string()) return;
  const auto& text = stored.get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) preference = text;
}

// The strict counterpart of keepIfAllowed for writes: a value outside the list throws instead of
// leaving a default in place. The type is tested first because get_ref throws its own error on a
// value that is not a string.
template <std::size_t N>
void checkAllowed(const Json& value, const std::array<std::string_view, N>& allowed, const char* message) {
  if (!value.is_string() ||
      std::find(allowed.begin(), allowed.end(), value.get_ref<const std::string&>()) == allowed.end()) {
    throw AppError(message);
  }
}

// 3600000 as "3,600,000".
std::string groupedDigits(std::int64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right so that each insertion leaves the positions still to come unchanged:
  // 3600000 has 7 digits, so commas go in at 4 and then 1, and -2 ends the loop. With a minus sign
  // the limit is 1, which keeps "-100000" from becoming "-,100,000".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > (digits.front() == '-' ? 1 : 0);
       at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// The value to store for `key`, after the checks of writeSetting.
Json checkedSetting(const std::string& key, const Json& value) {
  if (key.empty() || key.size() > kMaxSettingKeyBytes) {
    throw AppError("A setting's name must be 1 to 128 bytes long.");
  }
  // Measured on the serialised text, so quotes and escapes count towards the limit.
  if (value.dump().size() > kMaxSettingValueBytes) throw AppError("A setting's value must be 1 MiB or less.");
  if (key == kUiLanguageKey) {
    checkAllowed(value, kUiLanguages, "ui_language must be one of en, zh-Hans or zh-Hant.");
  } else if (key == kAiInputLanguageKey) {
    checkAllowed(value, kAiInputLanguages,
                 "ai_input_language must be one of auto, en, zh-Hans, zh-Hant or original.");
  } else if (key == kAiOutputLanguageKey) {
    checkAllowed(value, kAiOutputLanguages, "ai_output_language must be one of en, zh-Hans or zh-Hant.");
  } else if (key == "ocr_languages") {
    if (!value.is_string() || parseOcrLanguages(value.get_ref<const std::string&>()).empty()) {
      throw AppError("ocr_languages must be eng, chi_sim or chi_tra joined by +, each at most once.");
    }
  }
  // At most one of these keys can match; any other key falls through to the return below with its
  // value unchanged.
  for (const WholeSetting& setting : {kWatchSettleMs, kWatchMaxWatches, kWatchPollMs}) {
    if (key != setting.key) continue;
    const std::optional<std::int64_t> number = wholeNumber(value);
    if (!number || *number < setting.min || *number > setting.max) {
      throw AppError(key + " must be a whole number from " + groupedDigits(setting.min) + " to " +
                     groupedDigits(setting.max) + ".");
    }
    // Returns the converted integer and not the caller's value, because readWholeSetting accepts
    // only JSON integers: a 7.0 stored as given would be ignored when read back.
    return *number;
  }
  return value;
}

}  // namespace

LanguagePreferences readLanguageSettings(Executor& db) {
  const Json rows =
      db.select(kSelectLanguageSettings, {kUiLanguageKey, kAiInputLanguageKey, kAiOutputLanguageKey});
  LanguagePreferences preferences;
  for (const Json& row : rows) {
    const Json& text = row.at("value_json");
    // A damaged row must not stop the others from being read, so text that does not parse becomes
    // a fallback value, which keepIfAllowed then checks like any stored one.
    const Json stored = text.is_string() ? parseJsonOr(text.get_ref<const std::string&>(), "") : Json("");
    const Json& key = row.at("key");
    if (key == kUiLanguageKey) {
      keepIfAllowed(preferences.uiLanguage, stored, kUiLanguages);
    } else if (key == kAiInputLanguageKey) {
      keepIfAllowed(preferences.aiInputLanguage, stored, kAiInputLanguages);
    } else if (key == kAiOutputLanguageKey) {
      keepIfAllowed(preferences.aiOutputLanguage, stored, kAiOutputLanguages);
    }
  }
  return preferences;
}

// Each list holds all three models and only the order differs, with the interface language's own
// script first.
std::vector<std::string> defaultOcrLanguages(const std::string& uiLanguage) {
  if (uiLanguage == "zh-Hans") return {"chi_sim", "eng", "chi_tra"};
  if (uiLanguage == "zh-Hant") return {"chi_tra", "eng", "chi_sim"};
  return {"eng", "chi_sim", "chi_tra"};
}

std::vector<std::string> readOcrLanguages(Executor& db) {
  // An absent, non-string or invalid setting falls through to the default, and only then is the
  // interface language queried.
  if (const std::optional<Json> stored = readSetting(db, "ocr_languages"); stored && stored->is_string()) {
    std::vector<std::string> codes = parseOcrLanguages(stored->get_ref<const std::string&>());
    if (!codes.empty()) return codes;
  }
  return defaultOcrLanguages(readLanguageSettings(db).uiLanguage);
}

// Callers must tell two results apart: nullopt means there is no row, while a JSON null means
// unreadable text or a stored null.
std::optional<Json> readSetting(Executor& db, const std::string& key) {
  const Json rows = db.select(kSelectSetting, {key});
  if (rows.empty()) return std::nullopt;
  const Json& text = rows.front().at("value_json");
  return text.is_string() ? parseJsonOr(text.get_ref<const std::string&>(), nullptr) : Json(nullptr);
}

std::optional<std::int64_t> readWholeSetting(Executor& db, const WholeSetting& setting) {
  const std::optional<Json> value = readSetting(db, setting.key);
  // The type is tested before the conversion, which would throw on a string and cut the fraction
  // off a floating-point number.
  if (!value || !value->is_number_integer()) return std::nullopt;
  const auto number = value->get<std::int64_t>();
  if (number < setting.min || number > setting.max) return std::nullopt;
  return number;
}

void writeSetting(Executor& db, const std::string& key, const Json& value) {
  // checkedSetting runs while the arguments are built, so when it throws, execute is never
  // reached. What is stored is its result, which can differ from `value`.
  db.execute(kUpsertSetting, {key, checkedSetting(key, value).dump()});
}

Json toJson(const LanguagePreferences& preferences) {
  return {{"uiLanguage", preferences.uiLanguage},
          {"aiInputLanguage", preferences.aiInputLanguage},
          {"aiOutputLanguage", preferences.aiOutputLanguage}};
}

}  // namespace quorvel::db
