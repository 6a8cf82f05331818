/*
 * Stores research projects with their papers, notes and matrix layout, and returns them as JSON
 * records. Input is trimmed and checked before a statement writes it, and most writes read the row
 * back so that the caller sees what the database holds. An update or delete that affects no row is
 * how a vanished project or note is noticed. The matrix layout passes through
 * normalisedMatrixLayout both when saved and when read. Only setProjectPapers opens a transaction
 * itself; the other functions run on the executor they are given.
 */
#include "app/intelligence/projects.h"

#include <set>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/intelligence/matrix.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
namespace rows = library::rows;

constexpr const char* kProjectGone = "The project no longer exists.";
constexpr const char* kNoteGone = "The project note no longer exists.";

// Both limits are inclusive. The error message in normalisedMatrixLayout spells them out, so it
// has to change with them.
constexpr std::int64_t kMinColumnWidth = 40;
constexpr std::int64_t kMaxColumnWidth = 2000;

// The counts are subqueries because joining both tables would multiply their rows: a project with
// 3 papers and 2 notes would count 6 of each. projectRecord relies on the names paper_count and
// note_count.
constexpr const char* kProjectColumns = R"sql(
SELECT p.id, p.title, p.description, p.research_question, p.archived, p.matrix_layout_json, p.created_at,
  p.updated_at,
  (SELECT COUNT(*) FROM project_papers pp WHERE pp.project_id = p.id) AS paper_count,
  (SELECT COUNT(*) FROM project_notes n WHERE n.project_id = p.id) AS note_count
FROM projects p
)sql";

const std::string kSelectProject = std::string(kProjectColumns) + "WHERE p.id = $1";
// rowid keeps projects made within one millisecond in creation order, newest first.
const std::string kListProjects =
    std::string(kProjectColumns) +
    "WHERE $1 = 1 OR p.archived = 0 ORDER BY p.archived ASC, p.updated_at DESC, "
    "p.rowid DESC";

constexpr const char* kInsertProject =
    "INSERT INTO projects (id, title, description, research_question, matrix_layout_json) "
    "VALUES ($1, $2, $3, $4, $5)";
// A field left out keeps its value: $n IS NULL leaves it, and an empty text (sent as NULL by the caller)
// clears it through the flag beside it.
constexpr const char* kUpdateProject = R"sql(
UPDATE projects SET
  title = coalesce($2, title),
  description = CASE WHEN $3 = 1 THEN $4 ELSE description END,
  research_question = CASE WHEN $5 = 1 THEN $6 ELSE research_question END,
  matrix_layout_json = coalesce($7, matrix_layout_json),
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $1
)sql";
// Archiving also renews updated_at, so the project moves to the front of the group it joins in the
// list.
constexpr const char* kArchiveProject =
    "UPDATE projects SET archived = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";
constexpr const char* kDeleteProject = "DELETE FROM projects WHERE id = $1";
constexpr const char* kProjectExists = "SELECT 1 AS found FROM projects WHERE id = $1";
constexpr const char* kPaperExists = "SELECT 1 AS found FROM papers WHERE id = $1";
// A paper that is already in the project conflicts, inserts nothing and adds 0 to the affected
// rows, so setProjectPapers counts new members only.
constexpr const char* kAddProjectPaper =
    "INSERT INTO project_papers (project_id, paper_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr const char* kRemoveProjectPaper =
    "DELETE FROM project_papers WHERE project_id = $1 AND paper_id = $2";
constexpr const char* kCountProjectPapers =
    "SELECT COUNT(*) AS total FROM project_papers WHERE project_id = $1";
constexpr const char* kTouchProject =
    "UPDATE projects SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";
// rowid settles the order of papers added at the same moment, so the list does not shuffle between
// reads.
constexpr const char* kListProjectPapers = R"sql(
SELECT p.id, p.title, p.year, pp.added_at FROM project_papers pp JOIN papers p ON p.id = pp.paper_id
WHERE pp.project_id = $1 ORDER BY pp.added_at ASC, pp.rowid ASC
)sql";

// The space at the end is needed, as the WHERE clauses below are appended directly.
constexpr const char* kNoteColumns =
    "SELECT id, project_id, title, content, created_at, updated_at FROM project_notes ";
const std::string kListNotes =
    std::string(kNoteColumns) + "WHERE project_id = $1 ORDER BY updated_at DESC, rowid DESC";
const std::string kSelectNote = std::string(kNoteColumns) + "WHERE id = $1";
constexpr const char* kInsertNote =
    "INSERT INTO project_notes (id, project_id, title, content) VALUES ($1, $2, $3, $4)";
