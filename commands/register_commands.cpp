#include "commands/register_commands.h"

#include <utility>

namespace quorvel::commands {
namespace {

using bridge::Lane;

// The commands that leave the interactive queue (bridge/work_queues.h); every other command is a short
// piece of database or settings work and stays there, cancellations included, so they answer at once.
const std::pair<const char*, Lane> kLanes[] = {
    // Files: hashing, folder walks, extraction, PDF bytes.
    {"inspect_pdf_files", Lane::Files},
    {"inspect_pdf_directories", Lane::Files},
    {"inspect_pdf_entries", Lane::Files},
    {"inspect_file_states", Lane::Files},
    {"extract_pdf_pages", Lane::Files},
    {"read_pdf_bytes", Lane::Files},
    {"delete_local_pdf", Lane::Files},
    {"import_pdf_files", Lane::Files},
    {"import_pdf_directories", Lane::Files},
    {"import_pdf_entries", Lane::Files},
    {"import_bibliography", Lane::Files},
    {"verify_file_states", Lane::Files},
    {"relink_paper_file", Lane::Files},
    {"remove_paper", Lane::Files},
    {"retry_ocr", Lane::Files},
    {"extract_paper_metadata", Lane::Files},
    {"export_citations", Lane::Files},
    {"bind_collection_bibliography", Lane::Files},
    {"save_bibliography", Lane::Files},
    {"export_literature_matrix", Lane::Files},
    {"export_model", Lane::Files},
    // Search: may scan the whole full-text index.
    {"search_full_text", Lane::Search},
    {"search_library_papers", Lane::Search},
    {"search_paper_pages", Lane::Search},
    // Cloud: waits on the network.
    {"check_cloud_health", Lane::Cloud},
    {"start_device_authorization", Lane::Cloud},
    {"get_device_authorization_status", Lane::Cloud},
    {"get_desktop_account", Lane::Cloud},
    {"revoke_desktop_token", Lane::Cloud},
    {"request_card_analysis", Lane::Cloud},
    {"analyze_page_range", Lane::Cloud},
};

}  // namespace

void registerAllCommands(bridge::CommandTable& table, AppContext& context) {
  registerSettingsCommands(table, context);
  registerResearchCommands(table, context);
  registerCloudCommands(table, context);
  registerPdfCommands(table, context);
  registerLibraryCommands(table, context);
  registerSearchCommands(table, context);
  registerMetadataCommands(table, context);
  registerRecognitionCommands(table, context);
  registerWatchCommands(table, context);
  registerIntelligenceCommands(table, context);
  registerBibliographyCommands(table, context);
  registerBibliographyImportCommands(table, context);
  for (const auto& [name, lane] : kLanes) table.setLane(name, lane);
}

}  // namespace quorvel::commands
