// Statements of the organisation operations, each beside the operation that binds it.
#include "app/library/organisation.h"

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/library/library_queries.h"
#include "common/errors.h"
#include "db/connection.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Carries out the edits to collections, tags, notes, favourite marks and reading statuses as short
// parameterised SQL. A call first trims and checks its text or fixed words in memory, then touches
// the database. A missing row is noticed in one of two ways: by a look-up before the write, or by
// a write that affects no rows. Values bind by position, so the order of each braced list must
// match $1, $2 and so on in its statement. Only deleting a collection opens a transaction here;
// the other calls run on the executor they are given.
constexpr const char* kInsertCollectionSql =
    "INSERT INTO collections (id, parent_id, name, kind, position) VALUES ($1, NULL, $2, $3, 0)";

constexpr const char* kSelectCollectionSql = "SELECT id, parent_id, kind FROM collections WHERE id = $1";

constexpr const char* kRenameCollectionSql =
    "UPDATE collections SET name = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// The inner select reads the parent of the entry about to be deleted, so this must run while that
// row still exists. With A holding B and B holding C, deleting B puts C under A. If B is at the
// top level its parent is NULL, and C becomes top-level too.
constexpr const char* kLiftChildrenSql = R"sql(
UPDATE collections
SET parent_id = (SELECT parent_id FROM collections WHERE id = $1),
    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE parent_id = $1
)sql";

constexpr const char* kDeleteCollectionSql = "DELETE FROM collections WHERE id = $1";

// 1 when $1 is $2 or one of $2's folders up to the top.
constexpr const char* kIsSelfOrAncestorSql = R"sql(
WITH RECURSIVE up(id) AS (
  SELECT $2
  UNION ALL
  SELECT c.parent_id FROM collections c JOIN up ON c.id = up.id WHERE c.parent_id IS NOT NULL
)
SELECT COUNT(*) AS n FROM up WHERE id = $1
)sql";

// A null bound to $2 puts the entry at the top level. The position is left as it was.
constexpr const char* kMoveCollectionSql =
    "UPDATE collections SET parent_id = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// Counting in a subquery keeps collections without papers in the result, with a count of 0. The
// rows come back flat and a child may precede its folder, so the tree has to be built from
// parent_id.
constexpr const char* kListCollectionsSql = R"sql(
SELECT c.id AS id, c.parent_id AS parent_id, c.name AS name, c.kind AS kind,
       (SELECT COUNT(*) FROM collection_papers cp WHERE cp.collection_id = c.id) AS paper_count
FROM collections c
ORDER BY c.position, lower(c.name)
)sql";

// Takes the collection first and the paper second, as the removal below does, because
// setCollectionMembership binds one list to whichever of the two it picks.
constexpr const char* kAddMembershipSql =
    "INSERT INTO collection_papers (collection_id, paper_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr const char* kRemoveMembershipSql =
    "DELETE FROM collection_papers WHERE collection_id = $1 AND paper_id = $2";

// The flip happens inside the statement, so no value read earlier can be stale when it is written.
constexpr const char* kToggleFavoriteSql = R"sql(
UPDATE papers
SET favorite = CASE WHEN favorite = 1 THEN 0 ELSE 1 END,
    updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $1
)sql";

// Here $1 is the status and $2 the id, the reverse of the collection updates above.
constexpr const char* kSetReadingStatusSql = R"sql(
UPDATE papers SET reading_status = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $2
)sql";

// The name column is NOCASE, so the conflict and the look-up both ignore letter case.
constexpr const char* kInsertTagSql = "INSERT INTO tags (id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr const char* kFindTagSql = "SELECT id FROM tags WHERE name = $1 COLLATE NOCASE LIMIT 1";
constexpr const char* kLinkTagSql =
    "INSERT INTO paper_tags (paper_id, tag_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr const char* kUnlinkTagSql = "DELETE FROM paper_tags WHERE paper_id = $1 AND tag_id = $2";

// Notes written within the same millisecond keep their insertion order, newest first.
constexpr const char* kListNotesSql = R"sql(
SELECT id, paper_id, content, page_number, color, created_at, updated_at
FROM paper_notes
WHERE paper_id = $1
ORDER BY updated_at DESC, rowid DESC
)sql";
// Inserts nothing for a paper that is not in the Library, so the check and the write are one statement.
constexpr const char* kInsertNoteSql = R"sql(
INSERT INTO paper_notes (id, paper_id, content)
SELECT $1, $2, $3 WHERE EXISTS (SELECT 1 FROM papers WHERE id = $2)
)sql";
constexpr const char* kPaperExistsSql = "SELECT 1 AS found FROM papers WHERE id = $1";
constexpr const char* kTagExistsSql = "SELECT 1 AS found FROM tags WHERE id = $1";
constexpr const char* kDeleteNoteSql = "DELETE FROM paper_notes WHERE id = $1";

