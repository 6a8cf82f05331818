// Bulk changes, removals and their undo records. An undo record is a list of steps replayed in reverse:
// "insert" puts a removed row back, "delete" takes an added row away, "update" writes overwritten values
// back; removed PDFs are listed with where they went in the Trash. The rows a paper's removal takes are
// found from the schema's ON DELETE CASCADE keys, so a table added later is kept without a change here.
#include "app/library/library_changes.h"

#include <map>
#include <set>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/library/file_upkeep.h"
#include "app/library/library_queries.h"
#include "app/library/organisation.h"
#include "common/errors.h"
#include "db/connection.h"
#include "pdf/file_access.h"
#include "pdf/inspection.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Answers a token with no row in library_undo: the change was undone before, or its record was
// older than a day when a later change pruned the table.
constexpr const char* kGoneUndoMessage = "This change can no longer be undone.";
// Given when replaying a step hits a unique constraint, for example a removed row whose key has
// been taken again in the meantime.
constexpr const char* kClashUndoMessage =
    "The Library has changed since; this change can no longer be undone.";
// Covers a paper without exactly one file row, a file row without a digest, and a file row that
// changed between the check and the removal.
constexpr const char* kUnverifiableMessage = "The original PDF cannot be safely verified for deletion.";
// Bounds the parameters rowsWhere binds in one statement: 1,200 values go out as 500, 500 and 200.
constexpr std::size_t kIdsPerStatement = 500;

// The insert leaves created_at to the table, and pruning depends on that column being filled.
constexpr const char* kSaveUndoSql =
    "INSERT INTO library_undo (token, action, record_json) VALUES ($1, $2, $3)";
// Rewrites the record under the same token once the files have moved, so the token handed to the
// caller stays valid.
constexpr const char* kUpdateUndoSql = "UPDATE library_undo SET record_json = $2 WHERE token = $1";
// Undo is offered for seconds; a day is ample for a notice that stayed open.
constexpr const char* kPruneUndoSql =
    "DELETE FROM library_undo WHERE created_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day')";
constexpr const char* kLoadUndoSql = "SELECT action, record_json FROM library_undo WHERE token = $1";
constexpr const char* kForgetUndoSql = "DELETE FROM library_undo WHERE token = $1";

constexpr const char* kTablesSql =
    "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
// The "to" column is null when a key names its parent table without a column; cascadeKeys fills
// that gap with "id".
constexpr const char* kForeignKeysSql =
    "SELECT \"table\" AS parent, \"from\" AS child_column, \"to\" AS parent_column, on_delete "
    "FROM pragma_foreign_key_list($1)";

constexpr const char* kCollectionNameSql = "SELECT name FROM collections WHERE id = $1";
// NOCASE folds ASCII letters only, so "ml" finds an existing "ML" while "É" and "é" count as two
// tags.
constexpr const char* kFindTagSql = "SELECT id, name FROM tags WHERE name = $1 COLLATE NOCASE LIMIT 1";
constexpr const char* kProjectLinksSql = "SELECT COUNT(*) AS total FROM project_papers WHERE paper_id = $1";
constexpr const char* kPaperFilesSql = "SELECT path, sha256 FROM paper_files WHERE paper_id = $1";

// Table and column names cannot be bound as parameters, so they are written into the SQL as quoted
// identifiers with inner quotes doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// "$<first>, $<first+1>, ..." for `count` values.
std::string placeholders(std::size_t count, std::size_t first = 1) {
  // With count 3 and first 2 this gives "$2, $3, $4"; a count of 0 gives an empty string.
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += (i ? ", $" : "$") + std::to_string(first + i);
  return list;
}

