// Citations of Library papers as BibTeX, RIS or CSL JSON. Keys are readable (family name, year, first
// significant title word: "garcia2021trust"), unique within one export (a, b, ... suffixes in the order the
// papers were asked for), and the same for the same papers on every export.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

struct CitationRecord {
  std::string id;  // paper id
  std::string title;
  std::vector<std::string> authors;
  std::optional<int> year;
  std::string venue;
  std::string doi;
  std::string abstract;
  std::string arxivId;
};

enum class CitationFormat { Bibtex, Ris, CslJson };

// "bibtex", "ris" or "csl-json"; throws AppError for any other name.
CitationFormat citationFormatNamed(const std::string& name);

// The papers in the order of `paperIds` (an id named twice is exported once). Throws AppError when the list
// is empty or an id is not in the Library.
std::vector<CitationRecord> loadCitationRecords(db::Executor& db, const std::vector<std::string>& paperIds);

// One key per record, in order, unique among them.
std::vector<std::string> citationKeys(const std::vector<CitationRecord>& records);

std::string formatCitations(const std::vector<CitationRecord>& records, CitationFormat format);

// The file name ending a saved export must have: ".bib", ".ris" or ".json".
const char* citationFileExtension(CitationFormat format);

// Writes `text` to the absolute `path` the researcher chose in the save dialog, replacing the file there
// through a temporary file and a rename, so the old file survives a failed write. Refuses (AppError) a
// relative path or one not ending in the format's extension: an export never writes any other kind of
// file. Throws BareError when the folder cannot be written.
void saveCitationFile(const std::string& path, const std::string& text, CitationFormat format);

// Text with BibTeX's special characters escaped ({ } & % $ # _ \ ~ ^); UTF-8 is kept as it is.
std::string escapeBibtex(const std::string& text);

}  // namespace quorvel::library
