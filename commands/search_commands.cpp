// The full-text search's command, over app/search.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | search_full_text          | query, limit? (40), view?                   | SearchHit[]             |
//
// search_full_text runs on the search connections; a search naming a `view` makes the older searches of
// that view still running fail with SupersededError ("A newer search replaced this one.").

#include "app/search/search.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using library::toJson;
using nlohmann::json;

void registerSearchCommands(bridge::CommandTable& table, AppContext& context) {
  db::Database& db = context.database;
  table.add({"search_full_text",
             {required("query"), optional("limit", ArgType::Integer), optional("view", ArgType::String)},
             [&db](const json& args) {
               const auto limit = integerOr(args, "limit", library::kDefaultSearchLimit);
               db::SearchExecutor searches(db, optionalText(args, "view", ""));
               return CommandOutput::json(
                   jsonList(library::searchFullText(searches, text(args, "query"), limit)));
             },
             kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