// Keeps the first occurrence of each id in the given order, so b, a, b becomes b, a. Callers
// compare row counts with the number of ids, which only works without repeats.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// Rows of `table` whose `column` is one of `values`, a statement per few hundred values.
json rowsWhere(db::Executor& db, const std::string& table, const std::string& column,
               const std::vector<json>& values) {
  json rows = json::array();
  // Numbering starts again at $1 for each part, because every part is a statement of its own.
  // Without values no statement runs and the result is an empty array.
  for (std::size_t start = 0; start < values.size(); start += kIdsPerStatement) {
    const std::vector<json> part(
        values.begin() + static_cast<std::ptrdiff_t>(start),
        values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), start + kIdsPerStatement)));
    const std::string sql = "SELECT * FROM " + quoted(table) + " WHERE " + quoted(column) + " IN (" +
                            placeholders(part.size()) + ")";
    for (auto& row : db.select(sql, part)) rows.push_back(std::move(row));
  }
  return rows;
}

// Expects ids without repeats: IN returns a matching row once however often its id is listed, so a
// repeated id would look like a missing paper.
void checkPapersExist(db::Executor& db, const std::vector<std::string>& paperIds) {
  if (paperIds.empty()) throw AppError("Choose at least one paper.");
  std::vector<json> values(paperIds.begin(), paperIds.end());
  if (rowsWhere(db, "papers", "id", values).size() != paperIds.size()) throw AppError(kPaperGoneMessage);
}

// Collects the steps in the order the changes are made. Callers must keep to that order, since the
// replay runs backwards and a row others depend on has to be recorded before them when added, and
// after them when removed.
class UndoRecord {
 public:
  // Takes the whole row as column and value pairs, because the replay inserts exactly the columns
  // found here.
  void restoreRow(const std::string& table, json row) {
    steps_.push_back({{"op", "insert"}, {"table", table}, {"row", std::move(row)}});
  }
  // The key needs only the columns that identify the added row; the replay turns each of them into
  // a condition.
  void dropRow(const std::string& table, json key) {
    steps_.push_back({{"op", "delete"}, {"table", table}, {"key", std::move(key)}});
  }
  // `values` holds what the columns contained before the change, not what was written.
  void rewriteRow(const std::string& table, json key, json values) {
    steps_.push_back(
        {{"op", "update"}, {"table", table}, {"key", std::move(key)}, {"set", std::move(values)}});
  }
  void putBackFile(json file) { files_.push_back(std::move(file)); }
  // The number the undo later reports as its papers; it does not affect the replay.
  void setPapers(std::int64_t papers) { papers_ = papers; }

  json toJson() const { return {{"steps", steps_}, {"files", files_}, {"papers", papers_}}; }

 private:
  json steps_ = json::array();
  json files_ = json::array();
  std::int64_t papers_ = 0;
};

// Must run in the transaction that makes the change, so that the change and its undo record are
// committed together. Old records are pruned here too, so each new change clears out expired ones.
std::string saveUndo(db::Executor& tx, const std::string& action, const UndoRecord& record) {
  tx.execute(kPruneUndoSql);
  const std::string token = newRowId();
  tx.execute(kSaveUndoSql, {token, action, record.toJson().dump()});
  return token;
}

// Every table whose rows go when a row of `parent` goes (ON DELETE CASCADE), with the columns that link them.
struct CascadeKey {
  // `table` and `column` are the child's side of the key; `parentColumn` is the column of the
  // parent whose value the child repeats.
  std::string table;
  std::string column;
  std::string parentColumn;
};

// Maps each parent table to the child keys that cascade from it. It is read from the live schema
// on each call, and a table that is nobody's cascading parent has no entry.
std::map<std::string, std::vector<CascadeKey>> cascadeKeys(db::Executor& db) {
  std::map<std::string, std::vector<CascadeKey>> byParent;
  for (const auto& tableRow : db.select(kTablesSql)) {
    const std::string table = rows::text(tableRow, "name");
    for (const auto& key : db.select(kForeignKeysSql, {table})) {
      if (rows::text(key, "on_delete") != "CASCADE") continue;
      byParent[rows::text(key, "parent")].push_back(
          {table, rows::text(key, "child_column"), rows::optText(key, "parent_column").value_or("id")});
    }
  }
  return byParent;
}

