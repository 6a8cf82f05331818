// The language preferences kept in app_settings, read with normalisation to their allowed values.
#pragma once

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
// Inserts the key with the JSON text of `value`, or replaces value_json and refreshes updated_at.
void writeSetting(Executor& db, const std::string& key, const Json& value);

Json toJson(const LanguagePreferences& preferences);

}  // namespace quorvel::db
