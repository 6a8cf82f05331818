// inspect_file_states, read_pdf_bytes and delete_local_pdf. Reads and removals act on the canonical path
// that verification returned, so a link is followed to the file whose digest was checked.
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
std::string hiddenNameBeside(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "." + name + ".deleting-" + suffix;
}

// rename(2) that never replaces an existing file.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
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
  const VerifiedPdf verified = verifyLocalPdfForAccess(path, expectedSha256, kReadChangedMessage);
  if (verified.info.sizeBytes > kReadLimitBytes) throw BareError(kTooLargeMessage);

  UniqueFd file = openReadOnly(verified.osPath);
  if (!file.valid()) throw BareError("Unable to read the local PDF: " + describeOsError(errno));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0)
    throw BareError("Unable to read the local PDF: " + describeOsError(errno));
  if (!S_ISREG(opened.st_mode)) throw BareError(kReadChangedMessage);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(verified.info.sizeBytes));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The file grew after verification; keep reading, but never hold more than the limit.
      if (bytes.size() > kReadLimitBytes) throw BareError(kTooLargeMessage);
      bytes.resize(bytes.size() + 65536);
    }
    const long n = readSome(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) throw BareError("Unable to read the local PDF: " + describeOsError(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kReadLimitBytes) throw BareError(kTooLargeMessage);
  bytes.resize(filled);
  return bytes;
}

void deleteLocalPdf(const std::string& path, const std::string& expectedSha256) {
  const OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kDeleteChangedMessage, 0, nullptr);
  const std::string& current = opened.verified.osPath;

  // The name may have been given to another file since the digest was read. Moving whatever the name holds
  // now aside in one step freezes it: from then on the hidden entry can be checked at leisure and is only
  // removed when it is the very file that was hashed, with the same content still.
  std::string hidden;
  for (int attempt = 0;; ++attempt) {
    hidden = hiddenNameBeside(current);
    if (renameWithoutReplacing(current, hidden)) break;
    if (errno != EEXIST || attempt == 8) throw BareError(kDeleteFailedPrefix + describeOsError(errno));
  }
  const PathStatus moved = statNotFollowingLinks(hidden);
  const bool same = moved.errorNumber == 0 && moved.info.st_dev == opened.opened.st_dev &&
                    moved.info.st_ino == opened.opened.st_ino &&
                    digestFromStart(opened.file.get()) == expectedSha256;
  if (!same) {
    // Put it back unless the name was taken meanwhile; either way the other file is never removed.
    renameWithoutReplacing(hidden, current);
    throw BareError(kDeleteChangedMessage);
  }
  if (::unlink(hidden.c_str()) != 0) {
    const int error = errno;
    renameWithoutReplacing(hidden, current);
    throw BareError(kDeleteFailedPrefix + describeOsError(error));
  }
}

}  // namespace quorvel::pdf
