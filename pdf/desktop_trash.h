// The desktop's Trash (the freedesktop.org Trash that file managers share), reached through GIO: whether a
// file can go there, moving it there, finding the entry it became and correcting the place recorded for it.
// Paths are the OS's bytes. Nothing here verifies a file's content; file_access.cpp does that first.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/errors.h"

namespace quorvel::pdf {

// Where a file went in a Trash: its entry under files/ and the .trashinfo beside it under info/.
struct TrashedPdf {
  std::string trashedPath;
  std::string infoPath;
};

// The file system holding a file has no Trash (another file system without one, or a system mount), so the
// file could only be deleted for good. Nothing was changed when this is thrown.
class TrashUnavailable : public BareError {
 public:
  TrashUnavailable() : BareError("This file system has no Trash; the PDF was not deleted.") {}
};

// True when GIO would move the entry at `path` to a Trash (its folder is writable and its file system has
// a Trash, or may make one). Does not follow a link at the end of the path; never throws.
bool canMoveToTrash(const std::string& path);

enum class TrashOutcome { Moved, Unavailable, Failed };

// Moves the entry at `path` to its file system's Trash, as a file manager does; `failure` receives GIO's
// message when the move fails for another reason than a missing Trash.
TrashOutcome moveToTrash(const std::string& path, std::string& failure);

// The Trash entry whose .trashinfo names `trashedFrom` and which is the file `device`/`inode`, looked for in
// the Trash of the home folder and in those at the top of the file system holding `trashedFrom`.
std::optional<TrashedPdf> findTrashEntry(const std::string& trashedFrom, dev_t device, ino_t inode);

// Records `originalPath` instead of `trashedFrom` as the place the entry came from, so the file managers'
// Restore puts it there; a Trash at the top of a file system keeps its paths relative to that top. Returns
// false when the .trashinfo could not be rewritten (the entry stays in the Trash either way).
bool recordTrashOrigin(const TrashedPdf& trashed, const std::string& trashedFrom,
                       const std::string& originalPath);

}  // namespace quorvel::pdf
