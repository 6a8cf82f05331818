// The language preferences: what a stored row reads as, and how a write lands.
#include "db/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "db_test_support.h"

namespace quorvel::db {
namespace {

using testing::TempFolder;

// Google Test builds a new fixture object for each test, so every case gets its own folder and
// database file, and no stored row carries over between tests.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = Database::open(folder_.databaseFile()); }

  // Inserts the row directly instead of through writeSetting, so a test can plant text that is not
  // valid JSON. The value must bring its own JSON quotes.
  void store(const char* key, const std::string& valueJson) {
    database_->execute("INSERT INTO app_settings (key, value_json) VALUES ($1, $2)", {key, valueJson});
  }

  // Declared before database_ so that it is destroyed after it: the database is closed before its
  // folder goes.
  TempFolder folder_;
  std::unique_ptr<Database> database_;
};

TEST_F(SettingsTest, DefaultsWithoutRows) {
  EXPECT_EQ(toJson(readLanguageSettings(*database_)),
            Json::parse(R"({"uiLanguage": "en", "aiInputLanguage": "auto", "aiOutputLanguage": "en"})"));
}

struct StoredRow {
  const char* name;
  const char* key;
  const char* valueJson;
  LanguagePreferences expected;
};

// Each row expects all three preferences, so a case also shows that the other two keep their
// defaults. The quotes inside R"("zh-Hans")" are part of the stored text; the bare zh-Hans row has
// none, is not JSON, and reads as "en".
const StoredRow kStoredRows[] = {
    {"ui language kept", "ui_language", R"("zh-Hans")", {"zh-Hans", "auto", "en"}},
    {"ui language in other letter case", "ui_language", R"("ZH-HANS")", {"en", "auto", "en"}},
    {"ui language as bare text", "ui_language", "zh-Hans", {"en", "auto", "en"}},
    {"ui language outside the list", "ui_language", R"("fr")", {"en", "auto", "en"}},
    {"ui language of another JSON type", "ui_language", R"(["zh-Hans"])", {"en", "auto", "en"}},
    {"ui language original is not a ui language", "ui_language", R"("original")", {"en", "auto", "en"}},
    {"ai input original kept", "ai_input_language", R"("original")", {"en", "original", "en"}},
    {"ai input zh-Hant kept", "ai_input_language", R"("zh-Hant")", {"en", "zh-Hant", "en"}},
    {"ai input outside the list", "ai_input_language", R"("de")", {"en", "auto", "en"}},
    {"ai output kept", "ai_output_language", R"("zh-Hant")", {"en", "auto", "zh-Hant"}},
    {"ai output auto is not an output", "ai_output_language", R"("auto")", {"en", "auto", "en"}},
    {"unrelated key ignored", "theme", R"("zh-Hans")", {"en", "auto", "en"}},
};

TEST_F(SettingsTest, NormalisesStoredValues) {
  for (const StoredRow& row : kStoredRows) {
    SCOPED_TRACE(row.name);
    // Empties the table so that a row stored by the previous case cannot affect this one.
    database_->execute("DELETE FROM app_settings");
    store(row.key, row.valueJson);
    const LanguagePreferences read = readLanguageSettings(*database_);
    EXPECT_EQ(read.uiLanguage, row.expected.uiLanguage);
    EXPECT_EQ(read.aiInputLanguage, row.expected.aiInputLanguage);
    EXPECT_EQ(read.aiOutputLanguage, row.expected.aiOutputLanguage);
  }
}

TEST_F(SettingsTest, WriteStoresJsonTextAndRefreshesTheStamp) {
  writeSetting(*database_, "ui_language", "zh-Hant");
  const Json first = database_->select("SELECT value_json, updated_at FROM app_settings");
  // The stamp has three decimals, so two writes within one millisecond could carry equal stamps
  // and fail the strict comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  writeSetting(*database_, "ui_language", "zh-Hant");
  const Json rows = database_->select("SELECT key, value_json, updated_at FROM app_settings");
  // The second write must update the row, not add one. This is an ASSERT because rows[0] is read
  // next.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["value_json"], R"("zh-Hant")");
  // Comparing as text works because the fixed-width format, year first, sorts in time order.
  EXPECT_GT(rows[0]["updated_at"].get<std::string>(), first[0]["updated_at"].get<std::string>());
  EXPECT_THAT(rows[0]["updated_at"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
  EXPECT_EQ(readLanguageSettings(*database_).uiLanguage, "zh-Hant");

  // Writing the other two keys must leave the earlier "zh-Hant" in place.
  writeSetting(*database_, "ai_input_language", "original");
  writeSetting(*database_, "ai_output_language", "zh-Hans");
  EXPECT_EQ(
      toJson(readLanguageSettings(*database_)),
      Json::parse(
          R"({"uiLanguage": "zh-Hant", "aiInputLanguage": "original", "aiOutputLanguage": "zh-Hans"})"));
}

}  // namespace
}  // namespace quorvel::db