// The papers' rows and every row the cascade would take with them, each row once. They are recorded
// children first, so the undo, which replays in reverse, puts parents back before their children as the
// index's triggers need (a page after its paper).
void keepRowsOfPapers(db::Executor& tx, const std::vector<std::string>& paperIds, UndoRecord& record) {
  // Filled parents first as the walk goes down the tables, then handed to the record backwards.
  std::vector<std::pair<std::string, json>> found;
  const auto keys = cascadeKeys(tx);
  // Remembers each row as its table name plus its JSON text, which has its columns in sorted
  // order, so the same row reached by two paths gives the same string.
  std::set<std::string> kept;
  struct Level {
    std::string table;
    json rows;
  };
  // The walk starts from the papers themselves and goes breadth first: levels are taken from the
  // front and their children added at the back.
  std::vector<Level> pending{{"papers", rowsWhere(tx, "papers", "id", {paperIds.begin(), paperIds.end()})}};
  while (!pending.empty()) {
    Level level = std::move(pending.front());
    pending.erase(pending.begin());
    json fresh = json::array();
    for (auto& row : level.rows) {
      // Skipping rows already seen keeps a row with two cascading parents from being inserted
      // twice on undo, and also ends the walk when tables refer to each other in a circle.
      if (!kept.insert(level.table + "\n" + row.dump()).second) continue;
      fresh.push_back(row);
      found.emplace_back(level.table, row);
    }
    if (fresh.empty()) continue;
    const auto children = keys.find(level.table);
    if (children == keys.end()) continue;
    for (const CascadeKey& key : children->second) {
      std::vector<json> values;
      for (const auto& row : fresh) {
        // A null parent value links no child row, so it is not looked up.
        if (row.contains(key.parentColumn) && !row.at(key.parentColumn).is_null())
          values.push_back(row.at(key.parentColumn));
      }
      if (!values.empty()) pending.push_back({key.table, rowsWhere(tx, key.table, key.column, values)});
    }
  }
  // If the walk found a paper and then its page, the record lists page, paper; the undo reads that
  // from the end and inserts the paper first.
  for (auto row = found.rbegin(); row != found.rend(); ++row)
    record.restoreRow(row->first, std::move(row->second));
}

// Turns one recorded step into one statement. Table and column names are quoted into the SQL,
// while the values are bound, so `values` must be filled in the same order as the placeholders are
// numbered.
void applyStep(db::Executor& tx, const json& step) {
  const std::string op = step.at("op");
  const std::string table = quoted(step.at("table").get<std::string>());
  std::vector<json> values;
  std::string sql;
  // Each condition takes the next free number, so for an update this must run after the
  // assignments have added their values. IS is used instead of = because it also matches a null
  // key value.
  const auto where = [&](const json& key) {
    std::string clause;
    for (const auto& [column, value] : key.items()) {
      values.push_back(value);
      clause +=
          (clause.empty() ? " WHERE " : " AND ") + quoted(column) + " IS $" + std::to_string(values.size());
    }
    return clause;
  };
  // A plain INSERT without conflict handling, so a key that is taken again raises the unique
  // violation undoLibraryChange looks for.
  if (op == "insert") {
    std::string columns;
    for (const auto& [column, value] : step.at("row").items()) {
      columns += (columns.empty() ? "" : ", ") + quoted(column);
      values.push_back(value);
    }
    sql = "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders(values.size()) + ")";
  } else if (op == "delete") {
    // A row that has already gone simply matches nothing; the number of affected rows is not
    // checked.
    sql = "DELETE FROM " + table + where(step.at("key"));
  } else {
    // Reached for any operation other than insert and delete. Putting back a favourite gives
    // UPDATE "papers" SET "favorite" = $1, "updated_at" = $2 WHERE "id" IS $3.
    std::string assignments;
    for (const auto& [column, value] : step.at("set").items()) {
      values.push_back(value);
      assignments +=
          (assignments.empty() ? "" : ", ") + quoted(column) + " = $" + std::to_string(values.size());
    }
    sql = "UPDATE " + table + " SET " + assignments + where(step.at("key"));
  }
  tx.execute(sql, values);
}

