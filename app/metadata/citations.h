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
// through a temporary file beside it (".<name>.quorvel-<pid>") and a rename, so the old file survives a
// failed write. The temporary file's path is recorded in the Library before the file is made and forgotten
// once it is renamed or removed, so one that a killed program left behind is removed at the next start
// (removeStaleExportFiles). Refuses (AppError) a relative path or one not ending in the format's
// extension: an export never writes any other kind of file. Throws BareError when the folder cannot be
// written.
void saveCitationFile(db::Database& db, const std::string& path, const std::string& text,
                      CitationFormat format);

// The same replacement through a recorded temporary file, for the exports of other rooms: `path` must be
// absolute and end in .bib, .ris, .json, .csv, .xlsx, .md, .svg or .png (the endings the clean-up knows), which the
// caller checks. A failure throws BareError whose message is `failure` followed by the system's reason.
void saveExportFile(db::Database& db, const std::string& path, const std::string& text,
                    const std::string& failure);

// Removes the temporary export files recorded by runs of the program that have ended (their process is
// gone), and forgets them: only a regular file, not a link, whose name is the one the export made. Safe to
// run while exports of this run go on. Returns how many files it removed.
std::size_t removeStaleExportFiles(db::Database& db);

// Text with BibTeX's special characters escaped ({ } & % $ # _ \ ~ ^); UTF-8 is kept as it is.
std::string escapeBibtex(const std::string& text);

}  // namespace quorvel::library
