// Moving in from another reference manager, over app/bibliography_import.
//
// | command               | arguments                                 | result             |
// |-----------------------|-------------------------------------------|--------------------|
// | import_bibliography   | path (.bib, .ris, .json), takeTheirMetadata? | BibImportSummary |
//
// The PDFs go through the Library's import: while it runs, "import-progress" reports it as for any
// import, and cancel_import with its importId stops it (the summary then says "cancelled": true; entries
// already imported keep their fields).

#include "app/bibliography_import/bibliography_import.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"

namespace quorvel::commands {
using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

void registerBibliographyImportCommands(bridge::CommandTable& table, AppContext& context) {
  table.add({"import_bibliography",
             {required("path"), optional("takeTheirMetadata", ArgType::Boolean)},
             [&context](const json& args) {
               const auto running = context.background.startImport();
               bibimport::BibImportOptions options;
               options.takeTheirMetadata = args.value("takeTheirMetadata", false);
               library::ImportOptions& pdfs = options.pdfImport;
               pdfs.importId = running->id();
               pdfs.cancel = &running->flag();
               pdfs.progress = [&context](const library::ImportProgress& progress) {
                 context.events.emit("import-progress", library::toJson(progress));
               };
               pdfs.resumeExtraction = [&context](const std::string& paperId) {
                 context.background.resumeExtraction(paperId);
               };
               pdfs.retryOverTime = [&context](const std::string& paperId) {
                 context.background.retryOverTimeLater(paperId);
               };
               const bibimport::BibImportSummary summary =
                   bibimport::importBibliography(context.database, text(args, "path"), options);
               context.background.queueAwaitingOcr();
               return CommandOutput::json(bibimport::toJson(summary));
             },
             "Bibliography import failed: "});
}

}  // namespace quorvel::commands
