// Changes to many papers at once and their undo. Each change is one transaction that also stores what it
// takes to put the Library back as it was (the rows it removed, the links it added, the values it
// overwrote, where a removed paper's PDF went in the Trash) under a token the caller hands back to undo it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

// One of the changes the Library applies to every ticked paper.
enum class BulkActionKind { AddToCollection, RemoveFromCollection, AddTag, SetReadingStatus, SetFavorite };

struct BulkAction {
  BulkActionKind kind = BulkActionKind::AddToCollection;
  // The collection id, the tag name, the reading status, or "true"/"false" for the favourite mark.
  std::string value;
};

// Reads an action's name ("add_to_collection", "remove_from_collection", "add_tag", "set_reading_status",
// "set_favorite") with its value. Throws AppError "Unknown bulk action." for any other name.
BulkAction bulkActionFrom(const std::string& name, const std::string& value);

struct BulkChange {
  std::string undoToken;
  std::int64_t papers = 0;   // papers named
  std::int64_t changed = 0;  // of them, papers the change altered (already in the collection: not changed)
  std::string name;          // the collection's or tag's name as stored, for the notice
};

// Applies the action to every paper in one transaction. Before anything is written, every paper must be in
// the Library ("The paper is no longer in the local Library."), the collection too ("The collection is no
// longer in the Library."), and the value must pass the checks of the single-paper operation. Throws
// AppError "Choose at least one paper." for an empty list.
BulkChange changePapers(db::Database& db, const std::vector<std::string>& paperIds, const BulkAction& action);

// What a removal does with the PDFs: keep them, move them to the desktop's Trash, or move them to the
// Trash and delete for good those whose file system has none (the researcher was told so and agreed).
enum class FileDisposal { Keep, Trash, TrashOrDelete };

struct RemovedFile {
  std::string paperId;
  bool trashed = false;
  bool deleted = false;              // deleted for good
  std::optional<std::string> error;  // the record removal stands; the file stays where it was
};

struct PapersRemoval {
  std::string undoToken;
  std::int64_t removed = 0;
  std::vector<RemovedFile> files;  // one per paper when the PDFs were to go
};

// Removes the papers with everything that belongs to them (pages, notes, tags, collection links, cards) in
// one transaction that keeps a copy of those rows for undo. A paper held by a project is refused ("Remove
// this paper from its Projects before removing it from the Library."), and so, with files to go, is a paper
// whose PDF is gone or changed (the verification's message) or has no fingerprint ("The original PDF cannot
// be safely verified for deletion."): then nothing is removed. The PDFs go only after the records' removal
// has committed, each one verified again. A file that cannot go is reported in its `error`.
PapersRemoval removePapers(db::Database& db, const std::vector<std::string>& paperIds, FileDisposal files);

// Whether the PDF of each paper would go to a Trash: false for a paper whose file system has none.
std::vector<std::pair<std::string, bool>> trashSupport(db::Executor& db,
                                                       const std::vector<std::string>& paperIds);

struct UndoneChange {
  std::string action;
  std::int64_t papers = 0;
  std::int64_t filesRestored = 0;
  std::vector<std::string> fileErrors;  // files that could not be put back (their papers are back)
};

// Puts back what the change under `token` changed, in one transaction, and forgets the token; files moved
// to the Trash are put back afterwards. Throws AppError "This change can no longer be undone." for an
// unknown or already undone token, and "The Library has changed since; this change can no longer be
// undone." when a row to put back clashes with one written since (nothing is changed then).
UndoneChange undoLibraryChange(db::Database& db, const std::string& token);

nlohmann::json toJson(const BulkChange& change);
nlohmann::json toJson(const PapersRemoval& removal);
nlohmann::json toJson(const UndoneChange& undone);

}  // namespace quorvel::library
