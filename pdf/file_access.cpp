// inspect_file_states, read_pdf_bytes and delete_local_pdf. Reads and removals act on the canonical path
// that verification returned, so a link is followed to the file whose digest was checked.
#include "pdf/file_access.h"

#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "pdf/posix_file.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

constexpr const char* kTooLargeMessage = "PDF Viewer currently supports files up to 512 MB.";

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
    const PathStatus status = statFollowingLinks(path);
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
  const VerifiedPdf verified = verifyLocalPdfForAccess(path, expectedSha256, kDeleteChangedMessage);
  if (::unlink(verified.osPath.c_str()) != 0) {
    throw BareError("Unable to delete the local PDF: " + describeOsError(errno));
  }
}

}  // namespace quorvel::pdf