// Also serves as the check that the collection exists, which changeMemberships makes before its
// first write.
std::string collectionName(db::Executor& db, const std::string& collectionId) {
  const json rows = db.select(kCollectionNameSql, {collectionId});
  if (rows.empty()) throw AppError("The collection is no longer in the Library.");
  return rows::text(rows.front(), "name");
}

// Handles adding and removing alike and records only real changes: adding three papers of which
// one is already a member gives changed = 2, and the undo leaves the third membership alone.
BulkChange changeMemberships(db::Executor& tx, const std::vector<std::string>& ids,
                             const std::string& collectionId, bool member, UndoRecord& record) {
  BulkChange change;
  change.name = collectionName(tx, collectionId);
  for (const auto& paperId : ids) {
    const json key = {{"collection_id", collectionId}, {"paper_id", paperId}};
    const json existing =
        tx.select("SELECT * FROM collection_papers WHERE collection_id = $1 AND paper_id = $2",
                  {collectionId, paperId});
    // True when the paper is already as wanted: a member to be added, or a non-member to be
    // removed.
    if (member == !existing.empty()) continue;
    if (member) {
      tx.execute("INSERT INTO collection_papers (collection_id, paper_id) VALUES ($1, $2)",
                 {collectionId, paperId});
      record.dropRow("collection_papers", key);
    } else {
      tx.execute("DELETE FROM collection_papers WHERE collection_id = $1 AND paper_id = $2",
                 {collectionId, paperId});
      // The complete row goes into the record, so any columns besides the two ids return with
      // their old values.
      record.restoreRow("collection_papers", existing.front());
    }
    ++change.changed;
  }
  return change;
}

// Reuses a tag whose name differs only in ASCII case and reports the stored spelling, so adding
// "ml" where "ML" exists links to "ML" and returns that name. A tag row is created only when none
// matches.
BulkChange addTag(db::Executor& tx, const std::vector<std::string>& ids, const std::string& tagName,
                  UndoRecord& record) {
  const std::string trimmed(trimWhiteSpace(tagName));
  if (trimmed.empty()) throw AppError("Tag name cannot be empty.");
  // The length is counted in UTF-16 units after trimming, so a character outside the basic plane,
  // such as most emoji, counts as two.
  if (utf16Length(trimmed) > kMaxTagNameLength) throw AppError("Tag name must be 40 characters or fewer.");
  json found = tx.select(kFindTagSql, {trimmed});
  if (found.empty()) {
    const std::string id = newRowId();
    tx.execute("INSERT INTO tags (id, name) VALUES ($1, $2)", {id, trimmed});
    // Recorded first, so undone last: after the links that name it.
    record.dropRow("tags", {{"id", id}});
    // Read again so that a new tag and an existing one continue with the same row shape.
    found = tx.select(kFindTagSql, {trimmed});
  }
  BulkChange change;
  const std::string tagId = rows::text(found.front(), "id");
  change.name = rows::text(found.front(), "name");
  for (const auto& paperId : ids) {
    const auto linked = tx.execute(
        "INSERT INTO paper_tags (paper_id, tag_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", {paperId, tagId});
    // No row was written, so the paper had this tag before; recording it would make the undo
    // remove a link this change did not add.
    if (linked.rowsAffected == 0) continue;
    record.dropRow("paper_tags", {{"paper_id", paperId}, {"tag_id", tagId}});
    ++change.changed;
  }
  return change;
}