// Content and title differ on purpose: NULL content means keep, as a note cannot be empty, while a
// title can be cleared and so needs the flag in $3.
constexpr const char* kUpdateNote = R"sql(
UPDATE project_notes SET content = coalesce($2, content), title = CASE WHEN $3 = 1 THEN $4 ELSE title END,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $1
)sql";
constexpr const char* kDeleteNote = "DELETE FROM project_notes WHERE id = $1";
constexpr const char* kSelectLayout = "SELECT matrix_layout_json FROM projects WHERE id = $1";
constexpr const char* kSaveLayout =
    "UPDATE projects SET matrix_layout_json = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = $1";

// An absent text and an empty one both become NULL here. Updates therefore have to send the flag
// beside the value to tell "keep" from "clear".
json nullable(const std::optional<std::string>& text) {
  return text && !text->empty() ? json(*text) : json(nullptr);
}

std::string checkedTitle(const std::string& title) {
  const std::string trimmed(trimWhiteSpace(title));
  if (trimmed.empty()) throw AppError("A project needs a title.");
  // Length is measured after trimming and in UTF-16 units, so spaces at the ends cost nothing and
  // a character outside the basic plane, such as most emoji, counts as two.
  if (utf16Length(trimmed) > kMaxProjectTitle)
    throw AppError("A project title must be 500 characters or fewer.");
  return trimmed;
}

// A trimmed optional text; "" stays "" (meaning: clear it).
std::optional<std::string> checkedText(const std::optional<std::string>& text, const char* tooLong) {
  // The caller gets three distinct answers: nothing when the field was left out, "" when it is to
  // be cleared, and the trimmed text otherwise.
  if (!text) return std::nullopt;
  const std::string trimmed(trimWhiteSpace(*text));
  if (utf16Length(trimmed) > kMaxProjectText) throw AppError(tooLong);
  return trimmed;
}

json parsedLayout(const json& row) {
  // Text that is not valid JSON is read as an empty object, which normalises to an empty column
  // list. Together with the catch below, a damaged layout does not keep its project from loading.
  const json stored = db::parseJsonOr(rows::text(row, "matrix_layout_json", "{}"), json::object());
  try {
    return normalisedMatrixLayout(stored);
  } catch (const AppError&) {
    // A layout written by a later version with columns this one lacks shows the defaults.
    return json{{"columns", json::array()}};
  }
}

// The row must come from kProjectColumns, since the two counts are not columns of the projects
// table.
OrderedJson projectRecord(const json& row) {
  return OrderedJson{
      {"id", rows::text(row, "id")},
      {"title", rows::text(row, "title")},
      {"description", rows::orNull(rows::optText(row, "description"))},
      {"researchQuestion", rows::orNull(rows::optText(row, "research_question"))},
      {"archived", rows::integer(row, "archived") == 1},
      {"paperCount", rows::integer(row, "paper_count")},
      {"noteCount", rows::integer(row, "note_count")},
      {"matrixLayout", parsedLayout(row)},
      {"createdAt", rows::text(row, "created_at")},
      {"updatedAt", rows::text(row, "updated_at")},
  };
}

OrderedJson noteRecord(const json& row) {
  return OrderedJson{
      {"id", rows::text(row, "id")},
      {"projectId", rows::text(row, "project_id")},
      {"title", rows::orNull(rows::optText(row, "title"))},
      {"content", rows::text(row, "content")},
      {"createdAt", rows::text(row, "created_at")},
      {"updatedAt", rows::text(row, "updated_at")},
  };
}

std::string checkedNoteContent(const std::string& content) {
  const std::string trimmed(trimWhiteSpace(content));
  if (trimmed.empty()) throw AppError("A note cannot be empty.");
  if (utf16Length(trimmed) > kMaxProjectText)
    throw AppError("A project note must be 50,000 characters or fewer.");
  return trimmed;
}

// An empty title is allowed and comes back as "", which nullable turns into NULL; a note without a
// title is therefore stored one way only.
std::optional<std::string> checkedNoteTitle(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  const std::string trimmed(trimWhiteSpace(*title));
  if (utf16Length(trimmed) > kMaxProjectTitle)
    throw AppError("A note title must be 500 characters or fewer.");
  return trimmed;
}

}  // namespace

// Lets callers tell a missing project from one that merely has no papers or notes, as both give an
// empty list.
void requireProject(db::Executor& db, const std::string& projectId) {
  if (db.select(kProjectExists, {projectId}).empty()) throw AppError(kProjectGone);
}