// Returns the trimmed name, which is the one to store. A character outside the Basic Multilingual
// Plane counts as two units: 40 of them make 80 and pass, 41 make 82 and are refused.
std::string checkedCollectionName(const std::string& name) {
  const std::string trimmed(trimWhiteSpace(name));
  if (trimmed.empty()) throw AppError("Collection name cannot be empty.");
  if (utf16Length(trimmed) > kMaxCollectionNameLength) {
    throw AppError("Collection name must be 80 characters or fewer.");
  }
  return trimmed;
}

// Runs a write of a collection's name or place. Only the unique index on parent and lower-cased name means
// the name is taken; any other failure (a full disk, a lock) passes on as it is.
template <typename Write>
void writeCollectionName(Write write) {
  // The index decides at the moment of the write, so no earlier look-up of the name is needed and
  // none can be out of date.
  try {
    write();
  } catch (const db::DatabaseError& error) {
    if (!db::isUniqueViolation(error.code())) throw;
    throw AppError("A collection with this name already exists.");
  }
}

// Hands back the row because moveCollection needs its kind; the other callers use only the throw.
json existingCollection(db::Executor& db, const std::string& collectionId) {
  const json rows = db.select(kSelectCollectionSql, {collectionId});
  if (rows.empty()) throw AppError("The collection is no longer in the Library.");
  return rows.at(0);
}

void checkPaperExists(db::Executor& db, const std::string& paperId) {
  if (db.select(kPaperExistsSql, {paperId}).empty()) throw AppError(kPaperGoneMessage);
}

}  // namespace

std::string createCollection(db::Executor& db, const std::string& name, const std::string& kind) {
  const std::string trimmed = checkedCollectionName(name);
  if (kind != "collection" && kind != "folder")
    throw AppError("A collection's kind must be collection or folder.");
  const std::string id = newRowId();
  writeCollectionName([&] { db.execute(kInsertCollectionSql, {id, trimmed, kind}); });
  return id;
}

void renameCollection(db::Executor& db, const std::string& collectionId, const std::string& name) {
  const std::string trimmed = checkedCollectionName(name);
  // An update that matches no row succeeds silently, so this look-up is what reports an unknown
  // id.
  existingCollection(db, collectionId);
  writeCollectionName([&] { db.execute(kRenameCollectionSql, {collectionId, trimmed}); });
}

void deleteCollection(db::Database& db, const std::string& collectionId) {
  existingCollection(db, collectionId);
  db.runInTransaction([&](db::Executor& tx) {
    // Moving the entries up can clash with names already there. The error then leaves the lambda
    // before the delete is reached.
    writeCollectionName([&] { tx.execute(kLiftChildrenSql, {collectionId}); });
    // Links to papers go with the collection (ON DELETE CASCADE); the papers stay.
    tx.execute(kDeleteCollectionSql, {collectionId});
  });
}

void moveCollection(db::Executor& db, const std::string& collectionId, const std::string& folderId) {
  existingCollection(db, collectionId);
  // Stays null for an empty folderId, which the update stores as the top level.
  json parent = nullptr;
  if (!folderId.empty()) {
    const json folder = existingCollection(db, folderId);
    if (folder.at("kind") != "folder") throw AppError("Collections can only be moved into a folder.");
    // The query climbs from the target folder to the top and counts the moved entry on the way.
    // With A holding B, moving A into B climbs B, A and finds A once, so it is refused; moving B
    // into A climbs only A and gives 0. A loop let through here would cut its folders off from the
    // top level and leave this climb without an end.
    if (db.select(kIsSelfOrAncestorSql, {collectionId, folderId}).at(0).at("n").get<std::int64_t>() > 0) {
      throw AppError("A folder cannot be moved into itself or a folder inside it.");
    }
    parent = folderId;
  }
  writeCollectionName([&] { db.execute(kMoveCollectionSql, {collectionId, parent}); });
}

std::vector<CollectionSummary> listCollections(db::Executor& db) {
  std::vector<CollectionSummary> collections;
  for (const auto& row : db.select(kListCollectionsSql)) {
    // The values fill CollectionSummary by position, so their order must follow its fields.
    collections.push_back({rows::text(row, "id"), rows::optText(row, "parent_id"), rows::text(row, "name"),
                           rows::text(row, "kind"), rows::integer(row, "paper_count")});
  }
  return collections;
}

