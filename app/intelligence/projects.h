// Research projects: a title, description and research question, the Library papers gathered for them (one
// paper serves many projects without copies), their notes, and the column layout of their literature
// matrix. Deleting a project never touches its papers. Every check runs before the first write; database
// failures pass through unchanged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::intelligence {

using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kMaxProjectTitle = 500;    // UTF-16 code units, after trimming
inline constexpr std::size_t kMaxProjectText = 50'000;  // description, research question, a note
inline constexpr std::size_t kMaxPapersPerChange = 100'000;

struct ProjectFields {
  std::optional<std::string> title;
  std::optional<std::string> description;       // "" clears it
  std::optional<std::string> researchQuestion;  // "" clears it
  std::optional<nlohmann::json> matrixLayout;   // MatrixLayout (matrix.h)
};

// AppError "The project no longer exists." unless the project is there.
void requireProject(db::Executor& db, const std::string& projectId);

// The Project record (commands/intelligence_commands.cpp) of one project; AppError "The project no longer
// exists." when there is none.
OrderedJson loadProject(db::Executor& db, const std::string& projectId);

// Every project, active ones first, then newest change first.
OrderedJson listProjects(db::Executor& db, bool includeArchived);

// Creates a project from `fields` (the title required) and returns it.
OrderedJson createProject(db::Executor& db, const ProjectFields& fields);

// Changes the fields given; the others stay. Returns the project as stored.
OrderedJson updateProject(db::Executor& db, const std::string& projectId, const ProjectFields& fields);

OrderedJson archiveProject(db::Executor& db, const std::string& projectId, bool archived);

// The project, its paper links, notes and everything else the schema hangs on it go; the papers stay.
void deleteProject(db::Executor& db, const std::string& projectId);

struct PaperChange {
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t paperCount = 0;
};
OrderedJson toJson(const PaperChange& change);

// Adds and removes papers in one transaction. A paper id to add that is not in the Library refuses the whole
// change; adding a paper already there or removing one that is not changes nothing.
PaperChange setProjectPapers(db::Database& db, const std::string& projectId,
                             const std::vector<std::string>& add, const std::vector<std::string>& remove);

// ProjectPaper records, oldest addition first.
OrderedJson listProjectPapers(db::Executor& db, const std::string& projectId);

OrderedJson listProjectNotes(db::Executor& db, const std::string& projectId);
OrderedJson addProjectNote(db::Executor& db, const std::string& projectId, const std::string& content,
                           const std::optional<std::string>& title);
OrderedJson updateProjectNote(db::Executor& db, const std::string& noteId,
                              const std::optional<std::string>& content,
                              const std::optional<std::string>& title);
void deleteProjectNote(db::Executor& db, const std::string& noteId);

// Checks a MatrixLayout and returns it as it is stored: {columns: [{key, width?}]}.
nlohmann::json normalisedMatrixLayout(const nlohmann::json& layout);

// Stores the layout of the project's matrix and returns it as stored.
nlohmann::json saveMatrixLayout(db::Executor& db, const std::string& projectId, const nlohmann::json& layout);

// The project's stored layout ({columns: []} when never saved).
nlohmann::json loadMatrixLayout(db::Executor& db, const std::string& projectId);

}  // namespace quorvel::intelligence
