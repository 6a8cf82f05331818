// inspect_file_states, read_pdf_bytes and delete_local_pdf. Reads and removals act on the one descriptor the
// digest was computed from, reached without following links, never on a second opening of the path.
#include "pdf/file_access.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "common/errors.h"
#include "pdf/posix_file.h"
#include "pdf/sha256.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

constexpr const char* kTooLargeMessage = "PDF Viewer currently supports files up to 512 MB.";
constexpr const char* kDeleteFailedPrefix = "Unable to delete the local PDF: ";
constexpr const char* kTrashFailedPrefix = "Unable to move the local PDF to the Trash: ";
constexpr const char* kRestoreFailedPrefix = "Unable to restore the PDF from the Trash: ";
constexpr const char* kNotInTrashMessage = "The PDF is no longer in the Trash.";

// SHA-256 of everything the descriptor reads from its start; empty when a read fails.
std::string digestFromStart(int fd) {
  Sha256 hash;
  std::vector<unsigned char> buffer(65536);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return hash.finishHex();
}

// A name in the same folder that no file has, so the rename can neither cross file systems nor replace one.
std::string hiddenNameBeside(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return "." + name + ".deleting-" + suffix;
}

// rename(2) inside one folder that never replaces an existing entry.
bool renameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
  return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
}

// A new private folder beside `name`; returns its name, or an empty string with errno set.
std::string makeHoldingFolder(int folder) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".quorvel-trash-%016llx", static_cast<unsigned long long>(random()));
    if (::mkdirat(folder, name, 0700) == 0) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

std::string parentPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* FileState::stateName(State state) {
  switch (state) {
    case State::Available:
      return "available";
    case State::PermissionDenied:
      return "permission_denied";
    case State::Missing:
      break;
  }
  return "missing";
}

nlohmann::ordered_json FileState::toJson() const {
  nlohmann::ordered_json record;
  record["path"] = path;
  record["state"] = stateName(state);
  return record;
}

nlohmann::ordered_json toJson(const std::vector<FileState>& states) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const FileState& state : states) array.push_back(state.toJson());
  return array;
}

std::vector<FileState> inspectFileStates(const std::vector<std::string>& paths) {
  std::vector<FileState> states;
  states.reserve(paths.size());
  for (const std::string& path : paths) {
    const PathStatus status = statFollowingLinks(osPath(path));
    FileState::State state = FileState::State::Missing;
    if (status.errorNumber == 0) {
      if (S_ISREG(status.info.st_mode)) state = FileState::State::Available;
    } else if (status.errorNumber == EACCES || status.errorNumber == EPERM) {
      state = FileState::State::PermissionDenied;  // the two errno values of the "permission denied" kind
    }
    states.push_back({path, state});
  }
  return states;
}

std::string readPdfBytes(const std::string& path, const std::string& expectedSha256) {
  // One opening: the bytes handed out are the very bytes the digest was computed from.
  OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kReadChangedMessage, kReadLimitBytes, nullptr);
  // Without kept bytes the file was, or grew while hashed, past the limit.
  if (!opened.bytes) throw BareError(kTooLargeMessage);
  return std::move(*opened.bytes);
}

void deleteLocalPdf(const std::string& path, const std::string& expectedSha256) {
  const OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kDeleteChangedMessage, 0, nullptr);
  const int folder = opened.folder.get();
  const std::string& name = opened.name;

  // The name may have been given to another file, or a link, since the digest was read. Moving whatever
  // the name holds now aside in one step, inside the folder that was reached without links, freezes it:
  // from then on the hidden entry can be checked at leisure and is only removed when it is the very file
  // that was hashed, with the same content still.
  std::string hidden;
  for (int attempt = 0;; ++attempt) {
    hidden = hiddenNameBeside(name);
    if (renameWithoutReplacing(folder, name, hidden)) break;
    if (errno != EEXIST || attempt == 8) throw BareError(kDeleteFailedPrefix + describeOsError(errno));
  }
  struct stat moved {};
  const bool same = ::fstatat(folder, hidden.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(moved.st_mode) && moved.st_dev == opened.opened.st_dev &&
                    moved.st_ino == opened.opened.st_ino &&
                    digestFromStart(opened.file.get()) == expectedSha256;
  if (!same) {
    // Put it back unless the name was taken meanwhile; either way the other file is never removed. A link
    // that can no longer go back is only a name whose place a newer entry took, as a rename over it would
    // have; removing it leaves its target alone.
    if (!renameWithoutReplacing(folder, hidden, name) && errno == EEXIST && S_ISLNK(moved.st_mode)) {
      ::unlinkat(folder, hidden.c_str(), 0);
    }
    throw BareError(kDeleteChangedMessage);
  }
  if (::unlinkat(folder, hidden.c_str(), 0) != 0) {
    const int error = errno;
    renameWithoutReplacing(folder, hidden, name);
    throw BareError(kDeleteFailedPrefix + describeOsError(error));
  }
}