void setCollectionMembership(db::Executor& db, const std::string& paperId, const std::string& collectionId,
                             bool member) {
  // Both look-ups are needed for removal as well, since a delete that matches nothing raises no
  // error.
  existingCollection(db, collectionId);
  checkPaperExists(db, paperId);
  db.execute(member ? kAddMembershipSql : kRemoveMembershipSql, {collectionId, paperId});
}

void toggleFavorite(db::Executor& db, const std::string& paperId) {
  if (db.execute(kToggleFavoriteSql, {paperId}).rowsAffected == 0) throw AppError(kPaperGoneMessage);
}

void setReadingStatus(db::Executor& db, const std::string& paperId, const std::string& status) {
  if (status != "to_read" && status != "reading" && status != "read") {
    throw AppError("The reading status must be to_read, reading or read.");
  }
  // SQLite counts a matched row even when its value stays the same, so setting the current status
  // again is not mistaken for a missing paper.
  if (db.execute(kSetReadingStatusSql, {status, paperId}).rowsAffected == 0)
    throw AppError(kPaperGoneMessage);
}

void addPaperTag(db::Executor& db, const std::string& paperId, const std::string& tagName) {
  const std::string trimmed(trimWhiteSpace(tagName));
  if (trimmed.empty()) throw AppError("Tag name cannot be empty.");
  if (utf16Length(trimmed) > kMaxTagNameLength) throw AppError("Tag name must be 40 characters or fewer.");
  // Comes before the tag insert so that an unknown paper does not leave behind a new tag linked to
  // nothing.
  checkPaperExists(db, paperId);
  db.execute(kInsertTagSql, {newRowId(), trimmed});
  // The id is read back because the insert may have done nothing. If "Biology" exists and
  // "biology" is added, the fresh id is dropped and the link uses the id of "Biology".
  const json found = db.select(kFindTagSql, {trimmed});
  if (found.empty()) throw AppError("Unable to create or find the tag.");
  db.execute(kLinkTagSql, {paperId, rows::text(found.front(), "id")});
}

void removePaperTag(db::Executor& db, const std::string& paperId, const std::string& tagId) {
  // The usual case ends after one statement; the look-ups below run only to tell a missing paper
  // or tag from a missing link.
  if (db.execute(kUnlinkTagSql, {paperId, tagId}).rowsAffected > 0) return;
  // Nothing was unlinked: a paper and a tag that both exist were simply not linked, which is no error.
  checkPaperExists(db, paperId);
  if (db.select(kTagExistsSql, {tagId}).empty()) throw AppError("The tag is no longer in the Library.");
}

std::vector<PaperNote> listPaperNotes(db::Executor& db, const std::string& paperId) {
  std::vector<PaperNote> notes;
  for (const auto& row : db.select(kListNotesSql, {paperId})) {
    notes.push_back({rows::text(row, "id"), rows::text(row, "paper_id"), rows::text(row, "content"),
                     rows::optInteger(row, "page_number"), rows::optText(row, "color"),
                     rows::text(row, "created_at"), rows::text(row, "updated_at")});
  }
  return notes;
}

void addPaperNote(db::Executor& db, const std::string& paperId, const std::string& content) {
  const std::string trimmed(trimWhiteSpace(content));
  if (trimmed.empty()) throw AppError("Note cannot be empty.");
  if (utf16Length(trimmed) > kMaxNoteLength) throw AppError("Note must be 100,000 characters or fewer.");
  // The paper's id is bound once and used twice, as the value to store and in the EXISTS test. No
  // row inserted therefore means the paper is not there.
  if (db.execute(kInsertNoteSql, {newRowId(), paperId, trimmed}).rowsAffected == 0) {
    throw AppError(kPaperGoneMessage);
  }
}

void deletePaperNote(db::Executor& db, const std::string& noteId) {
  if (db.execute(kDeleteNoteSql, {noteId}).rowsAffected == 0)
    throw AppError("The note is no longer in the Library.");
}

json toJson(const CollectionSummary& collection) {
  return {{"id", collection.id},
          {"parentId", rows::orNull(collection.parentId)},
          {"name", collection.name},
          {"kind", collection.kind},
          {"paperCount", collection.paperCount}};
}

json toJson(const PaperNote& note) {
  return {{"id", note.id},
          {"paperId", note.paperId},
          {"content", note.content},
          {"pageNumber", rows::orNull(note.pageNumber)},
          {"color", rows::orNull(note.color)},
          {"createdAt", note.createdAt},
          {"updatedAt", note.updatedAt}};
}

}  // namespace quorvel::library