// The result is built anew from key and width, so other members of the input are dropped while the
// order of the columns is kept. An empty column list is valid and is also the answer when
// "columns" is missing.
json normalisedMatrixLayout(const json& layout) {
  if (!layout.is_object()) throw AppError("A matrix layout must be an object with a list of columns.");
  const auto columns = layout.find("columns");
  if (columns == layout.end()) return json{{"columns", json::array()}};
  if (!columns->is_array()) throw AppError("A matrix layout must be an object with a list of columns.");
  json stored = json::array();
  std::set<std::string> seen;
  for (const json& column : *columns) {
    // The pointer stays null when the entry is not an object or has no key, so a single test below
    // covers these cases, a key of the wrong type and an unknown column.
    const json* key = column.is_object() && column.contains("key") ? &column.at("key") : nullptr;
    if (key == nullptr || !key->is_string() || !isMatrixColumn(key->get<std::string>())) {
      throw AppError("A matrix layout names a column that does not exist.");
    }
    const std::string name = key->get<std::string>();
    // insert reports false for a key seen before, so a repeated column is refused rather than
    // merged.
    if (!seen.insert(name).second) throw AppError("A matrix layout names a column twice.");
    json entry{{"key", name}};
    if (const auto width = column.find("width"); width != column.end() && !width->is_null()) {
      // The range is tested on the double before the cast, because casting a huge number to an
      // integer is undefined. A width of 2000.4 is refused, whereas 120.7 passes and is stored as
      // 120.
      if (!width->is_number() || width->get<double>() < kMinColumnWidth ||
          width->get<double>() > kMaxColumnWidth) {
        throw AppError("A matrix column must be between 40 and 2000 pixels wide.");
      }
      entry["width"] = static_cast<std::int64_t>(width->get<double>());
    }
    stored.push_back(std::move(entry));
  }
  return json{{"columns", std::move(stored)}};
}

OrderedJson loadProject(db::Executor& db, const std::string& projectId) {
  const json found = db.select(kSelectProject, {projectId});
  if (found.empty()) throw AppError(kProjectGone);
  return projectRecord(found.front());
}

OrderedJson listProjects(db::Executor& db, bool includeArchived) {
  OrderedJson list = OrderedJson::array();
  for (const json& row : db.select(kListProjects, {includeArchived ? 1 : 0}))
    list.push_back(projectRecord(row));
  return list;
}

// A missing title is treated as an empty one and refused. All fields are checked before the
// insert, and the project is read back because its timestamps and counts are not known here.
OrderedJson createProject(db::Executor& db, const ProjectFields& fields) {
  const std::string title = checkedTitle(fields.title.value_or(""));
  const auto description =
      checkedText(fields.description, "A project description must be 50,000 characters or fewer.");
  const auto question =
      checkedText(fields.researchQuestion, "A research question must be 50,000 characters or fewer.");
  const json layout =
      fields.matrixLayout ? normalisedMatrixLayout(*fields.matrixLayout) : json{{"columns", json::array()}};
  const std::string id = library::newRowId();
  db.execute(kInsertProject, {id, title, nullable(description), nullable(question), layout.dump()});
  return loadProject(db, id);
}

// Fields left out keep their values. A description of only spaces is trimmed to "", so the flag is
// 1 and the value NULL, which clears it; a description left out sends the flag 0 and the column
// stays.
OrderedJson updateProject(db::Executor& db, const std::string& projectId, const ProjectFields& fields) {
  const json title = fields.title ? json(checkedTitle(*fields.title)) : json(nullptr);
  const auto description =
      checkedText(fields.description, "A project description must be 50,000 characters or fewer.");
  const auto question =
      checkedText(fields.researchQuestion, "A research question must be 50,000 characters or fewer.");
  // The layout is dumped first and then wrapped as a JSON string, so it is bound as text; null
  // makes coalesce keep the stored layout.
  const json layout =
      fields.matrixLayout ? json(normalisedMatrixLayout(*fields.matrixLayout).dump()) : json(nullptr);
  const auto result =
      db.execute(kUpdateProject, {projectId, title, description ? 1 : 0, nullable(description),
                                  question ? 1 : 0, nullable(question), layout});
  // SQLite counts the rows an UPDATE matched even if their values stay the same, so zero can only
  // mean that the id was not found.
  if (result.rowsAffected == 0) throw AppError(kProjectGone);
  return loadProject(db, projectId);
}

OrderedJson archiveProject(db::Executor& db, const std::string& projectId, bool archived) {
  if (db.execute(kArchiveProject, {projectId, archived ? 1 : 0}).rowsAffected == 0)
    throw AppError(kProjectGone);
  return loadProject(db, projectId);
}

void deleteProject(db::Executor& db, const std::string& projectId) {
  if (db.execute(kDeleteProject, {projectId}).rowsAffected == 0) throw AppError(kProjectGone);
}

OrderedJson toJson(const PaperChange& change) {
  return OrderedJson{{"added", change.added}, {"removed", change.removed}, {"paperCount", change.paperCount}};
}

