// read_language_settings, read_ocr_languages (the recognition models in use, primary first: the setting or
// the interface language's default) and write_setting.
#include "commands/register_commands.h"
#include "db/settings.h"

namespace quorvel::commands {

// The handlers keep a reference to the context's database, so the context must outlive the table
// and each call made through it.
void registerSettingsCommands(bridge::CommandTable& table, AppContext& context) {
  using bridge::ArgSpec;
  using bridge::ArgType;
  using bridge::CommandOutput;
  db::Database& database = context.database;

  table.add({"read_language_settings", {}, [&database](const nlohmann::json&) {
               return CommandOutput::json(db::toJson(db::readLanguageSettings(database)));
             }});
  table.add({"read_ocr_languages", {}, [&database](const nlohmann::json&) {
               return CommandOutput::json(db::readOcrLanguages(database));
             }});
  table.add({"write_setting",
             {ArgSpec{"key", ArgType::String}, ArgSpec{"value", ArgType::Any, true, true}},
             [&database](const nlohmann::json& args) {
               // A missing value is passed on as JSON null, so writeSetting cannot tell it from an
               // explicit null. A key that is missing or not a string throws here, before anything
               // is written.
               db::writeSetting(database, args.at("key").get<std::string>(),
                                args.value("value", nlohmann::json()));
               // Success carries no data, so a failed write shows only as an exception.
               return CommandOutput::json(nullptr);
             }});
}

}  // namespace quorvel::commands