// Sets one column of the papers, keeping each paper's earlier value and time of change.
BulkChange setPaperColumn(db::Executor& tx, const std::vector<std::string>& ids, const std::string& column,
                          const json& value, UndoRecord& record) {
  BulkChange change;
  for (const auto& paperId : ids) {
    const json before =
        tx.select("SELECT " + quoted(column) + " AS value, updated_at FROM papers WHERE id = $1", {paperId});
    // A paper that already holds the value keeps its updated_at and gets no undo step. The
    // comparison is between JSON values, so `value` must have the type the database returns, a
    // number for a numeric column.
    if (before.empty() || before.front().at("value") == value) continue;
    tx.execute("UPDATE papers SET " + quoted(column) +
                   " = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $2",
               {value, paperId});
    record.rewriteRow(
        "papers", {{"id", paperId}},
        {{column, before.front().at("value")}, {"updated_at", before.front().at("updated_at")}});
    ++change.changed;
  }
  return change;
}

// These names are stored with the undo record and are also what bulkActionFrom accepts, so a
// renamed one changes both.
const char* actionName(BulkActionKind kind) {
  switch (kind) {
    case BulkActionKind::AddToCollection:
      return "add_to_collection";
    case BulkActionKind::RemoveFromCollection:
      return "remove_from_collection";
    case BulkActionKind::AddTag:
      return "add_tag";
    case BulkActionKind::SetReadingStatus:
      return "set_reading_status";
    case BulkActionKind::SetFavorite:
      break;
  }
  return "set_favorite";
}

// What was verified before the transaction: the same path and digest are compared with the file
// row inside it and then used to move or delete the file.
struct FileToGo {
  std::string paperId;
  std::string path;
  std::string digest;
};

}  // namespace

// Finds the kind by comparing with actionName, so a new kind must be added to this list to be
// recognised. The value is passed on unchecked; changePapers and its helpers validate it.
BulkAction bulkActionFrom(const std::string& name, const std::string& value) {
  for (const auto kind :
       {BulkActionKind::AddToCollection, BulkActionKind::RemoveFromCollection, BulkActionKind::AddTag,
        BulkActionKind::SetReadingStatus, BulkActionKind::SetFavorite}) {
    if (name == actionName(kind)) return {kind, value};
  }
  throw AppError("Unknown bulk action.");
}

// Reading status and favourite values are checked before the transaction opens; collection and tag
// values are checked inside it, where they are looked up. The change and its undo record share
// that transaction.
BulkChange changePapers(db::Database& db, const std::vector<std::string>& paperIds,
                        const BulkAction& action) {
  const std::vector<std::string> ids = distinct(paperIds);
  if (action.kind == BulkActionKind::SetReadingStatus && action.value != "to_read" &&
      action.value != "reading" && action.value != "read") {
    throw AppError("The reading status must be to_read, reading or read.");
  }
  if (action.kind == BulkActionKind::SetFavorite && action.value != "true" && action.value != "false") {
    throw AppError("The favourite mark must be true or false.");
  }
  BulkChange change;
  db.runInTransaction([&](db::Executor& tx) {
    checkPapersExist(tx, ids);
    UndoRecord record;
    switch (action.kind) {
      case BulkActionKind::AddToCollection:
      case BulkActionKind::RemoveFromCollection:
        change =
            changeMemberships(tx, ids, action.value, action.kind == BulkActionKind::AddToCollection, record);
        break;
      case BulkActionKind::AddTag:
        change = addTag(tx, ids, action.value, record);
        break;
      case BulkActionKind::SetReadingStatus:
        change = setPaperColumn(tx, ids, "reading_status", action.value, record);
        break;
      case BulkActionKind::SetFavorite:
        // Converted to 1 or 0 so that setPaperColumn can compare it with the stored number and
        // skip papers already marked that way.
        change = setPaperColumn(tx, ids, "favorite", action.value == "true" ? 1 : 0, record);
        break;
    }
    // `papers` counts the distinct papers chosen and `changed` those altered: five ids with one
    // repeat, of which one paper already had the value, give 4 and 3. The undo reports the second
    // number.
    change.papers = static_cast<std::int64_t>(ids.size());
    record.setPapers(change.changed);
    // Saved even when nothing changed, so the caller gets a token in that case too; undoing it
    // replays no steps.
    change.undoToken = saveUndo(tx, actionName(action.kind), record);
  });
  return change;
}

