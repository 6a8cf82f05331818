// Single-path PDF inspection (canonical path, extension and header checks, streaming SHA-256), the
// verification that guards every later read, extraction or deletion, and the list and folder commands
// built on it. Nothing here modifies a file or keeps state between calls; every function may run on any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/cancellation.h"

namespace quorvel::pdf {

// What a successful inspection knows about a file.
struct PdfFileInfo {
  std::string path;      // canonical absolute path as text, exact bytes kept (pathText in unicode_text.h)
  std::string filename;  // final component for display: invalid UTF-8 shown as U+FFFD
  std::uint64_t sizeBytes = 0;
  std::optional<std::int64_t> modifiedAtMs;  // milliseconds since 1970, rounded down; empty before 1970
  std::string sha256;                        // 64 lower-case hex digits of the whole content
};

// The outcome of inspecting one path: ready (with the file's info) or failed (with the caller's own path
// string and a message).
struct PdfInspection {
  enum class Status { Ready, Failed };

  Status status = Status::Failed;
  std::string path;  // canonical path when ready, the input string unchanged when failed
  std::string filename;
  std::uint64_t sizeBytes = 0;
  std::optional<std::int64_t> modifiedAtMs;
  std::string sha256;
  std::string error;  // set only when failed

  static PdfInspection ready(PdfFileInfo info);
  static PdfInspection failed(std::string path, std::string error);

  bool isReady() const { return status == Status::Ready; }
  PdfFileInfo info() const;  // the ready fields; meaningful only when isReady()

  // {"status":"ready","path","filename","size_bytes","modified_at_ms","sha256"} or
  // {"status":"failed","path","error"}, keys in that order.
  nlohmann::ordered_json toJson() const;
};

nlohmann::ordered_json toJson(const std::vector<PdfInspection>& inspections);

// Inspects one path. Throws BareError with the inspection's message ("Unable to access file: ...",
// "Only PDF files can be imported.", ...) when the path is not a readable PDF. Reads the file exactly once,
// holding one 64 KiB chunk at a time; throws Cancelled when `cancel` is set between two chunks.
PdfFileInfo inspectPdfPath(const std::string& path, const CancelFlag* cancel = nullptr);

// One record per input, in input order; a path that cannot be inspected gives a failed record. Never throws
// because of a path; throws Cancelled when `cancel` is set (no partial list).
std::vector<PdfInspection> inspectPdfFiles(const std::vector<std::string>& paths,
                                           const CancelFlag* cancel = nullptr);

// Walks folders (depth first, links below a root not followed) and inspects every PDF found, plus every file
// given directly. Scan failures ("The selected path is no longer available.", "Unable to scan folder entry:
// ...") come first, then one record per candidate. No de-duplication. The two are the same operation
// under the two names the interface uses.
std::vector<PdfInspection> inspectPdfDirectories(const std::vector<std::string>& paths,
                                                 const CancelFlag* cancel = nullptr);
std::vector<PdfInspection> inspectPdfEntries(const std::vector<std::string>& paths,
                                             const CancelFlag* cancel = nullptr);

// The messages with which verifyLocalPdf reports a changed digest, one per caller.
inline constexpr const char* kExtractChangedMessage =
    "The PDF changed after import. Relink or re-import it before extraction.";
inline constexpr const char* kReadChangedMessage =
    "The local PDF changed after import. Relink it before opening.";
inline constexpr const char* kDeleteChangedMessage =
    "The local PDF changed after import and was not deleted.";

// How every Library file operation refuses a recorded path that is, or leads through, a symbolic link.
inline constexpr const char* kLinkedPathMessage =
    "The Library path now leads through a symbolic link, which Quorvel does not follow for a Library file. "
    "Relink the paper to the PDF itself.";

// Re-inspects the recorded `path` and checks that its digest equals `expectedSha256` byte for byte (so an
// upper-case digest never matches). The path is the canonical one recorded at import and is opened as it
// stands: a link at any component fails with kLinkedPathMessage instead of being followed. Throws
// BareError with the inspection's message, or with `changedMessage` when the digest differs.
PdfFileInfo verifyLocalPdf(const std::string& path, const std::string& expectedSha256,
                           const std::string& changedMessage);

}  // namespace quorvel::pdf
