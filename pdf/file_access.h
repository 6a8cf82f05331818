// Verified access to files already in the Library: their presence, their bytes and their removal. A file is
// read or deleted only after verifyLocalPdf has proved it still has the digest recorded at import.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pdf/desktop_trash.h"

namespace quorvel::pdf {

// The largest file readPdfBytes hands out (512 MiB); one byte more is refused.
inline constexpr std::uint64_t kReadLimitBytes = 536'870'912;

struct FileState {
  enum class State { Available, Missing, PermissionDenied };

  std::string path;  // exactly as given
  State state = State::Missing;

  static const char* stateName(State state);  // "available", "missing", "permission_denied"
  nlohmann::ordered_json toJson() const;      // {"path","state"}
};

nlohmann::ordered_json toJson(const std::vector<FileState>& states);

// One metadata query per path (following links, no canonicalisation); never opens a file, never throws.
std::vector<FileState> inspectFileStates(const std::vector<std::string>& paths);

// The whole file after verification and the 512 MiB check: exactly the bytes that were hashed, read through
// the one descriptor of the verification. Throws BareError with the verification's message (a link on the
// path included) or "PDF Viewer currently supports files up to 512 MB.".
std::string readPdfBytes(const std::string& path, const std::string& expectedSha256);

// Removes the verified file at its recorded path, which must lead through no link. Only the file whose
// digest was read is ever removed: inside the folder reached without links, the name is first moved aside
// atomically, and the entry is unlinked only when it is the same inode as the hashed descriptor and still
// has the digest; otherwise it is moved back and the call fails with the changed message. Throws BareError
// with the verification's message, the changed message, or "Unable to delete the local PDF: ..." (the file
// then stays under its name).
void deleteLocalPdf(const std::string& path, const std::string& expectedSha256);

// True when the file at the recorded path could go to the desktop's Trash rather than be deleted for good.
// Looks at the path only (no verification); never throws.
bool canTrashLocalPdf(const std::string& path);

// Moves the verified file at its recorded path to the desktop's Trash. As deleteLocalPdf does, it first
// moves the name into a private folder beside it in one step and trashes it only when that entry is the
// very file that was hashed, with the same content; the .trashinfo then names the recorded path, so Restore
// puts it back there. Throws TrashUnavailable (nothing moved) when the file system has no Trash, BareError
// with the verification's message, the changed message, or "Unable to move the local PDF to the Trash: ...".
TrashedPdf trashLocalPdf(const std::string& path, const std::string& expectedSha256);

// Puts a file trashLocalPdf moved back at `originalPath` when it still has the digest, never replacing a
// file that took the name meanwhile, and removes its .trashinfo. Throws BareError "The PDF is no longer in
// the Trash.", "Another file now has the PDF's name; the PDF stays in the Trash." or "Unable to restore the
// PDF from the Trash: ...".
void restoreTrashedPdf(const TrashedPdf& trashed, const std::string& originalPath,
                       const std::string& expectedSha256);

}  // namespace quorvel::pdf