// Works in three stages: verify the files, remove the rows in one transaction, then move the
// files. Files come last because a rollback cannot bring them back, so a refused removal must not
// have touched them.
PapersRemoval removePapers(db::Database& db, const std::vector<std::string>& paperIds, FileDisposal files) {
  const std::vector<std::string> ids = distinct(paperIds);
  checkPapersExist(db, ids);
  std::vector<FileToGo> toGo;
  if (files != FileDisposal::Keep) {
    for (const auto& paperId : ids) {
      const json rows = db.select(kPaperFilesSql, {paperId});
      // A paper without exactly one file row gets an empty digest here and is refused together
      // with one whose digest is missing, before anything has changed.
      const std::string digest = rows.size() == 1 ? rows::text(rows.front(), "sha256") : std::string();
      if (digest.empty()) throw AppError(kUnverifiableMessage);
      const std::string path = rows::text(rows.front(), "path");
      // A file that is already gone or changed keeps its record, so the researcher can relink it first.
      pdf::verifyLocalPdf(path, digest, pdf::kDeleteChangedMessage);
      toGo.push_back({paperId, path, digest});
    }
  }
  PapersRemoval removal;
  // Lives outside the transaction because the file loop below adds to it after the commit and it
  // is then saved a second time.
  UndoRecord record;
  db.runInTransaction([&](db::Executor& tx) {
    for (const auto& paperId : ids) {
      // One paper still linked to a Project stops the removal for the whole selection.
      const json links = tx.select(kProjectLinksSql, {paperId});
      if (!links.empty() && rows::integer(links.front(), "total") > 0) {
        throw AppError("Remove this paper from its Projects before removing it from the Library.");
      }
    }
    for (const FileToGo& file : toGo) {
      // The file checked above must still be the paper's; a relink in between would name another.
      const json rows = tx.select(kPaperFilesSql, {file.paperId});
      if (rows.size() != 1 || rows::text(rows.front(), "path") != file.path ||
          rows::text(rows.front(), "sha256") != file.digest) {
        throw AppError(kUnverifiableMessage);
      }
    }
    // Has to come before the DELETE, which takes the cascaded rows with it and leaves nothing to
    // record.
    keepRowsOfPapers(tx, ids, record);
    std::vector<json> values(ids.begin(), ids.end());
    const auto deleted =
        tx.execute("DELETE FROM papers WHERE id IN (" + placeholders(values.size()) + ")", values);
    // The existence check ran outside this transaction, so a paper may have gone since; a count
    // below the number of ids reveals that.
    if (deleted.rowsAffected != static_cast<std::int64_t>(ids.size())) throw AppError(kPaperGoneMessage);
    record.setPapers(static_cast<std::int64_t>(ids.size()));
    removal.undoToken = saveUndo(tx, "remove_papers", record);
  });
  removal.removed = static_cast<std::int64_t>(ids.size());

  // The papers are already gone from the Library here, so a file that fails is reported in its own
  // outcome and the loop goes on with the next.
  for (const FileToGo& file : toGo) {
    RemovedFile outcome{file.paperId, false, false, std::nullopt};
    try {
      const pdf::TrashedPdf trashed = pdf::trashLocalPdf(file.path, file.digest);
      outcome.trashed = true;
      record.putBackFile({{"paperId", file.paperId},
                          {"path", file.path},
                          {"sha256", file.digest},
                          {"trashedPath", trashed.trashedPath},
                          {"infoPath", trashed.infoPath}});
    } catch (const pdf::TrashUnavailable& unavailable) {
      // Permanent deletion is tried only when the Trash is unavailable and the caller allowed it;
      // any other failure to trash leaves the error as the outcome.
      if (files == FileDisposal::TrashOrDelete) {
        try {
          pdf::deleteLocalPdf(file.path, file.digest);
          // Nothing is added to the undo record for a deleted file, so an undo brings back the
          // paper's rows but does not try to restore the PDF.
          outcome.deleted = true;
        } catch (const std::exception& error) {
          outcome.error = error.what();
        }
      } else {
        outcome.error = unavailable.what();
      }
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
    removal.files.push_back(std::move(outcome));
  }
  if (!toGo.empty()) {
    // The undo record learns where the files went; without it an undo restores the records only.
    try {
      db.execute(kUpdateUndoSql, {removal.undoToken, record.toJson().dump()});
    } catch (const std::exception&) {
    }
  }
  return removal;
}

// Answers once per distinct id, in the order given. A paper without exactly one file row gets
// false instead of an error, and the digest is not checked here as it is in removePapers.
std::vector<std::pair<std::string, bool>> trashSupport(db::Executor& db,
                                                       const std::vector<std::string>& paperIds) {
  std::vector<std::pair<std::string, bool>> support;
  for (const auto& paperId : distinct(paperIds)) {
    const json rows = db.select(kPaperFilesSql, {paperId});
    support.emplace_back(paperId,
                         rows.size() == 1 && pdf::canTrashLocalPdf(rows::text(rows.front(), "path")));
  }
  return support;
}

// Puts the rows back and uses up the token in one transaction, then restores the files after the
// commit. A file that cannot be restored therefore does not undo the return of its paper.
UndoneChange undoLibraryChange(db::Database& db, const std::string& token) {
  UndoneChange undone;
  // Declared outside the transaction because its file list and paper count are needed after the
  // commit.
  json record;
  db.runInTransaction([&](db::Executor& tx) {
    const json rows = tx.select(kLoadUndoSql, {token});
    if (rows.empty()) throw AppError(kGoneUndoMessage);
    undone.action = rows::text(rows.front(), "action");
    record = json::parse(rows::text(rows.front(), "record_json"));
    // Rows come back parents first, but a row may also point at one put back later in the list.
    tx.execute("PRAGMA defer_foreign_keys = ON");
    const json& steps = record.at("steps");
    try {
      for (auto step = steps.rbegin(); step != steps.rend(); ++step) applyStep(tx, *step);
    } catch (const db::DatabaseError& error) {
      // Only a unique violation means the Library has moved on; other database errors pass through
      // unchanged.
      if (!db::isUniqueViolation(error.code())) throw;
      throw AppError(kClashUndoMessage);
    }
    // Deleted along with the replay, so a second undo with the same token finds no row and gets
    // the message that it can no longer be undone.
    tx.execute(kForgetUndoSql, {token});
  });
  undone.papers = record.value("papers", std::int64_t{0});
  for (const auto& file : record.at("files")) {
    try {
      pdf::restoreTrashedPdf({file.at("trashedPath"), file.at("infoPath")}, file.at("path"),
                             file.at("sha256"));
      // Counts only files whose restore returned without throwing; the others add their message to
      // fileErrors, and one failure does not stop the rest.
      ++undone.filesRestored;
    } catch (const std::exception& error) {
      undone.fileErrors.push_back(error.what());
    }
  }
  // A file that could not come back is recorded as missing, so its paper offers a relink.
  if (!undone.fileErrors.empty()) verifyFileStates(db);
  return undone;
}

json toJson(const BulkChange& change) {
  return {{"undoToken", change.undoToken},
          {"papers", change.papers},
          {"changed", change.changed},
          {"name", change.name}};
}

// `files` is an empty array when the PDFs were kept, and a file's `error` is null when nothing
// went wrong with it.
json toJson(const PapersRemoval& removal) {
  json files = json::array();
  for (const auto& file : removal.files) {
    files.push_back({{"paperId", file.paperId},
                     {"trashed", file.trashed},
                     {"deleted", file.deleted},
                     {"error", rows::orNull(file.error)}});
  }
  return {{"undoToken", removal.undoToken}, {"removed", removal.removed}, {"files", files}};
}

json toJson(const UndoneChange& undone) {
  return {{"action", undone.action},
          {"papers", undone.papers},
          {"filesRestored", undone.filesRestored},
          {"fileErrors", undone.fileErrors}};
}

}  // namespace quorvel::library
