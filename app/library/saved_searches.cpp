// Statements of saved searches and tag counts. A saved search's count runs its query through the Library's
// search by paper and counts, in one statement, the papers found that pass its filters.
#include "app/library/saved_searches.h"

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/search/papers.h"
#include "common/errors.h"
#include "db/connection.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kInvalidFiltersMessage = "The saved search's filters are not valid.";
// Thrown when an UPDATE or DELETE by id touches no row, which is the only sign these statements
// give that the id is unknown.
constexpr const char* kGoneMessage = "The saved search is no longer in the Library.";
// Enough pages of the search by paper to count this many papers, and no more.
constexpr std::int64_t kCountedPapers = 5'000;

constexpr const char* kInsertSql =
    "INSERT INTO saved_searches (id, name, query, filters_json) VALUES ($1, $2, $3, $4)";
// Changes the name and the time of change only; the stored query and filters stay as they were
// saved.
constexpr const char* kRenameSql =
    "UPDATE saved_searches SET name = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";
constexpr const char* kDeleteSql = "DELETE FROM saved_searches WHERE id = $1";
constexpr const char* kListSql = "SELECT id, name, query, filters_json FROM saved_searches ORDER BY name";

// The inner join yields one row per tag and paper link, so COUNT(*) counts links, and a tag
// without any link forms no group and is left out.
constexpr const char* kTagCountsSql = R"sql(
SELECT t.id AS id, t.name AS name, COUNT(*) AS paper_count
FROM tags t JOIN paper_tags pt ON pt.tag_id = t.id
GROUP BY t.id
ORDER BY t.name COLLATE NOCASE
)sql";

// Trims before checking, so a name of spaces alone counts as empty and outer spaces don't use up
// the limit. The limit is in UTF-16 units: 80 plain letters pass, and so do 40 emoji of two units
// each, but 41 of those fail. Callers must store the returned text, not their argument.
std::string checkedName(const std::string& name) {
  const std::string trimmed(trimWhiteSpace(name));
  if (trimmed.empty()) throw AppError("Saved search name cannot be empty.");
  if (utf16Length(trimmed) > kMaxSavedSearchNameLength) {
    throw AppError("Saved search name must be 80 characters or fewer.");
  }
  return trimmed;
}

// Runs one write of a name and turns a unique violation into the message for a taken name. The
// database's own constraint decides, so no lookup beforehand can be outrun by another write. Other
// database errors go on unchanged.
template <typename Write>
void writeName(Write write) {
  try {
    write();
  } catch (const db::DatabaseError& error) {
    if (!db::isUniqueViolation(error.code())) throw;
    throw AppError("A saved search with this name already exists.");
  }
}

// The papers that pass the filters among `paperIds` (all papers when absent).
std::int64_t countFiltered(db::Executor& db, const SearchFilters& filters,
                           const std::optional<std::vector<std::string>>& paperIds) {
  std::vector<json> values;
  // The always-true condition lets every filter below append its own " AND ..." whether or not
  // another came before it.
  std::string sql = "SELECT COUNT(*) AS n FROM papers p WHERE 1 = 1";
  // Stores the value first and then names its placeholder by the new size, so the first value
  // becomes $1 and the second $2. The text and the values stay in step only while each value
  // enters through here.
  const auto bind = [&](json value) {
    values.push_back(std::move(value));
    return "$" + std::to_string(values.size());
  };
  if (filters.favoritesOnly) sql += " AND p.favorite = 1";
  if (filters.status != "all") sql += " AND p.reading_status = " + bind(filters.status);
  if (filters.collectionId) {
    sql +=
        " AND EXISTS (SELECT 1 FROM collection_papers cp WHERE cp.paper_id = p.id AND cp.collection_id = " +
        bind(*filters.collectionId) + ")";
  }
  // One EXISTS per tag makes a paper need all of them, and keeps it counted once, where a join on
  // the tags could repeat it.
  for (const auto& tagId : filters.tagIds) {
    sql +=
        " AND EXISTS (SELECT 1 FROM paper_tags pt WHERE pt.paper_id = p.id AND pt.tag_id = " + bind(tagId) +
        ")";
  }
  // An absent list means no query, hence no restriction; an empty one means the query found
  // nothing, so the count is 0 without a statement.
  if (paperIds) {
    if (paperIds->empty()) return 0;
    // The found papers as one JSON array: a single value however many there are.
    sql += " AND p.id IN (SELECT value FROM json_each(" + bind(json(*paperIds).dump()) + "))";
  }
  return rows::integer(db.select(sql, values).at(0), "n");
}

}  // namespace

