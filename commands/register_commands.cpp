#include "commands/register_commands.h"

namespace quorvel::commands {

void registerAllCommands(bridge::CommandTable& table, AppContext& context) {
  registerSettingsCommands(table, context);
  registerResearchCommands(table, context);
  registerCloudCommands(table, context);
  registerPdfCommands(table, context);
  registerLibraryCommands(table, context);
}

}  // namespace quorvel::commands
