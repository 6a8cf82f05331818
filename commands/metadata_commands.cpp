// A paper's bibliographic fields and citation export, over app/metadata.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | load_paper_metadata       | paperId                                     | PaperMetadata           |
// | extract_paper_metadata    | paperId                                     | PaperMetadata           |
// | update_paper_metadata     | paperId, fields {title?, authors?, year?,   | PaperMetadata           |
// |                           |   venue?, doi?, abstract?}                  |                         |
// | export_citations          | paperIds, format (bibtex, ris, csl-json),   | string (the export)     |
// |                           |   path? (also saved there: .bib/.ris/.json) |                         |
//
//
// A paper's metadata is read from its PDF at import; papers imported before that are read in the
// background after start, each reported by "metadata-progress" {paperId, done, remaining}. Fields edited
// with update_paper_metadata are never overwritten by a later reading.

#include "app/metadata/citations.h"
#include "app/metadata/paper_metadata.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using library::toJson;
using nlohmann::json;

void registerMetadataCommands(bridge::CommandTable& table, AppContext& context) {
  db::Database& db = context.database;
  table.add({"load_paper_metadata",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(library::loadPaperMetadata(db, text(args, "paperId")));
             },
             kLibraryFailurePrefix});
  table.add({"extract_paper_metadata",
             {required("paperId")},
             [&context](const json& args) {
               const std::string paperId = text(args, "paperId");
               library::extractPaperMetadata(context.database, paperId, &context.background.shutdownFlag());
               return CommandOutput::json(library::loadPaperMetadata(context.database, paperId));
             },
             kLibraryFailurePrefix});
  table.add({"update_paper_metadata",
             {required("paperId"), required("fields", ArgType::Object)},
             [&db](const json& args) {
               const std::string paperId = text(args, "paperId");
               library::updatePaperMetadata(db, paperId, args.at("fields"));
               return CommandOutput::json(library::loadPaperMetadata(db, paperId));
             },
             kLibraryFailurePrefix});
  table.add(
      {"export_citations",
       {required("paperIds", ArgType::StringArray), required("format"), optional("path", ArgType::String)},
       [&db](const json& args) {
         const library::CitationFormat format = library::citationFormatNamed(text(args, "format"));
         const auto ids = args.at("paperIds").get<std::vector<std::string>>();
         std::vector<library::CitationRecord> records = library::loadCitationRecords(db, ids);
         // A key given in an export is the paper's from then on.
         library::assignCitationKeys(db, records);
         const std::string exported = library::formatCitations(records, format);
         if (args.contains("path") && args.at("path").is_string()) {
           library::saveCitationFile(db, text(args, "path"), exported, format);
         }
         return CommandOutput::json(exported);
       },
       kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