// Reads both new filters and those stored in filters_json. Text that doesn't parse arrives from
// listSavedSearches as a discarded value, which is not an object and so is refused here too.
SearchFilters searchFiltersFrom(const json& filters) {
  if (!filters.is_object()) throw AppError(kInvalidFiltersMessage);
  SearchFilters out;
  try {
    if (filters.contains("favoritesOnly")) out.favoritesOnly = filters.at("favoritesOnly").get<bool>();
    if (filters.contains("status")) out.status = filters.at("status").get<std::string>();
    // A null collection means none, the same as a missing key.
    if (filters.contains("collectionId") && !filters.at("collectionId").is_null()) {
      out.collectionId = filters.at("collectionId").get<std::string>();
    }
    if (filters.contains("tagIds")) out.tagIds = filters.at("tagIds").get<std::vector<std::string>>();
  } catch (const json::exception&) {
    throw AppError(kInvalidFiltersMessage);
  }
  // Without this check an unknown status would reach countFiltered as a comparison value rather
  // than be reported.
  if (out.status != "all" && out.status != "to_read" && out.status != "reading" && out.status != "read") {
    throw AppError(kInvalidFiltersMessage);
  }
  return out;
}

std::string createSavedSearch(db::Executor& db, const std::string& name, const std::string& query,
                              const SearchFilters& filters) {
  const std::string trimmed = checkedName(name);
  const std::string id = newRowId();
  writeName([&] {
    // The filters are stored in the shape searchFiltersFrom reads back, so a key changed in one
    // must change in the other.
    db.execute(kInsertSql, {id, trimmed, std::string(trimWhiteSpace(query)), toJson(filters).dump()});
  });
  return id;
}

void renameSavedSearch(db::Executor& db, const std::string& id, const std::string& name) {
  const std::string trimmed = checkedName(name);
  writeName([&] {
    if (db.execute(kRenameSql, {id, trimmed}).rowsAffected == 0) throw AppError(kGoneMessage);
  });
}

void deleteSavedSearch(db::Executor& db, const std::string& id) {
  if (db.execute(kDeleteSql, {id}).rowsAffected == 0) throw AppError(kGoneMessage);
}

std::vector<SavedSearch> listSavedSearches(db::Executor& db, db::Executor& searches) {
  std::vector<SavedSearch> saved;
  for (const auto& row : db.select(kListSql)) {
    SavedSearch search{rows::text(row, "id"),
                       rows::text(row, "name"),
                       rows::text(row, "query"),
                       searchFiltersFrom(json::parse(rows::text(row, "filters_json"), nullptr, false)),
                       0,
                       true};
    // Stays absent for an empty query, so that search counts every paper passing its filters.
    std::optional<std::vector<std::string>> found;
    if (!search.query.empty()) {
      // Makes the list present before any result, so a query without matches counts 0 rather than
      // all papers.
      found.emplace();
      for (std::int64_t offset = 0; offset < kCountedPapers; offset += kMaxPapersPerAnswer) {
        const PaperSearch part = searchLibraryPapers(searches, search.query, kMaxPapersPerAnswer, offset);
        for (const auto& paper : part.papers) found->push_back(paper.paperId);
        // The last page read decides: if the loop ends at the limit with papers still to come, the
        // count stays marked inexact.
        search.countExact = !part.morePapers;
        if (!part.morePapers) break;
      }
    }
    // Filters apply only to the papers gathered above. If 5,000 were gathered and 40 of them are
    // favorites, a favorites search shows 40, marked inexact when the query had more.
    search.paperCount = countFiltered(db, search.filters, found);
    saved.push_back(std::move(search));
  }
  return saved;
}

std::vector<TagCount> listTagCounts(db::Executor& db) {
  std::vector<TagCount> tags;
  for (const auto& row : db.select(kTagCountsSql)) {
    tags.push_back({rows::text(row, "id"), rows::text(row, "name"), rows::integer(row, "paper_count")});
  }
  return tags;
}

json toJson(const SearchFilters& filters) {
  return {{"favoritesOnly", filters.favoritesOnly},
          {"status", filters.status},
          {"collectionId", rows::orNull(filters.collectionId)},
          {"tagIds", filters.tagIds}};
}

json toJson(const SavedSearch& search) {
  return {{"id", search.id},
          {"name", search.name},
          {"query", search.query},
          {"filters", toJson(search.filters)},
          {"paperCount", {{"count", search.paperCount}, {"exact", search.countExact}}}};
}

json toJson(const TagCount& tag) {
  return {{"id", tag.id}, {"name", tag.name}, {"paperCount", tag.paperCount}};
}

}  // namespace quorvel::library
