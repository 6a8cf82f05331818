// For the file services of this layer only: verification that also hands back the canonical path exactly as
// the OS knows it (the text form in PdfFileInfo is lossy), and for extraction the open descriptor the digest
// was computed from, so that what is parsed is the file that was hashed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/cancellation.h"
#include "pdf/inspection.h"
#include "pdf/posix_file.h"

namespace quorvel::pdf {

struct VerifiedPdf {
  PdfFileInfo info;
  std::string osPath;  // canonical path bytes, possibly not UTF-8
};

// verifyLocalPdf with the raw path bytes; same failures.
VerifiedPdf verifyLocalPdfForAccess(const std::string& path, const std::string& expectedSha256,
                                    const std::string& changedMessage);

// A verified file still open: `file` is the descriptor the digest was read from and `opened` its metadata
// taken before the first byte was read; `folder` is the folder it was found in and `name` its entry there,
// reached without following any link. `bytes` holds exactly the bytes that were hashed when the file was
// no larger than the limit asked for, and is empty otherwise.
struct OpenedPdf {
  VerifiedPdf verified;
  UniqueFd folder;
  std::string name;
  UniqueFd file;
  struct stat opened {};
  std::optional<std::string> bytes;
};

// verifyLocalPdf that keeps the file and its folder open (and its bytes, up to `keepUpTo`). Same failures,
// plus Cancelled when `cancel` is set while the file is hashed.
OpenedPdf openVerifiedPdf(const std::string& path, const std::string& expectedSha256,
                          const std::string& changedMessage, std::uint64_t keepUpTo,
                          const CancelFlag* cancel);

// inspectPdfPath (a chosen path, canonicalised, links followed) that keeps the file open and, up to
// `keepUpTo`, its bytes, for an import that extracts what it has just hashed. Same failures.
OpenedPdf inspectPdfKeepingOpen(const std::string& path, std::uint64_t keepUpTo, const CancelFlag* cancel);

}  // namespace quorvel::pdf