bool canTrashLocalPdf(const std::string& path) {
  return !hasEmbeddedNul(path) && canMoveToTrash(osPath(path));
}

TrashedPdf trashLocalPdf(const std::string& path, const std::string& expectedSha256) {
  const OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kDeleteChangedMessage, 0, nullptr);
  const int folder = opened.folder.get();
  const std::string& name = opened.name;

  // The Trash names its entry after the file's own name, so the name is frozen by moving it, unchanged, into
  // a folder of its own that only this user can enter: there it is checked, and what is trashed is the
  // entry that was checked. The folder is on the same file system, so the Trash chosen is the file's.
  const std::string hold = makeHoldingFolder(folder);
  if (hold.empty()) throw BareError(kTrashFailedPrefix + describeOsError(errno));
  const UniqueFd holdFolder(::openat(folder, hold.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto dropHold = [&] { ::unlinkat(folder, hold.c_str(), AT_REMOVEDIR); };
  if (!holdFolder.valid() ||
      ::renameat2(folder, name.c_str(), holdFolder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    dropHold();
    throw BareError(kTrashFailedPrefix + describeOsError(error));
  }
  const auto putBack = [&] {
    ::renameat2(holdFolder.get(), name.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    dropHold();
  };
  struct stat moved {};
  const bool same = ::fstatat(holdFolder.get(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(moved.st_mode) && moved.st_dev == opened.opened.st_dev &&
                    moved.st_ino == opened.opened.st_ino &&
                    digestFromStart(opened.file.get()) == expectedSha256;
  if (!same) {
    putBack();
    throw BareError(kDeleteChangedMessage);
  }

  const std::string original = opened.verified.osPath;
  const std::string held = parentPath(original) + "/" + hold + "/" + name;
  std::string failure;
  const TrashOutcome outcome = moveToTrash(held, failure);
  if (outcome != TrashOutcome::Moved) {
    putBack();
    if (outcome == TrashOutcome::Unavailable) throw TrashUnavailable();
    throw BareError(kTrashFailedPrefix + failure);
  }
  dropHold();
  const auto trashed = findTrashEntry(held, moved.st_dev, moved.st_ino);
  // The file is in a Trash (GIO said so), but not where a Trash keeps its entries: it cannot be put back.
  if (!trashed) throw BareError(std::string(kTrashFailedPrefix) + "the Trash entry was not found.");
  recordTrashOrigin(*trashed, held, original);
  return *trashed;
}

void restoreTrashedPdf(const TrashedPdf& trashed, const std::string& originalPath,
                       const std::string& expectedSha256) {
  const PathStatus present = statNotFollowingLinks(trashed.trashedPath);
  if (present.errorNumber != 0) throw BareError(kNotInTrashMessage);
  const OpenedPdf opened =
      openVerifiedPdf(pathText(trashed.trashedPath), expectedSha256, kReadChangedMessage, 0, nullptr);
  EntryWithoutLinks target;
  const int status = openWithoutLinks(osPath(originalPath), target);
  if (status == 0) throw BareError("Another file now has the PDF's name; the PDF stays in the Trash.");
  if (status != ENOENT || !target.folder.valid())
    throw BareError(kRestoreFailedPrefix + describeOsError(status));
  if (::renameat2(opened.folder.get(), opened.name.c_str(), target.folder.get(), target.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error == EEXIST) throw BareError("Another file now has the PDF's name; the PDF stays in the Trash.");
    throw BareError(kRestoreFailedPrefix + describeOsError(error));
  }
  // The Trash's entry may have been swapped between the check and the move: only the file hashed stays.
  struct stat placed {};
  if (::fstatat(target.folder.get(), target.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
      placed.st_dev != opened.opened.st_dev || placed.st_ino != opened.opened.st_ino) {
    ::renameat2(target.folder.get(), target.name.c_str(), opened.folder.get(), opened.name.c_str(),
                RENAME_NOREPLACE);
    throw BareError(kReadChangedMessage);
  }
  ::unlink(trashed.infoPath.c_str());
}

}  // namespace quorvel::pdf
