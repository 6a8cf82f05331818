// Keeps each paper's link to its PDF honest: records whether the files are still there, points a paper at
// a moved file once its fingerprint is proven identical, and removes papers, deleting the PDF from disk only
// on request (to the desktop's Trash) and only while it is still byte for byte the imported file.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/database.h"

namespace quorvel::library {

// Asks the core for the state of every recorded path in one call (none for an empty Library) and writes
// only the rows whose state changed, with last_verified_at now.
void verifyFileStates(db::Executor& db);

// Inspects the chosen file and moves the paper's file row to it. Throws AppError "No replacement PDF was
// selected.", "The local file record no longer exists." or "The selected PDF does not match the original
// file fingerprint."; an inspection failure throws BareError with the inspection's own message. A path
// already recorded for another paper fails on the unique index (BareError) and changes nothing. The check
// and the move are one transaction. A paper whose extraction had failed is made 'pending' again; returns
// true then, and the caller hands it to the background extraction.
bool relinkPaperFile(db::Database& db, const std::string& paperId, const std::string& path);

// Inside a relink's transaction: a paper whose extraction failed (its file was gone or still being copied)
// is made 'pending' again. Returns true then, and the caller hands it to the background extraction.
bool queueFailedExtractionAgain(db::Executor& tx, const std::string& paperId);

// What became of the PDF when a paper was removed. `fileDeleted` says the file left its place, `fileTrashed`
// that it went to the desktop's Trash (so the undo can put it back). `fileError` is set when the record was
// removed but the file was asked to go and is still on disk (changed meanwhile, no Trash, or the move
// failed). `undoToken` takes the removal back (undoLibraryChange).
struct PaperRemoval {
  bool fileDeleted = false;
  bool fileTrashed = false;
  std::optional<std::string> fileError;
  std::string undoToken;
};

// Removes the paper and everything that belongs to it, in one transaction with its guard: a paper that is
// in a project is refused ("Remove this paper from its Projects before removing it from the Library.").
// With `deleteFile`, the PDF is verified first (a file that is already gone or changed keeps the record:
// the verification's message is thrown), and moved to the desktop's Trash only after the record removal
// has committed, through the core's verified move, so a file never goes while its record remains. Where
// its file system has no Trash it is deleted for good only with `permanentWhereNoTrash` (the researcher was
// told). A file that cannot go then is reported in `fileError`; the record removal stands. A paper that is
// not in the Library throws AppError "The paper is no longer in the local Library." and nothing is touched.
// This is removePapers (library_changes.h) for one paper.
PaperRemoval removePaper(db::Database& db, const std::string& paperId, bool deleteFile,
                         bool permanentWhereNoTrash = false);

nlohmann::json toJson(const PaperRemoval& removal);

}  // namespace quorvel::library
