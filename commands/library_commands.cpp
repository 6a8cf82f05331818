// The Library's commands: one per operation of app/library, named as the operation in snake case.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | import_pdf_files          | paths                                       | ImportSummary           |
// | import_pdf_directories    | paths                                       | ImportSummary           |
// | import_pdf_entries        | paths                                       | ImportSummary           |
// | cancel_import             | importId? (every running import)            | boolean: one was running|
// | retry_extraction          | paperId ('failed' or 'partial' paper)       | null                    |
// | count_library_rows        | table                                       | integer                 |
// | load_library_overview     |                                             | LibraryOverview         |
// | list_library_papers       | limit? (8), offset? (0)                     | LibraryPaper[]          |
// | load_reader_paper         | paperId                                     | ReaderPaper             |
// | read_page_text            | paperId, pageNumber                         | string                  |
// | store_captured_page_text  | paperId, pageNumber, text                   | null                    |
// | mark_paper_opened         | paperId                                     | null                    |
// | consent_to_paper_text     | paperId (its PDF needs a password)          | consent time            |
// | revoke_paper_text_consent | paperId (its PDF needs a password)          | {deletedPages}          |
// | create_collection         | name, kind? ("collection")                  | collection id           |
// | list_collections          |                                             | CollectionSummary[]     |
// | rename_collection         | collectionId, name                          | null                    |
// | delete_collection         | collectionId                                | null                    |
// | move_collection           | collectionId, folderId? (none: top level)   | null                    |
// | set_collection_membership | paperId, collectionId, member               | null                    |
// | toggle_favorite           | paperId                                     | null                    |
// | set_reading_status        | paperId, status                             | null                    |
// | add_paper_tag             | paperId, tagName                            | null                    |
// | remove_paper_tag          | paperId, tagId                              | null                    |
// | list_paper_notes          | paperId                                     | PaperNote[]             |
// | add_paper_note            | paperId, content                            | null                    |
// | delete_paper_note         | noteId                                      | null                    |
// | verify_file_states        |                                             | null                    |
// | relink_paper_file         | paperId, path                               | null                    |
// | remove_paper              | paperId, deleteFile, permanentWhereNoTrash? | PaperRemoval            |
// | bulk_update_papers        | paperIds, action, value                     | BulkChange              |
// | remove_papers             | paperIds, deleteFiles,                      | PapersRemoval           |
// |                           | permanentWhereNoTrash? (false)              |                         |
// | check_trash_support       | paperIds                                    | [{paperId, canTrash}]   |
// | undo_library_change       | undoToken                                   | UndoneChange            |
// | list_tag_counts           |                                             | TagCount[]              |
// | list_saved_searches       |                                             | SavedSearch[]           |
// | create_saved_search       | name, query, filters                        | saved search id         |
// | rename_saved_search       | savedSearchId, name                         | null                    |
// | delete_saved_search       | savedSearchId                               | null                    |
// While an import runs, the event "import-progress" carries importId, filesInspected, filesTotal,
// filesProcessed, currentFile, papersWritten and pagesIndexed; cancel_import takes that importId. A cancelled
// import answers with its summary so far and "cancelled": true. Papers whose extraction an earlier run left
// unfinished are extracted again in the background, each reported by "extraction-progress".
//
// retry_extraction makes a 'failed' or 'partial' paper 'pending' and extracts it again in the background
// (reported by "extraction-progress"); a relink or a re-import of a failed paper does the same. The file
// row's extraction_error (extractionError in the list) keeps the reason of the last failure.
//
// Deleting a PDF moves it to the desktop's Trash; check_trash_support tells beforehand whether a paper's file
// system has one, and only with permanentWhereNoTrash is a file without one deleted for good. Every bulk
// change and removal answers with an undoToken that undo_library_change takes back (removed papers with
// their pages, notes, tags, links and cards, and their files from the Trash). action is one of
// add_to_collection (value: collection id), remove_from_collection, add_tag (value: tag name),
// set_reading_status (value: status) and set_favorite (value: "true" or "false").
//
// A PDF that needs a password has no text stored: store_captured_page_text refuses its pages and
// read_page_text answers "" until consent_to_paper_text records the researcher's wish to index it on this
// computer; revoke_paper_text_consent deletes its pages and index rows again (and declines text an earlier
// version stored without asking).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/library/file_upkeep.h"
#include "app/library/import_pipeline.h"
#include "app/library/library_changes.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "app/library/saved_searches.h"
#include "app/library/text_consent.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"
#include "common/json_numbers.h"

