// The full-text search's command, over app/search.
//
// | command                   | arguments                                   | result                  |
// |---------------------------|---------------------------------------------|-------------------------|
// | search_full_text          | query, limit? (40), view?                   | SearchHit[]             |
// | search_library_papers     | query, limit? (12), offset? (0), view?      | PaperSearch             |
// | search_paper_pages        | query, paperId, offset? (0), limit? (20),   | {hits: SearchHit[],     |
// |                           | view?                                       |  total}                 |
//
// They run on the search connections; a search naming a `view` makes the older searches of that view still
// running fail with SupersededError ("A newer search replaced this one."). PaperSearch is {papers,
// paperCount, pageCount, morePapers, newestOnly}: each paper {paperId, bestRank (null when found by its
// details or a tag alone), pageHits (its best three pages), morePages, paper (its LibraryPaper row)}, each
// count {count, exact} (not exact: more than count).

#include <map>
#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/papers.h"
#include "app/search/search.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
using bridge::ArgSpec;
using bridge::ArgType;
using bridge::CommandOutput;
using library::toJson;
using nlohmann::json;

void registerSearchCommands(bridge::CommandTable& table, AppContext& context) {
  db::Database& db = context.database;
  table.add({"search_full_text",
             {required("query"), optional("limit", ArgType::Integer), optional("view", ArgType::String)},
             [&db](const json& args) {
               const auto limit = integerOr(args, "limit", library::kDefaultSearchLimit);
               db::SearchExecutor searches(db, optionalText(args, "view", ""));
               return CommandOutput::json(
                   jsonList(library::searchFullText(searches, text(args, "query"), limit)));
             },
             kLibraryFailurePrefix});
  table.add({"search_library_papers",
             {required("query"), optional("limit", ArgType::Integer), optional("offset", ArgType::Integer),
              optional("view", ArgType::String)},
             [&db](const json& args) {
               db::SearchExecutor searches(db, optionalText(args, "view", ""));
               const library::PaperSearch found = library::searchLibraryPapers(
                   searches, text(args, "query"), integerOr(args, "limit", library::kPapersPerAnswer),
                   integerOr(args, "offset", 0));
               std::vector<std::string> ids;
               for (const auto& paper : found.papers) ids.push_back(paper.paperId);
               std::map<std::string, json> rows;
               for (const auto& paper : library::loadLibraryPapers(db, ids))
                 rows[paper.id] = library::toJson(paper);
               json answer = library::toJson(found);
               // A paper removed since the search read it is left out rather than shown without its row.
               json papers = json::array();
               for (json& paper : answer["papers"]) {
                 const auto row = rows.find(paper["paperId"].get<std::string>());
                 if (row == rows.end()) continue;
                 paper["paper"] = row->second;
                 papers.push_back(std::move(paper));
               }
               answer["papers"] = std::move(papers);
               return CommandOutput::json(std::move(answer));
             },
             kLibraryFailurePrefix});
  table.add({"search_paper_pages",
             {required("query"), required("paperId"), optional("offset", ArgType::Integer),
              optional("limit", ArgType::Integer), optional("view", ArgType::String)},
             [&db](const json& args) {
               db::SearchExecutor searches(db, optionalText(args, "view", ""));
               return CommandOutput::json(library::toJson(
                   library::searchPaperPages(searches, text(args, "query"), text(args, "paperId"),
                                             integerOr(args, "offset", 0), integerOr(args, "limit", 20))));
             },
             kLibraryFailurePrefix});
}

}  // namespace quorvel::commands