// Additions run before removals, so a paper named in both lists ends up outside the project. If
// the project holds A and B, adding B and C and removing A gives added 1, removed 1 and a
// paperCount of 2.
PaperChange setProjectPapers(db::Database& db, const std::string& projectId,
                             const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  if (add.size() > kMaxPapersPerChange || remove.size() > kMaxPapersPerChange) {
    throw AppError("At most 100,000 papers can be added or removed at once.");
  }
  PaperChange change;
  db.runInTransaction([&](db::Executor& tx) {
    requireProject(tx, projectId);
    // All papers are looked up before the first insert, so a missing one stops the change with a
    // clear message before any row is written.
    for (const std::string& paperId : add) {
      if (tx.select(kPaperExists, {paperId}).empty()) {
        throw AppError("A paper to add to the project is no longer in the Library.");
      }
    }
    for (const std::string& paperId : add)
      change.added += tx.execute(kAddProjectPaper, {projectId, paperId}).rowsAffected;
    // Removals need no lookup: a paper that is not in the project deletes no row and adds 0.
    for (const std::string& paperId : remove) {
      change.removed += tx.execute(kRemoveProjectPaper, {projectId, paperId}).rowsAffected;
    }
    // A call that changes nothing leaves updated_at alone, so the project keeps its place in the
    // list.
    if (change.added > 0 || change.removed > 0) tx.execute(kTouchProject, {projectId});
    // Counted inside the transaction, so the total includes the changes just made.
    const json count = tx.select(kCountProjectPapers, {projectId});
    change.paperCount = count.empty() ? 0 : rows::integer(count.front(), "total");
  });
  return change;
}

OrderedJson listProjectPapers(db::Executor& db, const std::string& projectId) {
  requireProject(db, projectId);
  OrderedJson list = OrderedJson::array();
  for (const json& row : db.select(kListProjectPapers, {projectId})) {
    list.push_back(OrderedJson{{"paperId", rows::text(row, "id")},
                               {"title", rows::text(row, "title")},
                               {"year", rows::orNull(rows::optInteger(row, "year"))},
                               {"addedAt", rows::text(row, "added_at")}});
  }
  return list;
}

OrderedJson listProjectNotes(db::Executor& db, const std::string& projectId) {
  requireProject(db, projectId);
  OrderedJson list = OrderedJson::array();
  for (const json& row : db.select(kListNotes, {projectId})) list.push_back(noteRecord(row));
  return list;
}

OrderedJson addProjectNote(db::Executor& db, const std::string& projectId, const std::string& content,
                           const std::optional<std::string>& title) {
  // The texts are checked before the project is looked up, so an invalid note is reported as such
  // even when the project is gone.
  const std::string text = checkedNoteContent(content);
  const auto heading = checkedNoteTitle(title);
  requireProject(db, projectId);
  const std::string id = library::newRowId();
  db.execute(kInsertNote, {id, projectId, nullable(heading), text});
  return noteRecord(db.select(kSelectNote, {id}).at(0));
}

OrderedJson updateProjectNote(db::Executor& db, const std::string& noteId,
                              const std::optional<std::string>& content,
                              const std::optional<std::string>& title) {
  // Empty content is refused, not taken as a wish to clear the note; only leaving it out keeps the
  // old text.
  const json text = content ? json(checkedNoteContent(*content)) : json(nullptr);
  const auto heading = checkedNoteTitle(title);
  if (db.execute(kUpdateNote, {noteId, text, heading ? 1 : 0, nullable(heading)}).rowsAffected == 0) {
    throw AppError(kNoteGone);
  }
  return noteRecord(db.select(kSelectNote, {noteId}).at(0));
}

void deleteProjectNote(db::Executor& db, const std::string& noteId) {
  if (db.execute(kDeleteNote, {noteId}).rowsAffected == 0) throw AppError(kNoteGone);
}

// Returns the layout as stored, with widths cut to whole pixels and unknown members gone, so the
// caller should go on with this one and not with its own.
json saveMatrixLayout(db::Executor& db, const std::string& projectId, const json& layout) {
  const json stored = normalisedMatrixLayout(layout);
  if (db.execute(kSaveLayout, {projectId, stored.dump()}).rowsAffected == 0) throw AppError(kProjectGone);
  return stored;
}

// Saving refuses a bad layout with an error, but reading falls back to an empty column list; the
// only error raised here is for a project that is gone.
json loadMatrixLayout(db::Executor& db, const std::string& projectId) {
  const json found = db.select(kSelectLayout, {projectId});
  if (found.empty()) throw AppError(kProjectGone);
  return parsedLayout(found.front());
}

}  // namespace quorvel::intelligence
