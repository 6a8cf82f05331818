// The native commands over the PDF and file services: inspect_pdf_files, inspect_pdf_directories,
// inspect_pdf_entries, inspect_file_states, extract_pdf_pages, read_pdf_bytes and delete_local_pdf, each one
// job on the file queue, the services throwing BareError with their own message; and read_page_texts, the
// stored text of a run of a paper's pages (the reader's find in the paper), a short database read.
//
// read_pdf_bytes and delete_local_pdf act only on files of the Library: the path must be one recorded in
// paper_files, besides still having the expected digest. Without that, any caller that learnt a file's
// digest (inspect_pdf_directories gives it for any folder) could read or delete files never imported.
#include "commands/register_commands.h"
#include "common/errors.h"
#include "pdf/extraction.h"
#include "pdf/file_access.h"
#include "pdf/inspection.h"

namespace quorvel::commands {
namespace {

using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;

std::vector<std::string> pathsOf(const nlohmann::json& args) {
  return args.at("paths").get<std::vector<std::string>>();
}
std::string pathOf(const nlohmann::json& args) {
  return args.at("path").get<std::string>();
}
std::string expectedOf(const nlohmann::json& args) {
  return args.at("expectedSha256").get<std::string>();
}

// The reader asks for pages in chunks, so one call stays a short read whatever the paper's length.
constexpr std::int64_t kMaxPageTextRun = 500;
constexpr const char* kPageTextsSql =
    "SELECT page_number, text_content FROM paper_pages WHERE paper_id = $1 AND page_number BETWEEN $2 AND $3 "
    "ORDER BY page_number";

constexpr const char* kRecordedPathSql = "SELECT 1 AS recorded FROM paper_files WHERE path = $1 LIMIT 1";

// Refuses a path the Library does not record, exactly as given (recorded paths are canonical already).
void requireLibraryFile(db::Database& database, const std::string& path, const char* refusal) {
  if (database.select(kRecordedPathSql, {path}).empty()) throw BareError(refusal);
}

const std::vector<ArgSpec> kPageRunArgs{ArgSpec{"paperId", ArgType::String},
                                        ArgSpec{"firstPage", ArgType::Integer},
                                        ArgSpec{"lastPage", ArgType::Integer}};

// Pages without stored text (not extracted, or a protected paper whose text may not be kept) are absent.
nlohmann::json readPageTexts(db::Database& database, const nlohmann::json& args) {
  const auto first = args.at("firstPage").get<std::int64_t>();
  const auto last = args.at("lastPage").get<std::int64_t>();
  if (first < 1 || last < first) throw BareError("Choose a page range that starts at page 1 or later.");
  if (last - first + 1 > kMaxPageTextRun) throw BareError("Read at most 500 pages of text at a time.");
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& row :
       database.select(kPageTextsSql, {args.at("paperId").get<std::string>(), first, last})) {
    pages.push_back({{"pageNumber", row.at("page_number")}, {"text", row.at("text_content")}});
  }
  return pages;
}

const std::vector<ArgSpec> kPathsArgs{ArgSpec{"paths", ArgType::StringArray}};
// Decoded in this order, so a call missing both reports `path` first.
const std::vector<ArgSpec> kVerifiedFileArgs{ArgSpec{"path", ArgType::String},
                                             ArgSpec{"expectedSha256", ArgType::String}};

}  // namespace

void registerPdfCommands(bridge::CommandTable& table, AppContext& context) {
  // Inspection and extraction end early when the program shuts down.
  const CancelFlag* shutdown = &context.background.shutdownFlag();
  db::Database& database = context.database;
  table.add({"inspect_pdf_files", kPathsArgs,
             [shutdown](const nlohmann::json& args) {
               return CommandOutput::json(pdf::toJson(pdf::inspectPdfFiles(pathsOf(args), shutdown)));
             },
             "PDF inspection task failed: "});
  table.add({"inspect_pdf_directories", kPathsArgs,
             [shutdown](const nlohmann::json& args) {
               return CommandOutput::json(pdf::toJson(pdf::inspectPdfDirectories(pathsOf(args), shutdown)));
             },
             "PDF folder scan failed: "});
  table.add({"inspect_pdf_entries", kPathsArgs,
             [shutdown](const nlohmann::json& args) {
               return CommandOutput::json(pdf::toJson(pdf::inspectPdfEntries(pathsOf(args), shutdown)));
             },
             "PDF drop inspection failed: "});
  table.add({"inspect_file_states", kPathsArgs,
             [](const nlohmann::json& args) {
               return CommandOutput::json(pdf::toJson(pdf::inspectFileStates(pathsOf(args))));
             },
             "File state inspection failed: "});
  table.add({"extract_pdf_pages", kVerifiedFileArgs,
             [shutdown](const nlohmann::json& args) {
               pdf::ExtractionOptions options;
               options.cancel = shutdown;
               return CommandOutput::json(
                   pdf::extractPdfPages(pathOf(args), expectedOf(args), options).toJson());
             },
             "PDF extraction task failed: "});
  table.add({"read_pdf_bytes", kVerifiedFileArgs,
             [&database](const nlohmann::json& args) {
               requireLibraryFile(database, pathOf(args),
                                  "Only PDFs in the Library can be opened. Import the file first.");
               return CommandOutput::bytes(pdf::readPdfBytes(pathOf(args), expectedOf(args)));
             },
             "PDF read task failed: "});
  table.add({"delete_local_pdf", kVerifiedFileArgs,
             [&database](const nlohmann::json& args) {
               requireLibraryFile(database, pathOf(args),
                                  "Only PDFs in the Library can be deleted. The file was not deleted.");
               pdf::deleteLocalPdf(pathOf(args), expectedOf(args));
               return CommandOutput::json(nullptr);
             },
             "PDF deletion task failed: "});
  table.add(
      {"read_page_texts", kPageRunArgs,
       [&database](const nlohmann::json& args) { return CommandOutput::json(readPageTexts(database, args)); },
       "Page text could not be read: "});
}

}  // namespace quorvel::commands