namespace quorvel::commands {
namespace {

using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

constexpr const char* kImportFailurePrefix = "PDF import task failed: ";

using ImportOperation = library::ImportSummary (*)(db::Database&, const std::vector<std::string>&,
                                                   const library::ImportOptions&);

void addImportCommand(bridge::CommandTable& table, AppContext& context, const char* name,
                      ImportOperation operation) {
  table.add({name,
             {required("paths", ArgType::StringArray)},
             [&context, operation](const json& args) {
               const auto running = context.background.startImport();
               library::ImportOptions options;
               options.importId = running->id();
               options.cancel = &running->flag();
               options.progress = [&context](const library::ImportProgress& progress) {
                 context.events.emit("import-progress", library::toJson(progress));
               };
               options.resumeExtraction = [&context](const std::string& paperId) {
                 context.background.resumeExtraction(paperId);
               };
               options.retryOverTime = [&context](const std::string& paperId) {
                 context.background.retryOverTimeLater(paperId);
               };
               const auto paths = args.at("paths").get<std::vector<std::string>>();
               const library::ImportSummary summary = operation(context.database, paths, options);
               context.background.queueAwaitingOcr();
               return CommandOutput::json(library::toJson(summary));
             },
             kImportFailurePrefix});
}

void addCancelImportCommand(bridge::CommandTable& table, AppContext& context) {
  table.add({"cancel_import",
             {optional("importId", ArgType::String)},
             [&context](const json& args) {
               std::optional<std::string> id;
               if (args.contains("importId") && args.at("importId").is_string()) id = text(args, "importId");
               return CommandOutput::json(context.background.cancelImports(id));
             },
             kImportFailurePrefix});
}

void addExtractionCommands(bridge::CommandTable& table, AppContext& context) {
  table.add({"retry_extraction",
             {required("paperId")},
             [&context](const json& args) {
               const std::string paperId = text(args, "paperId");
               if (!library::requeueExtraction(context.database, paperId)) {
                 throw AppError("Only a paper whose text extraction failed or is incomplete can be retried.");
               }
               context.background.resumeExtraction(paperId);
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
}

void addQueryCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"count_library_rows",
             {required("table")},
             [&db](const json& args) {
               return CommandOutput::json(library::countLibraryRows(db, text(args, "table")));
             },
             kLibraryFailurePrefix});
  table.add(
      {"load_library_overview",
       {},
       [&db](const json&) { return CommandOutput::json(library::toJson(library::loadLibraryOverview(db))); },
       kLibraryFailurePrefix});
  table.add({"list_library_papers",
             {optional("limit", ArgType::Integer), optional("offset", ArgType::Integer)},
             [&db](const json& args) {
               const auto limit = integerOr(args, "limit", library::kDefaultListLimit);
               const auto offset = integerOr(args, "offset", 0);
               return CommandOutput::json(jsonList(library::listLibraryPapers(db, limit, offset)));
             },
             kLibraryFailurePrefix});
  table.add({"load_reader_paper",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(
                   library::toJson(library::loadReaderPaper(db, text(args, "paperId"))));
             },
             kLibraryFailurePrefix});
  table.add({"read_page_text",
             {required("paperId"), required("pageNumber", ArgType::Integer)},
             [&db](const json& args) {
               const auto page = integerOr(args, "pageNumber", 0);
               return CommandOutput::json(library::readPageText(db, text(args, "paperId"), page));
             },
             kLibraryFailurePrefix});
  table.add({"store_captured_page_text",
             {required("paperId"), ArgSpec{"pageNumber", ArgType::Number, true, true}, required("text")},
             [&db](const json& args) {
               library::storeCapturedPageText(db, text(args, "paperId"), wholeNumber(args.at("pageNumber")),
                                              text(args, "text"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"mark_paper_opened",
             {required("paperId")},
             [&db](const json& args) {
               library::markPaperOpened(db, text(args, "paperId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"consent_to_paper_text",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(library::consentToPaperText(db, text(args, "paperId")));
             },
             kLibraryFailurePrefix});
  table.add({"revoke_paper_text_consent",
             {required("paperId")},
             [&db](const json& args) {
               const std::int64_t deleted = library::revokePaperTextConsent(db, text(args, "paperId"));
               return CommandOutput::json({{"deletedPages", deleted}});
             },
             kLibraryFailurePrefix});
}

void addOrganisationCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"create_collection",
             {required("name"), optional("kind", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(library::createCollection(
                   db, text(args, "name"), optionalText(args, "kind", "collection")));
             },
             kLibraryFailurePrefix});
  table.add({"rename_collection",
             {required("collectionId"), required("name")},
             [&db](const json& args) {
               library::renameCollection(db, text(args, "collectionId"), text(args, "name"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"delete_collection",
             {required("collectionId")},
             [&db](const json& args) {
               library::deleteCollection(db, text(args, "collectionId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"move_collection",
             {required("collectionId"), optional("folderId", ArgType::String)},
             [&db](const json& args) {
               library::moveCollection(db, text(args, "collectionId"), optionalText(args, "folderId", ""));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"list_collections",
             {},
             [&db](const json&) { return CommandOutput::json(jsonList(library::listCollections(db))); },
             kLibraryFailurePrefix});
  table.add({"set_collection_membership",
             {required("paperId"), required("collectionId"), required("member", ArgType::Boolean)},
             [&db](const json& args) {
               library::setCollectionMembership(db, text(args, "paperId"), text(args, "collectionId"),
                                                args.at("member").get<bool>());
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"toggle_favorite",
             {required("paperId")},
             [&db](const json& args) {
               library::toggleFavorite(db, text(args, "paperId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"set_reading_status",
             {required("paperId"), required("status")},
             [&db](const json& args) {
               library::setReadingStatus(db, text(args, "paperId"), text(args, "status"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"add_paper_tag",
             {required("paperId"), required("tagName")},
             [&db](const json& args) {
               library::addPaperTag(db, text(args, "paperId"), text(args, "tagName"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"remove_paper_tag",
             {required("paperId"), required("tagId")},
             [&db](const json& args) {
               library::removePaperTag(db, text(args, "paperId"), text(args, "tagId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"list_paper_notes",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(jsonList(library::listPaperNotes(db, text(args, "paperId"))));
             },
             kLibraryFailurePrefix});
  table.add({"add_paper_note",
             {required("paperId"), required("content")},
             [&db](const json& args) {
               library::addPaperNote(db, text(args, "paperId"), text(args, "content"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"delete_paper_note",
             {required("noteId")},
             [&db](const json& args) {
               library::deletePaperNote(db, text(args, "noteId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
}

void addFileUpkeepCommands(bridge::CommandTable& table, AppContext& context) {
  db::Database& db = context.database;
  table.add({"verify_file_states",
             {},
             [&db](const json&) {
               library::verifyFileStates(db);
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"relink_paper_file",
             {required("paperId"), required("path")},
             [&context](const json& args) {
               const std::string paperId = text(args, "paperId");
               if (library::relinkPaperFile(context.database, paperId, text(args, "path"))) {
                 context.background.resumeExtraction(paperId);
               }
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"remove_paper",
             {required("paperId"), required("deleteFile", ArgType::Boolean),
              optional("permanentWhereNoTrash", ArgType::Boolean)},
             [&db](const json& args) {
               return CommandOutput::json(library::toJson(
                   library::removePaper(db, text(args, "paperId"), args.at("deleteFile").get<bool>(),
                                        args.value("permanentWhereNoTrash", false))));
             },
             kLibraryFailurePrefix});
}

void addBulkCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"bulk_update_papers",
             {required("paperIds", ArgType::StringArray), required("action"), required("value")},
             [&db](const json& args) {
               const auto action = library::bulkActionFrom(text(args, "action"), text(args, "value"));
               return CommandOutput::json(library::toJson(
                   library::changePapers(db, args.at("paperIds").get<std::vector<std::string>>(), action)));
             },
             kLibraryFailurePrefix});
  table.add({"remove_papers",
             {required("paperIds", ArgType::StringArray), required("deleteFiles", ArgType::Boolean),
              optional("permanentWhereNoTrash", ArgType::Boolean)},
             [&db](const json& args) {
               const bool deleteFiles = args.at("deleteFiles").get<bool>();
               const auto files = !deleteFiles ? library::FileDisposal::Keep
                                  : args.value("permanentWhereNoTrash", false)
                                      ? library::FileDisposal::TrashOrDelete
                                      : library::FileDisposal::Trash;
               return CommandOutput::json(library::toJson(
                   library::removePapers(db, args.at("paperIds").get<std::vector<std::string>>(), files)));
             },
             kLibraryFailurePrefix});
  table.add({"check_trash_support",
             {required("paperIds", ArgType::StringArray)},
             [&db](const json& args) {
               json answer = json::array();
               for (const auto& [paperId, canTrash] :
                    library::trashSupport(db, args.at("paperIds").get<std::vector<std::string>>())) {
                 answer.push_back({{"paperId", paperId}, {"canTrash", canTrash}});
               }
               return CommandOutput::json(answer);
             },
             kLibraryFailurePrefix});
  table.add({"undo_library_change",
             {required("undoToken")},
             [&db](const json& args) {
               return CommandOutput::json(
                   library::toJson(library::undoLibraryChange(db, text(args, "undoToken"))));
             },
             kLibraryFailurePrefix});
}

void addSavedSearchCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"list_tag_counts",
             {},
             [&db](const json&) { return CommandOutput::json(jsonList(library::listTagCounts(db))); },
             kLibraryFailurePrefix});
  table.add({"list_saved_searches",
             {},
             [&db](const json&) {
               db::SearchExecutor searches(db, "");
               return CommandOutput::json(jsonList(library::listSavedSearches(db, searches)));
             },
             kLibraryFailurePrefix});
  table.add({"create_saved_search",
             {required("name"), required("query"), required("filters", ArgType::Object)},
             [&db](const json& args) {
               return CommandOutput::json(
                   library::createSavedSearch(db, text(args, "name"), text(args, "query"),
                                              library::searchFiltersFrom(args.at("filters"))));
             },
             kLibraryFailurePrefix});
  table.add({"rename_saved_search",
             {required("savedSearchId"), required("name")},
             [&db](const json& args) {
               library::renameSavedSearch(db, text(args, "savedSearchId"), text(args, "name"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"delete_saved_search",
             {required("savedSearchId")},
             [&db](const json& args) {
               library::deleteSavedSearch(db, text(args, "savedSearchId"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
}

}  // namespace

void registerLibraryCommands(bridge::CommandTable& table, AppContext& context) {
  addImportCommand(table, context, "import_pdf_files", &library::importPdfFiles);
  addImportCommand(table, context, "import_pdf_directories", &library::importPdfDirectories);
  addImportCommand(table, context, "import_pdf_entries", &library::importPdfEntries);
  addCancelImportCommand(table, context);
  addExtractionCommands(table, context);
  addQueryCommands(table, context.database);
  addOrganisationCommands(table, context.database);
  addFileUpkeepCommands(table, context);
  addBulkCommands(table, context.database);
  addSavedSearchCommands(table, context.database);
}

}  // namespace quorvel::commands
