// The inspection steps in their fixed order: canonicalise, check type and extension, open, read the header
// through a small buffer, then stream the rest through SHA-256 in bounded chunks. The first failing step
// decides the message; the file is read at most once and never written.
#include "pdf/inspection.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "pdf/posix_file.h"
#include "pdf/sha256.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

constexpr std::size_t kHeaderBufferSize = 8192;
constexpr std::size_t kHashChunkSize = 65536;
constexpr char kPdfMarker[] = "%PDF-";
constexpr std::size_t kPdfMarkerSize = 5;

[[noreturn]] void fail(const std::string& message) {
  throw BareError(message);
}

std::string canonicalise(const std::string& path) {
  if (hasEmbeddedNul(path)) fail("Unable to access file: file name contained an unexpected NUL byte");
  // Escaped bytes of a path recorded from a name that is not UTF-8 go back to the bytes themselves.
  const std::string bytes = osPath(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes.c_str(), nullptr), &std::free);
  if (!resolved) fail("Unable to access file: " + describeOsError(errno));
  return resolved.get();
}

std::string finalComponent(const std::string& canonicalPath) {
  const std::size_t slash = canonicalPath.rfind('/');
  return slash == std::string::npos ? canonicalPath : canonicalPath.substr(slash + 1);
}

std::optional<std::int64_t> millisecondsSinceEpoch(const struct timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  const std::int64_t seconds = time.tv_sec;
  if (seconds > (INT64_MAX - 999) / 1000) return std::nullopt;  // not representable; never on real disks
  return seconds * 1000 + time.tv_nsec / 1'000'000;
}

// The file an inspection reads, opened, with the names it goes by.
struct ReachedFile {
  std::string osPath;  // the path bytes the record reports
  std::string name;    // the final component
  UniqueFd folder;     // set when reached without links: the folder holding `name`
  UniqueFd file;
  struct stat opened {};  // the descriptor's metadata, a regular file
};

// A path chosen for import is canonicalised, links followed, so that the Library records the file itself.
ReachedFile reachCanonical(const std::string& path) {
  ReachedFile reached;
  reached.osPath = canonicalise(path);
  const PathStatus target = statFollowingLinks(reached.osPath);
  if (target.errorNumber != 0 || !S_ISREG(target.info.st_mode)) fail("The selected path is not a file.");
  reached.name = finalComponent(reached.osPath);
  if (!hasPdfExtension(reached.name)) fail("Only PDF files can be imported.");
  reached.file = openReadOnly(reached.osPath);
  if (!reached.file.valid()) fail("Unable to open PDF: " + describeOsError(errno));
  if (::fstat(reached.file.get(), &reached.opened) != 0)
    fail("Unable to read PDF metadata: " + describeOsError(errno));
  // The path was checked before opening; what counts is what the descriptor holds (a FIFO may have been
  // put in its place meanwhile).
  if (!S_ISREG(reached.opened.st_mode)) fail("The selected path is not a file.");
  return reached;
}

// A recorded Library path is opened as it stands, following no link at any component: the Library recorded
// the canonical path, so a link there now was put in its place and may lead anywhere.
ReachedFile reachWithoutLinks(const std::string& path) {
  if (hasEmbeddedNul(path)) fail("Unable to access file: file name contained an unexpected NUL byte");
  ReachedFile reached;
  reached.osPath = osPath(path);
  EntryWithoutLinks entry;
  const int error = openWithoutLinks(reached.osPath, entry);
  if (error == ELOOP) fail(kLinkedPathMessage);
  if (error == EISDIR) fail("The selected path is not a file.");
  if (error != 0) {
    const bool onlyTheFileFailed = entry.folder.valid() && error != ENOENT && error != ENOTDIR;
    fail((onlyTheFileFailed ? "Unable to open PDF: " : "Unable to access file: ") + describeOsError(error));
  }
  if (::fstat(entry.file.get(), &reached.opened) != 0)
    fail("Unable to read PDF metadata: " + describeOsError(errno));
  if (!S_ISREG(reached.opened.st_mode)) fail("The selected path is not a file.");
  if (!hasPdfExtension(entry.name)) fail("Only PDF files can be imported.");
  reached.name = std::move(entry.name);
  reached.folder = std::move(entry.folder);
  reached.file = std::move(entry.file);
  return reached;
}

enum class Reach { Canonicalise, WithoutLinks };

