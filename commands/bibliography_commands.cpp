// Citations for writers: styles and locales for the interface's formatter, citation keys, formatted
// bibliographies and bibliography files kept current, over app/bibliography and app/metadata.
//
// | command                        | arguments                                | result               |
// |--------------------------------|------------------------------------------|----------------------|
// | read_citation_style            | name ("apa": a file name without .csl)   | {name, xml, shipped} |
// | read_citation_locale           | name ("en-US", "zh-CN", "zh-TW", ...)    | {name, xml, shipped} |
// | list_citation_styles           |                                          | [name], shipped ones |
// | read_citation_settings         |                                          | {style, locale|null} |
// | assign_citation_keys           | paperIds                                 | [key], as given      |
// | read_citation_key              | paperId                                  | {key|null, proposed} |
// | set_citation_key               | paperId, key                             | null                 |
// | save_bibliography              | path (.html, .rtf, .txt), text           | null                 |
// | bind_collection_bibliography   | collectionId (null: the Library), path,  | BibliographyBinding  |
// |                                |   format (bibtex, csl-json)              |                      |
// | unbind_collection_bibliography | collectionId (null: the Library)         | boolean: one was     |
// | list_bibliography_bindings     |                                          | [BibliographyBinding]|
//
// A bound file is kept current by the BibliographyKeeper that BackgroundWork runs.

#include "app/bibliography/bound_bibliographies.h"
#include "app/bibliography/citation_styles.h"
#include "app/metadata/citations.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"

namespace quorvel::commands {
using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

namespace {

// Styles and locales share this one shape, so the interface reads both answers with the same code;
// a key renamed here changes read_citation_style and read_citation_locale together.
json styleJson(const bibliography::CitationStyleText& style) {
  return {{"name", style.name}, {"xml", style.xml}, {"shipped", style.shipped}};
}

// Turns the optional argument into the scope that binding and unbinding work on: a string names a
// collection, while a missing key, an explicit null or a value of another type gives nullopt, the
// whole Library. So {"collectionId": "c1"} gives "c1", and {} gives nullopt. An empty string is
// still a string and is passed on as an id, not as the Library.
std::optional<std::string> collectionOf(const json& args) {
  const auto found = args.find("collectionId");
  // The type is tested as well as the presence because get<std::string>() throws on a JSON null,
  // which callers may send to mean the Library.
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Handlers run long after this function has returned, so they may capture only what outlives the
// table.
void registerBibliographyCommands(bridge::CommandTable& table, AppContext& context) {
  // Capturing this local by reference is sound: db is itself a reference, so the handlers refer to
  // the context's database, which must live as long as the table does.
  db::Database& db = context.database;
  table.add({"read_citation_style",
             {required("name")},
             [](const json& args) {
               return CommandOutput::json(styleJson(bibliography::readCitationStyle(text(args, "name"))));
             },
             kLibraryFailurePrefix});
  table.add({"read_citation_locale",
             {required("name")},
             [](const json& args) {
               return CommandOutput::json(styleJson(bibliography::readCitationLocale(text(args, "name"))));
             },
             kLibraryFailurePrefix});
  table.add({"list_citation_styles",
             {},
             [](const json&) { return CommandOutput::json(bibliography::shippedStyleNames()); },
             kLibraryFailurePrefix});
  table.add({"assign_citation_keys",
             {required("paperIds", ArgType::StringArray)},
             [&db](const json& args) {
               const auto ids = args.at("paperIds").get<std::vector<std::string>>();
               std::vector<library::CitationRecord> records = library::loadCitationRecords(db, ids);
               // Works on the loaded records in place, so it has to run before the loop below
               // reads each record's key.
               library::assignCitationKeys(db, records);
               // Starts as an explicit array so that an empty paperIds answers [], where a default
               // json would answer null.
               json keys = json::array();
               for (const library::CitationRecord& record : records) keys.push_back(record.key);
               return CommandOutput::json(keys);
             },
             kLibraryFailurePrefix});
  table.add({"read_citation_key",
             {required("paperId")},
             [&db](const json& args) {
               const library::CitationKeyState state = library::citationKeyOf(db, text(args, "paperId"));
               // An empty key means that none is set and becomes null, so the interface need not
               // treat "" as a key. Both branches are wrapped in json because the conditional
               // needs one common type.
               return CommandOutput::json({{"key", state.key.empty() ? json(nullptr) : json(state.key)},
                                           {"proposed", state.proposed}});
             },
             kLibraryFailurePrefix});
  table.add({"set_citation_key",
             {required("paperId"), required("key")},
             [&db](const json& args) {
               // This handler adds no check of its own on the key; any rule about its form or
               // about duplicates has to be kept by setCitationKey.
               library::setCitationKey(db, text(args, "paperId"), text(args, "key"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
  table.add({"bind_collection_bibliography",
             {optional("collectionId", ArgType::String), required("path"), required("format")},
             [&db](const json& args) {
               // The format is handed on as plain text, and nothing here signals the running
               // BibliographyKeeper: the binding reaches it only through what
               // bindCollectionBibliography does with the database.
               return CommandOutput::json(bibliography::toJson(bibliography::bindCollectionBibliography(
                   db, collectionOf(args), text(args, "path"), text(args, "format"))));
             },
             kLibraryFailurePrefix});
  table.add({"unbind_collection_bibliography",
             {optional("collectionId", ArgType::String)},
             [&db](const json& args) {
               // Reads the scope through the same helper as binding, so the two calls agree on
               // what a left-out collectionId means: the Library's own binding, not every binding.
               return CommandOutput::json(bibliography::unbindCollectionBibliography(db, collectionOf(args)));
             },
             kLibraryFailurePrefix});
  table.add({"list_bibliography_bindings",
             {},
             [&db](const json&) {
               return CommandOutput::json(jsonList(bibliography::listBibliographyBindings(db)));
             },
             kLibraryFailurePrefix});
  table.add({"read_citation_settings",
             {},
             [&db](const json&) { return CommandOutput::json(bibliography::readCitationSettings(db)); },
             kLibraryFailurePrefix});
  table.add({"save_bibliography",
             {required("path"), required("text")},
             [&db](const json& args) {
               // Only the path and the finished text are passed, with no format argument, so the
               // kind of file has to follow from the path.
               bibliography::saveFormattedBibliography(db, text(args, "path"), text(args, "text"));
               return CommandOutput::json(nullptr);
             },
             kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
