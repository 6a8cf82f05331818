// Research Card, evidence and AI analysis commands. The analysis keeps, for the life of the program, the
// idempotency key of each Research Card view session and the abort signal of each running analysis, so the
// interface can retry with the same key and cancel a run by its identifier.
#include <memory>
#include <optional>
#include <vector>

#include "app/cloud/abort_registry.h"
#include "app/cloud/cloud_config.h"
#include "app/research/analysis.h"
#include "app/research/card_merges.h"
#include "app/research/cards.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"

namespace quorvel::commands {
namespace {

using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

// Every command registered in this file passes this prefix as its last value, so failures from
// cards, evidence and analysis are reported alike.
constexpr const char* kFailurePrefix = "Research Card task failed: ";

// A required key whose value the operation itself judges, so a mistyped offset or page bound ("0", null,
// 1.5) gets the operation's own sentence rather than the bridge's type message.
ArgSpec judgedByOperation(const char* key) {
  // The third value makes the key required; the optional arguments below pass false there.
  // Handlers must pass such a value on as raw JSON with args.at(key). Going through text() or
  // integer() would judge it here, before the operation sees it.
  return ArgSpec{key, ArgType::Any, true, true};
}

// One instance is shared by the four handlers that start, cancel or forget analyses.
// request_card_analysis and analyze_page_range run on the cloud queue while cancel_card_analysis
// and close_card_analysis_session stay on the interactive one, so both members can be reached
// while a run is still in progress.
struct AnalysisState {
  // Keyed by sessionId: analyzePageRange is handed it on each run, and close_card_analysis_session
  // drops one entry.
  research::AnalysisSessions sessions;
  // Keyed by runId. Both analysis commands register here, so their identifiers share one space and
  // cancel_card_analysis need not know which command started the run.
  cloud::AbortRegistry runs;
};

}  // namespace

// The handlers run long after this function has returned. They capture references to the database
// and secret store that belong to the context, not to locals, so the context must outlive the
// table.
void registerResearchCommands(bridge::CommandTable& table, AppContext& context) {
  db::Database& database = context.database;
  SecretStore& secrets = context.secrets;
  // Captured by value in the handlers, so the state lives as long as any of them does. Capturing
  // it by reference would leave them with a dangling local.
  auto state = std::make_shared<AnalysisState>();

  table.add({"load_current_card",
             {ArgSpec{"paperId"}},
             [&database](const json& args) {
               const std::string paperId = text(args, "paperId");
               json card = research::toJson(research::loadCurrentCard(database, paperId));
               // Whether "Undo" may be offered: the last AI merge left the card and its evidence as they are.
               card["canUndoAnalysis"] = research::canUndoCardAnalysis(database, paperId);
               return CommandOutput::json(std::move(card));
             },
             kFailurePrefix});
  table.add({"ensure_current_card",
             {ArgSpec{"paperId"}},
             [&database](const json& args) {
               return CommandOutput::json(research::ensureCurrentCard(database, text(args, "paperId")));
             },
             kFailurePrefix});
  table.add({"save_card_field",
             {ArgSpec{"paperId"}, ArgSpec{"fieldKey"}, ArgSpec{"value"}},
             [&database](const json& args) {
               research::saveCardField(database, text(args, "paperId"), text(args, "fieldKey"),
                                       text(args, "value"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"list_paper_evidence",
             {ArgSpec{"paperId"}},
             [&database](const json& args) {
               return CommandOutput::json(research::listPaperEvidence(database, text(args, "paperId")));
             },
             kFailurePrefix});
  table.add({"list_page_evidence",
             {ArgSpec{"paperId"}, ArgSpec{"pageNumber", ArgType::Integer}},
             [&database](const json& args) {
               return CommandOutput::json(
                   research::listPageEvidence(database, text(args, "paperId"), integer(args, "pageNumber")));
             },
             kFailurePrefix});
  // The page number is checked as an integer before the handler runs, while the two offsets arrive
  // as sent: a startOffset of "0" reaches saveManualEvidence as a string, not as the number 0.
  table.add({"save_manual_evidence",
             {ArgSpec{"paperId"}, ArgSpec{"pageNumber", ArgType::Integer}, ArgSpec{"snippet"},
              judgedByOperation("startOffset"), judgedByOperation("endOffset")},
             [&database](const json& args) {
               return CommandOutput::json(research::saveManualEvidence(
                   database, text(args, "paperId"), integer(args, "pageNumber"), text(args, "snippet"),
                   args.at("startOffset"), args.at("endOffset")));
             },
             kFailurePrefix});
  table.add({"link_evidence_to_field",
             {ArgSpec{"paperId"}, ArgSpec{"evidenceId"}, ArgSpec{"fieldKey"}},
             [&database](const json& args) {
               research::linkEvidenceToField(database, text(args, "paperId"), text(args, "evidenceId"),
                                             text(args, "fieldKey"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"set_evidence_status",
             {ArgSpec{"paperId"}, ArgSpec{"evidenceId"}, ArgSpec{"status"}},
             [&database](const json& args) {
               research::setEvidenceStatus(database, text(args, "paperId"), text(args, "evidenceId"),
                                           text(args, "status"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});

  table.add({"read_analysis_pages",
             {ArgSpec{"paperId"}, judgedByOperation("firstPage"), judgedByOperation("lastPage")},
             [&database](const json& args) {
               // Started as an array so that a range yielding no pages answers [] and not null.
               json pages = json::array();
               for (const auto& page : research::readAnalysisPages(
                        database, text(args, "paperId"), args.at("firstPage"), args.at("lastPage"))) {
                 pages.push_back(research::toJson(page));
               }
               return CommandOutput::json(std::move(pages));
             },
             kFailurePrefix});
  // The request as the interface built it ({title, outputLanguage, inputLanguage?, pages}); the core adds the
  // stored token.
  table.add(
      {"request_card_analysis",
       {ArgSpec{"request", ArgType::Object}, ArgSpec{"idempotencyKey"},
        ArgSpec{"runId", ArgType::String, false}},
       [&secrets, state](const json& args) {
         const std::string runId = optionalText(args, "runId", "");
         // Stays null when the caller gave no runId; such a request runs normally but cannot be
         // cancelled by identifier.
         std::shared_ptr<cloud::AbortSignal> signal;
         // Declared outside the if below so that the registration lasts until the handler returns
         // or throws. Inside it, the registration would be destroyed before the request was even
         // sent.
         std::optional<cloud::RegisteredRun> run;
         if (!runId.empty()) signal = run.emplace(state->runs, runId).signal();
         const json& request = args.at("request");
         // The body is rebuilt from the known keys, so anything else in the request is not passed
         // on. A default applies only to an absent key: {} gives an empty title, "en", no pages
         // and "auto", whereas a title that is present but null throws.
         json body = research::cardAnalysisRequestBody(
             request.value("title", ""), request.value("outputLanguage", "en"),
             [&] {
               std::vector<research::AnalysisPage> pages;
               for (const json& page : request.value("pages", json::array())) {
                 // A page sent as {"text": "abc"} becomes page number 0 with that text; nothing
                 // here rejects the 0.
                 pages.push_back({page.value("pageNumber", std::int64_t{0}), page.value("text", ""), {}});
               }
               return pages;
             }(),
             request.value("inputLanguage", "auto"));
         // The configuration is looked up on each call, not captured at registration. The
         // idempotency key comes from the caller here, unlike analyze_page_range, which relies on
         // the remembered sessions.
         return CommandOutput::json(research::requestCardAnalysis(cloud::activeCloudConfig(), secrets, body,
                                                                  text(args, "idempotencyKey"), signal));
       },
       kFailurePrefix});
  // The handler of request_card_analysis is given no database, so its response changes a card only
  // once it is passed in here.
  table.add({"merge_card_analysis",
             {ArgSpec{"paperId"}, ArgSpec{"response", ArgType::Object}},
             [&database](const json& args) {
               research::mergeCardAnalysis(database, text(args, "paperId"), args.at("response"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"undo_card_analysis",
             {ArgSpec{"paperId"}},
             [&database](const json& args) {
               research::undoCardAnalysis(database, text(args, "paperId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  // sessionId names the Research Card view that started the run (its idempotency memory); runId names this
  // run for cancel_card_analysis.
  table.add({"analyze_page_range",
             {ArgSpec{"sessionId"}, ArgSpec{"runId"}, ArgSpec{"paperId"}, ArgSpec{"title"},
              judgedByOperation("firstPage"), judgedByOperation("lastPage"), ArgSpec{"outputLanguage"},
              ArgSpec{"inputLanguage", ArgType::String, false}},
             [&database, &secrets, state](const json& args) {
               // Registered before anything else, so the run can be cancelled for the whole of the
               // analysis. The registration ends with this scope, also when the analysis throws.
               cloud::RegisteredRun registered(state->runs, text(args, "runId"));
               research::AnalysisRun run;
               run.sessionId = text(args, "sessionId");
               run.paperId = text(args, "paperId");
               run.title = text(args, "title");
               // Both bounds are copied as raw JSON, leaving their checking to analyzePageRange.
               run.firstPage = args.at("firstPage");
               run.lastPage = args.at("lastPage");
               run.outputLanguage = text(args, "outputLanguage");
               // When the key is absent the member keeps the default that AnalysisRun gives it.
               if (args.contains("inputLanguage")) run.inputLanguage = text(args, "inputLanguage");
               run.signal = registered.signal();
               return CommandOutput::json(research::toJson(research::analyzePageRange(
                   database, secrets, cloud::activeCloudConfig(), state->sessions, run)));
             },
             kFailurePrefix});
  // Stays on the interactive queue, so it does not wait behind the cloud run it is meant to stop.
  table.add(
      {"cancel_card_analysis",
       {ArgSpec{"runId"}},
       [state](const json& args) { return CommandOutput::json(state->runs.cancel(text(args, "runId"))); },
       kFailurePrefix});
  // The Research Card view closed: its remembered request signature and key go with it.
  table.add({"close_card_analysis_session",
             {ArgSpec{"sessionId"}},
             [state](const json& args) {
               // Only the session memory goes; a run started from this view is not cancelled here
               // and keeps its entry in runs.
               state->sessions.forget(text(args, "sessionId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
}

}  // namespace quorvel::commands
