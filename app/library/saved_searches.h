// Saved searches (a named query of the Library with the filters it was saved with) and the tags with the
// number of papers each carries: what the Library's rail and tag pane show, with counts read afresh on
// every call so they follow imports and changes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

// The filters a saved search applies on top of its query, as the Library's tools set them.
struct SearchFilters {
  bool favoritesOnly = false;
  std::string status = "all";  // "all", "to_read", "reading" or "read"
  std::optional<std::string> collectionId;
  std::vector<std::string> tagIds;  // papers carrying every one of them
};

struct SavedSearch {
  std::string id;
  std::string name;
  std::string query;
  SearchFilters filters;
  std::int64_t paperCount = 0;
  bool countExact = true;  // false: more papers than paperCount match
};

struct TagCount {
  std::string id;
  std::string name;
  std::int64_t paperCount = 0;
};

inline constexpr std::size_t kMaxSavedSearchNameLength = 80;

// Reads filters sent by the interface; absent keys take their defaults. Throws AppError "The saved search's
// filters are not valid." for a value of the wrong kind or an unknown status.
SearchFilters searchFiltersFrom(const nlohmann::json& filters);

// Stores a saved search; returns its id. Throws AppError "Saved search name cannot be empty.", "Saved search
// name must be 80 characters or fewer." or "A saved search with this name already exists." (names compare
// without letter case).
std::string createSavedSearch(db::Executor& db, const std::string& name, const std::string& query,
                              const SearchFilters& filters);

// Same name checks; throws AppError "The saved search is no longer in the Library." for an unknown id.
void renameSavedSearch(db::Executor& db, const std::string& id, const std::string& name);
void deleteSavedSearch(db::Executor& db, const std::string& id);

// Every saved search by name with the number of papers it finds now: the full-text search's papers for a
// query (run on `searches`), narrowed by its filters. A query that finds more than 5,000 papers counts
// 5,000 and is not exact.
std::vector<SavedSearch> listSavedSearches(db::Executor& db, db::Executor& searches);

// Every tag with the number of papers carrying it, by name; tags no paper carries are left out.
std::vector<TagCount> listTagCounts(db::Executor& db);

nlohmann::json toJson(const SearchFilters& filters);
nlohmann::json toJson(const SavedSearch& search);
nlohmann::json toJson(const TagCount& tag);

}  // namespace quorvel::library
