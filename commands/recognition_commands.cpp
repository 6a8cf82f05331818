// Text recognition of scanned papers, over app/recognition and its background queue.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | cancel_ocr                | paperId? (every queued or running paper)    | boolean: one was queued |
// | retry_ocr                 | paperId                                     | null                    |
//
// Scanned papers (ocr_status 'required') are recognised in the background after each import and at start,
// page by page on the files queue; "ocr-progress" carries paperId, page, pagesDone, pagesTotal and
// ocrStatus ('running', then 'complete' or 'failed', with error). cancel_ocr makes a paper 'failed' with
// "Text recognition was cancelled."; retry_ocr queues a failed one again.

#include "app/recognition/paper_ocr.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using library::toJson;
using nlohmann::json;

void registerRecognitionCommands(bridge::CommandTable& table, AppContext& context) {
  table.add({"cancel_ocr",
             {optional("paperId", ArgType::String)},
             [&context](const json& args) {
               std::optional<std::string> id;
               if (args.contains("paperId") && args.at("paperId").is_string()) id = text(args, "paperId");
               return CommandOutput::json(context.background.ocr().cancel(id));
             },
             kLibraryFailurePrefix});
  table.add({"retry_ocr",
             {required("paperId")},
             [&context](const json& args) {
               const std::string paperId = text(args, "paperId");
               library::retryPaperOcr(context.database, paperId);
               context.background.ocr().enqueue(paperId);
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
