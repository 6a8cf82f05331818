// The Library's commands: one per operation of app/library, named as the operation in snake case.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | import_pdf_files          | paths                                       | ImportSummary           |
// | import_pdf_directories    | paths                                       | ImportSummary           |
// | import_pdf_entries        | paths                                       | ImportSummary           |
// | cancel_import             | importId? (every running import)            | boolean: one was running|
// | cancel_ocr                | paperId? (every queued or running paper)    | boolean: one was queued |
// | retry_ocr                 | paperId                                     | null                    |
// | retry_extraction          | paperId ('failed' or 'partial' paper)       | null                    |
// | count_library_rows        | table                                       | integer                 |
// | load_library_overview     |                                             | LibraryOverview         |
// | list_library_papers       | limit? (8), offset? (0)                     | LibraryPaper[]          |
// | search_full_text          | query, limit? (40), view?                   | SearchHit[]             |
// | load_reader_paper         | paperId                                     | ReaderPaper             |
// | read_page_text            | paperId, pageNumber                         | string                  |
// | store_captured_page_text  | paperId, pageNumber, text                   | null                    |
// | mark_paper_opened         | paperId                                     | null                    |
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
// | remove_paper              | paperId, deleteFile                         | {fileDeleted, fileError}|
// | add_watched_folder        | path                                        | path (canonical)        |
// | remove_watched_folder     | path                                        | boolean: it was watched |
// | list_watched_folders      |                                             | WatchedFolder[]         |
// | load_paper_metadata       | paperId                                     | PaperMetadata           |
// | extract_paper_metadata    | paperId                                     | PaperMetadata           |
// | update_paper_metadata     | paperId, fields {title?, authors?, year?,   | PaperMetadata           |
// |                           |   venue?, doi?, abstract?}                  |                         |
// | export_citations          | paperIds, format (bibtex, ris, csl-json),   | string (the export)     |
// |                           |   path? (also saved there: .bib/.ris/.json) |                         |
//
// A paper's metadata is read from its PDF at import; papers imported before that are read in the
// background after start, each reported by "metadata-progress" {paperId, done, remaining}. Fields edited
// with update_paper_metadata are never overwritten by a later reading.
//
// search_full_text runs on the search connections; a search naming a `view` makes the older searches of
// that view still running fail with SupersededError ("A newer search replaced this one.").
//
// While an import runs, the event "import-progress" carries importId, filesInspected, filesTotal,
// filesProcessed, currentFile, papersWritten and pagesIndexed; cancel_import takes that importId. A cancelled
// import answers with its summary so far and "cancelled": true. Papers whose extraction an earlier run left
// unfinished are extracted again in the background, each reported by "extraction-progress".
//
// Scanned papers (ocr_status 'required') are recognised in the background after each import and at start,
// page by page on the files queue; "ocr-progress" carries paperId, page, pagesDone, pagesTotal and
// ocrStatus ('running', then 'complete' or 'failed', with error). cancel_ocr makes a paper 'failed' with
// "Text recognition was cancelled."; retry_ocr queues a failed one again.
//
// A watched folder (app/library/watched_folders.h) is walked as soon as it is added: the PDFs it holds are
// imported in the background, reported like any import ("import-progress") and by "watch-import" with the
// summary; later arrivals follow once they stopped changing. Moved files are relinked by fingerprint and
// deleted ones marked missing at once ("watch-file", "library-changed").
//
// retry_extraction makes a 'failed' or 'partial' paper 'pending' and extracts it again in the background
// (reported by "extraction-progress"); a relink or a re-import of a failed paper does the same. The file
// row's extraction_error (extractionError in the list) keeps the reason of the last failure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/library/citations.h"
#include "app/library/file_upkeep.h"
#include "app/library/import_pipeline.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "app/library/paper_metadata.h"
#include "app/library/paper_ocr.h"
#include "app/library/watched_folders.h"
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
constexpr const char* kLibraryFailurePrefix = "Library task failed: ";

template <typename Record>
json jsonList(const std::vector<Record>& records) {
  json list = json::array();
  for (const auto& record : records) list.push_back(library::toJson(record));
  return list;
}

ArgSpec required(const char* key, ArgType type = ArgType::String) {
  return ArgSpec{key, type};
}
ArgSpec optional(const char* key, ArgType type) {
  return ArgSpec{key, type, false};
}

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

void addOcrCommands(bridge::CommandTable& table, AppContext& context) {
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
  table.add({"search_full_text",
             {required("query"), optional("limit", ArgType::Integer), optional("view", ArgType::String)},
             [&db](const json& args) {
               const auto limit = integerOr(args, "limit", library::kDefaultSearchLimit);
               db::SearchExecutor searches(db, optionalText(args, "view", ""));
               return CommandOutput::json(
                   jsonList(library::searchFullText(searches, text(args, "query"), limit)));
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
             {required("paperId"), required("deleteFile", ArgType::Boolean)},
             [&db](const json& args) {
               return CommandOutput::json(library::toJson(
                   library::removePaper(db, text(args, "paperId"), args.at("deleteFile").get<bool>())));
             },
             kLibraryFailurePrefix});
}

void addWatchCommands(bridge::CommandTable& table, AppContext& context) {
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

void addMetadataCommands(bridge::CommandTable& table, AppContext& context) {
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
         const std::string exported = library::formatCitations(library::loadCitationRecords(db, ids), format);
         if (args.contains("path") && args.at("path").is_string()) {
           library::saveCitationFile(db, text(args, "path"), exported, format);
         }
         return CommandOutput::json(exported);
       },
       kLibraryFailurePrefix});
}

}  // namespace

void registerLibraryCommands(bridge::CommandTable& table, AppContext& context) {
  addImportCommand(table, context, "import_pdf_files", &library::importPdfFiles);
  addImportCommand(table, context, "import_pdf_directories", &library::importPdfDirectories);
  addImportCommand(table, context, "import_pdf_entries", &library::importPdfEntries);
  addCancelImportCommand(table, context);
  addOcrCommands(table, context);
  addQueryCommands(table, context.database);
  addOrganisationCommands(table, context.database);
  addFileUpkeepCommands(table, context);
  addMetadataCommands(table, context);
  addWatchCommands(table, context);
}

}  // namespace quorvel::commands
