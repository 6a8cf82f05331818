// Watched folders, over app/watch and the background work that follows them.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | add_watched_folder        | path                                        | path (canonical)        |
// | remove_watched_folder     | path                                        | boolean: it was watched |
// | list_watched_folders      |                                             | WatchedFolder[]         |
//
// A watched folder (app/watch/watched_folders.h) is walked as soon as it is added: the PDFs it holds are
// imported in the background, reported like any import ("import-progress") and by "watch-import" with the
// summary; later arrivals follow once they stopped changing. Moved files are relinked by fingerprint and
// deleted ones marked missing at once ("watch-file", "library-changed").

#include "app/watch/watched_folders.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using library::toJson;
using nlohmann::json;

void registerWatchCommands(bridge::CommandTable& table, AppContext& context) {
  table.add({"add_watched_folder",
             {required("path")},
             [&context](const json& args) {
               const std::string path = library::addWatchedFolder(context.database, text(args, "path"));
               context.background.watchedFoldersChanged();
               return CommandOutput::json(path);
             },
             kLibraryFailurePrefix});
  table.add({"remove_watched_folder",
             {required("path")},
             [&context](const json& args) {
               const bool removed = library::removeWatchedFolder(context.database, text(args, "path"));
               if (removed) context.background.watchedFoldersChanged();
               return CommandOutput::json(removed);
             },
             kLibraryFailurePrefix});
  table.add({"list_watched_folders",
             {},
             [&context](const json&) {
               return CommandOutput::json(jsonList(library::listWatchedFolders(context.database)));
             },
             kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