// Every inspection step in order. With `keepOpen` the descriptor the digest was read from is handed back,
// and when the file is no larger than `keepUpTo` bytes so are the very bytes fed to the digest. Polls
// `cancel` between chunks.
OpenedPdf inspectFile(const std::string& path, Reach reach, bool keepOpen, std::uint64_t keepUpTo,
                      const CancelFlag* cancel) {
  ReachedFile reached = reach == Reach::Canonicalise ? reachCanonical(path) : reachWithoutLinks(path);
  UniqueFd& file = reached.file;
  const std::string& name = reached.name;

  const struct stat& opened = reached.opened;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // The header comes through a small buffer so that a non-PDF costs one short read and is never hashed.
  std::vector<unsigned char> buffer(kHashChunkSize);
  std::size_t buffered = 0;
  while (buffered < kPdfMarkerSize) {
    const long n = readSome(file.get(), buffer.data() + buffered, kHeaderBufferSize - buffered);
    if (n <= 0) fail("The file is too small to be a valid PDF.");
    buffered += static_cast<std::size_t>(n);
  }
  if (std::memcmp(buffer.data(), kPdfMarker, kPdfMarkerSize) != 0) {
    fail("The selected file does not have a valid PDF header.");
  }

  const bool keep = keepOpen && static_cast<std::uint64_t>(opened.st_size) <= keepUpTo;
  std::optional<std::string> kept;
  if (keep) {
    kept.emplace();
    kept->reserve(static_cast<std::size_t>(opened.st_size));
  }
  const auto feed = [&](Sha256& hash, std::size_t size) {
    hash.update(buffer.data(), size);
    if (!kept) return;
    if (kept->size() + size > keepUpTo) {
      kept.reset();  // the file grew past the limit while being read: it is parsed from the descriptor
      return;
    }
    kept->append(reinterpret_cast<const char*>(buffer.data()), size);
  };

  Sha256 hash;
  feed(hash, buffered);
  for (;;) {
    throwIfCancelled(cancel);
    const long n = readSome(file.get(), buffer.data(), buffer.size());
    if (n < 0) fail("Unable to read PDF: " + describeOsError(errno));
    if (n == 0) break;
    feed(hash, static_cast<std::size_t>(n));
  }

  if (name.empty()) fail("The PDF filename is not valid Unicode.");

  OpenedPdf result;
  PdfFileInfo& info = result.verified.info;
  info.path = pathText(reached.osPath);
  info.filename = toUtf8Lossy(name);  // for display only; the path keeps the exact bytes
  info.sizeBytes = static_cast<std::uint64_t>(opened.st_size);
  info.modifiedAtMs = millisecondsSinceEpoch(opened.st_mtim);
  info.sha256 = hash.finishHex();
  result.verified.osPath = reached.osPath;
  result.opened = opened;
  result.bytes = std::move(kept);
  if (keepOpen) {
    result.file = std::move(file);
    result.folder = std::move(reached.folder);
    result.name = std::move(reached.name);
  }
  return result;
}

}  // namespace

PdfFileInfo inspectPdfPath(const std::string& path, const CancelFlag* cancel) {
  return std::move(inspectFile(path, Reach::Canonicalise, false, 0, cancel).verified.info);
}

OpenedPdf inspectPdfKeepingOpen(const std::string& path, std::uint64_t keepUpTo, const CancelFlag* cancel) {
  return inspectFile(path, Reach::Canonicalise, true, keepUpTo, cancel);
}

OpenedPdf openVerifiedPdf(const std::string& path, const std::string& expectedSha256,
                          const std::string& changedMessage, std::uint64_t keepUpTo,
                          const CancelFlag* cancel) {
  OpenedPdf opened = inspectFile(path, Reach::WithoutLinks, true, keepUpTo, cancel);
  // Byte for byte: the Library stores only the lower-case form, so any other spelling means "changed".
  if (opened.verified.info.sha256 != expectedSha256) fail(changedMessage);
  return opened;
}

VerifiedPdf verifyLocalPdfForAccess(const std::string& path, const std::string& expectedSha256,
                                    const std::string& changedMessage) {
  VerifiedPdf verified = std::move(inspectFile(path, Reach::WithoutLinks, false, 0, nullptr).verified);
  if (verified.info.sha256 != expectedSha256) fail(changedMessage);
  return verified;
}

PdfFileInfo verifyLocalPdf(const std::string& path, const std::string& expectedSha256,
                           const std::string& changedMessage) {
  return verifyLocalPdfForAccess(path, expectedSha256, changedMessage).info;
}

std::vector<PdfInspection> inspectPdfFiles(const std::vector<std::string>& paths, const CancelFlag* cancel) {
  std::vector<PdfInspection> records;
  records.reserve(paths.size());
  for (const std::string& path : paths) {
    try {
      records.push_back(PdfInspection::ready(inspectPdfPath(path, cancel)));
    } catch (const BareError& error) {
      records.push_back(PdfInspection::failed(path, error.what()));
    }
  }
  return records;
}

PdfInspection PdfInspection::ready(PdfFileInfo info) {
  PdfInspection record;
  record.status = Status::Ready;
  record.path = std::move(info.path);
  record.filename = std::move(info.filename);
  record.sizeBytes = info.sizeBytes;
  record.modifiedAtMs = info.modifiedAtMs;
  record.sha256 = std::move(info.sha256);
  return record;
}

PdfInspection PdfInspection::failed(std::string path, std::string error) {
  PdfInspection record;
  record.status = Status::Failed;
  record.path = std::move(path);
  record.error = std::move(error);
  return record;
}

PdfFileInfo PdfInspection::info() const {
  return {path, filename, sizeBytes, modifiedAtMs, sha256};
}

nlohmann::ordered_json PdfInspection::toJson() const {
  // ordered_json keeps the keys in the order they are written; the record promises that order.
  nlohmann::ordered_json record;
  if (isReady()) {
    record["status"] = "ready";
    record["path"] = path;
    record["filename"] = filename;
    record["size_bytes"] = sizeBytes;
    record["modified_at_ms"] = modifiedAtMs ? nlohmann::ordered_json(*modifiedAtMs) : nullptr;
    record["sha256"] = sha256;
  } else {
    record["status"] = "failed";
    record["path"] = path;
    record["error"] = error;
  }
  return record;
}

nlohmann::ordered_json toJson(const std::vector<PdfInspection>& inspections) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const PdfInspection& record : inspections) array.push_back(record.toJson());
  return array;
}

}  // namespace quorvel::pdf
