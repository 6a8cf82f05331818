// Fills the command table with every command of the program. Each area of work registers its own commands
// in its own file; the shells call registerAllCommands once at start.
#pragma once

#include "bridge/command_table.h"
#include "commands/app_context.h"

namespace quorvel::commands {

void registerSettingsCommands(bridge::CommandTable& table, AppContext& context);
void registerPdfCommands(bridge::CommandTable& table, AppContext& context);
void registerLibraryCommands(bridge::CommandTable& table, AppContext& context);
void registerSearchCommands(bridge::CommandTable& table, AppContext& context);
void registerMetadataCommands(bridge::CommandTable& table, AppContext& context);
void registerRecognitionCommands(bridge::CommandTable& table, AppContext& context);
void registerWatchCommands(bridge::CommandTable& table, AppContext& context);
void registerResearchCommands(bridge::CommandTable& table, AppContext& context);
void registerCloudCommands(bridge::CommandTable& table, AppContext& context);
void registerIntelligenceCommands(bridge::CommandTable& table, AppContext& context);
void registerBibliographyCommands(bridge::CommandTable& table, AppContext& context);
void registerBibliographyImportCommands(bridge::CommandTable& table, AppContext& context);

void registerAllCommands(bridge::CommandTable& table, AppContext& context);

}  // namespace quorvel::commands
