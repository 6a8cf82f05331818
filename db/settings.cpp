// The language preferences in app_settings: each stored as the JSON text of its value, read back through
// the allowed values of its preference so a stray or damaged row can only ever yield the default.
#include "db/settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvel::db {
namespace {

// Each language preference travels from its row through parseJsonOr and keepIfAllowed into a
// LanguagePreferences that already holds the defaults, so a missing row or an unlisted value
// changes nothing. The recognition models come through readSetting and parseOcrLanguages, with an
// order chosen from the interface language as the fallback. writeSetting stores whatever it is
// given without consulting the allowed lists, so the checks made on reading are what keep odd
// values out. No result is cached here, and a read queries the Executor again.
constexpr char kSelectLanguageSettings[] =
    "SELECT key, value_json FROM app_settings WHERE key IN ($1, $2, $3)";
constexpr char kSelectSetting[] = "SELECT value_json FROM app_settings WHERE key = $1";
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

// Used for membership only: the order of the result is the order in the stored text, whose first
// model is the primary one.
constexpr std::array<std::string_view, 3> kOcrLanguageCodes{"eng", "chi_sim", "chi_tra"};

// "eng+chi_sim" -> {"eng", "chi_sim"}; empty when any part is unknown, repeated or empty.
std::vector<std::string> parseOcrLanguages(const std::string& text) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  for (;;) {
    // The last part has no '+' after it, so find returns npos and min turns that into the text's
    // end. For "eng+chi_sim" the parts are 0 to 3 and 4 to 11, and 11 being the size ends the
    // loop.
    const std::size_t end = std::min(text.find('+', start), text.size());
    const std::string code = text.substr(start, end - start);
    // An empty part is no known code, so "eng+" fails here on its second round, where start equals
    // the size and substr yields nothing.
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
  // get_ref throws on a value of another type, so numbers, null and objects have to leave first.
  if (!stored.is_string()) return;
  const auto& text = stored.get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) preference = text;
}

}  // namespace

LanguagePreferences readLanguageSettings(Executor& db) {
  const Json rows =
      db.select(kSelectLanguageSettings, {kUiLanguageKey, kAiInputLanguageKey, kAiOutputLanguageKey});
  LanguagePreferences preferences;
  for (const Json& row : rows) {
    const Json& text = row.at("value_json");
    // The column holds JSON text, so a stored language still carries its own quotes and needs this
    // second parse before it can be compared.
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

std::vector<std::string> defaultOcrLanguages(const std::string& uiLanguage) {
  if (uiLanguage == "zh-Hans") return {"chi_sim", "eng", "chi_tra"};
  if (uiLanguage == "zh-Hant") return {"chi_tra", "eng", "chi_sim"};
  return {"eng", "chi_sim", "chi_tra"};
}

std::vector<std::string> readOcrLanguages(Executor& db) {
  // An absent row and a value that is not a string both end at the default below.
  if (const std::optional<Json> stored = readSetting(db, "ocr_languages"); stored && stored->is_string()) {
    std::vector<std::string> codes = parseOcrLanguages(stored->get_ref<const std::string&>());
    if (!codes.empty()) return codes;
  }
  return defaultOcrLanguages(readLanguageSettings(db).uiLanguage);
}

std::optional<Json> readSetting(Executor& db, const std::string& key) {
  const Json rows = db.select(kSelectSetting, {key});
  if (rows.empty()) return std::nullopt;
  const Json& text = rows.front().at("value_json");
  return text.is_string() ? parseJsonOr(text.get_ref<const std::string&>(), nullptr) : Json(nullptr);
}

void writeSetting(Executor& db, const std::string& key, const Json& value) {
  // dump gives a string its quotes and escapes, which the parse on reading depends on.
  db.execute(kUpsertSetting, {key, value.dump()});
}

Json toJson(const LanguagePreferences& preferences) {
  return {{"uiLanguage", preferences.uiLanguage},
          {"aiInputLanguage", preferences.aiInputLanguage},
          {"aiOutputLanguage", preferences.aiOutputLanguage}};
}

}  // namespace quorvel::db
