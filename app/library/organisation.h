// Collections, folders, tags, notes, the favourite mark and the reading status: small statements over the
// organisation tables that never touch a PDF. Name checks run before any statement; names and their limits
// are measured in UTF-16 code units after trimming White_Space.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

struct CollectionSummary {
  std::string id;
  std::optional<std::string> parentId;
  std::string name;
  std::string kind;  // 'collection' or 'folder'
  std::int64_t paperCount = 0;
};

struct PaperNote {
  std::string id;
  std::string paperId;
  std::string content;
  std::optional<std::int64_t> pageNumber;
  std::optional<std::string> color;
  std::string createdAt;
  std::string updatedAt;
};

inline constexpr std::size_t kMaxCollectionNameLength = 80;
inline constexpr std::size_t kMaxTagNameLength = 40;
// A note is free text of any kind, but it is kept in one row and shown whole in the drawer.
inline constexpr std::size_t kMaxNoteLength = 100'000;

// A top-level collection (or folder) at position 0; returns its id. Throws AppError "Collection name cannot
// be empty.", "Collection name must be 80 characters or fewer." or, when the name equals another top-level
// one after lower-casing (whatever its kind), "A collection with this name already exists."; any other
// failure of the insert passes on unchanged. A kind other than 'collection' or 'folder' throws AppError "A
// collection's kind must be collection or folder.".
std::string createCollection(db::Executor& db, const std::string& name,
                             const std::string& kind = "collection");

// Renames a collection or folder with the checks of createCollection; the name must be free among the
// entries beside it. Throws AppError "The collection is no longer in the Library." for an unknown id.
void renameCollection(db::Executor& db, const std::string& collectionId, const std::string& name);

// Deletes a collection or folder in one transaction. Its papers stay in the Library (only their links to it
// go); the entries inside a folder move up to the folder's own place, refused with "A collection with this
// name already exists." when one of their names is taken there.
void deleteCollection(db::Database& db, const std::string& collectionId);

// Moves a collection or folder into a folder, or to the top level when `folderId` is empty. Refuses a target
// that is not a folder ("Collections can only be moved into a folder."), the entry itself or a folder inside
// it ("A folder cannot be moved into itself or a folder inside it.") and a name taken in the target.
void moveCollection(db::Executor& db, const std::string& collectionId, const std::string& folderId);

// Every collection with its paper count, by position, then by lower-cased name.
std::vector<CollectionSummary> listCollections(db::Executor& db);

// Every operation below that names a paper, a collection, a tag or a note that is not in the Library throws
// AppError before anything is written: "The paper is no longer in the local Library.", "The collection is no
// longer in the Library.", "The tag is no longer in the Library." or "The note is no longer in the Library.".

// Adds or removes the link; adding an existing link or removing a missing one changes nothing.
void setCollectionMembership(db::Executor& db, const std::string& paperId, const std::string& collectionId,
                             bool member);

void toggleFavorite(db::Executor& db, const std::string& paperId);

// Throws AppError "The reading status must be to_read, reading or read." for any other status.
void setReadingStatus(db::Executor& db, const std::string& paperId, const std::string& status);

// Finds or creates the tag (names compare without case, the first spelling is kept) and links the paper.
// Throws AppError "Tag name cannot be empty.", "Tag name must be 40 characters or fewer." or "Unable to
// create or find the tag.".
void addPaperTag(db::Executor& db, const std::string& paperId, const std::string& tagName);

// Unlinks the tag from the paper; the tag itself stays. A tag the paper does not carry changes nothing.
void removePaperTag(db::Executor& db, const std::string& paperId, const std::string& tagId);

// The paper's notes, most recently updated first.
std::vector<PaperNote> listPaperNotes(db::Executor& db, const std::string& paperId);

// Throws AppError "Note cannot be empty." for content that is empty after trimming and "Note must be
// 100,000 characters or fewer." past kMaxNoteLength UTF-16 code units.
void addPaperNote(db::Executor& db, const std::string& paperId, const std::string& content);

void deletePaperNote(db::Executor& db, const std::string& noteId);

nlohmann::json toJson(const CollectionSummary& collection);
nlohmann::json toJson(const PaperNote& note);

}  // namespace quorvel::library
