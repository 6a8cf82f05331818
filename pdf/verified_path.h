// For the file services of this layer only: verification that also hands back the canonical path exactly as
// the OS knows it. The text form in PdfFileInfo is lossy, so file access must go on with these bytes.
#pragma once

#include <string>

#include "pdf/inspection.h"

namespace quorvel::pdf {

struct VerifiedPdf {
  PdfFileInfo info;
  std::string osPath;  // canonical path bytes, possibly not UTF-8
};

// verifyLocalPdf with the raw canonical path; same failures.
VerifiedPdf verifyLocalPdfForAccess(const std::string& path, const std::string& expectedSha256,
                                    const std::string& changedMessage);

}  // namespace quorvel::pdf
