// Keeps each paper's link to its PDF honest: records whether the files are still there, points a paper at
// a moved file once its fingerprint is proven identical, and removes papers, deleting the PDF from disk only
// on request and only while it is still byte for byte the imported file.
#pragma once

#include <string>

#include "db/database.h"

namespace quorvel::library {

// Asks the core for the state of every recorded path in one call (none for an empty Library) and writes
// only the rows whose state changed, with last_verified_at now.
void verifyFileStates(db::Executor& db);

// Inspects the chosen file and moves the paper's file row to it. Throws AppError "No replacement PDF was
// selected.", "The local file record no longer exists." or "The selected PDF does not match the original
// file fingerprint."; an inspection failure throws BareError with the inspection's own message. A path
// already recorded for another paper fails on the unique index (BareError) and changes nothing.
void relinkPaperFile(db::Executor& db, const std::string& paperId, const std::string& path);

// Removes the paper and everything that belongs to it. Refuses a paper that is in a project ("Remove this
// paper from its Projects before removing it from the Library."). With `deleteFile`, first deletes the PDF
// through the core's verified deletion; if that fails the Library record stays.
void removePaper(db::Executor& db, const std::string& paperId, bool deleteFile);

}  // namespace quorvel::library
