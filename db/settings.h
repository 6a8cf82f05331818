// The three language preferences kept in app_settings, read with normalisation to their allowed values.
#pragma once

#include <string>

#include "db/database.h"

namespace quorvel::db {

struct LanguagePreferences {
  std::string uiLanguage = "en";
  std::string aiInputLanguage = "auto";
  std::string aiOutputLanguage = "en";
};

LanguagePreferences readLanguageSettings(Executor& db);
// Inserts the key with the JSON text of `value`, or replaces value_json and refreshes updated_at.
void writeSetting(Executor& db, const std::string& key, const Json& value);

Json toJson(const LanguagePreferences& preferences);

}  // namespace quorvel::db
