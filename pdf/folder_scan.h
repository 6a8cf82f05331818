// Turns dropped or chosen paths into the list of files to inspect: files given directly, and every PDF
// found by walking the folders given. Problems with single paths become failed records; nothing throws.
#pragma once

#include <string>
#include <vector>

#include "pdf/inspection.h"

namespace quorvel::pdf {

struct PdfCandidates {
  std::vector<std::string> paths;           // in walk order, repeats kept
  std::vector<PdfInspection> scanFailures;  // failed records, in the order they arose
};

// For each input: a regular file (following links) is taken as given, without an extension check; a folder
// is walked depth first in the order the OS lists entries, links below the root neither followed nor taken;
// anything else gives "The selected path is no longer available.". A folder or entry that cannot be read
// gives "Unable to scan folder entry: " + the OS description, and the walk goes on.
PdfCandidates collectPdfCandidates(const std::vector<std::string>& paths);

}  // namespace quorvel::pdf
