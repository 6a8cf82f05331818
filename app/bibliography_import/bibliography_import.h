// A Library that moves in from another reference manager: the entries of a BibTeX, RIS or CSL JSON file
// with their PDFs. Each entry's PDF (its linked file, else one in the file's folder tree whose name, DOI or
// title matches) is imported through the Library's import, then the entry's title, authors, year, venue,
// DOI and abstract become the paper's edited fields (never overwritten by a reading of the PDF), keywords
// its tags, groups and collections its collections, notes its notes, and its citation key the paper's.
// An entry that duplicates a paper already in the Library (same file or same DOI) changes nothing unless
// the researcher takes its metadata; an entry whose PDF is not found makes no paper and is listed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bibliography_import/entries.h"
#include "app/library/import_pipeline.h"
#include "db/database.h"

namespace quorvel::bibimport {

struct BibImportOptions {
  // Duplicates of papers already in the Library take the entry's fields, tags, collections, notes and key.
  bool takeTheirMetadata = false;
  // The PDF import's own options: progress reports, cancel flag, import id, background hooks.
  library::ImportOptions pdfImport;
  // How many files the search for unlinked PDFs looks at in the bibliography's folder tree, and how deep.
  std::size_t maxWalkEntries = 20'000;
  int maxWalkDepth = 8;
  // How many unclaimed PDFs of the tree are opened to compare their DOI and title with entries still
  // without a PDF.
  std::size_t maxContentChecks = 300;
};

// One entry named in the summary.
struct EntryRef {
  std::string key;
  std::string title;
  std::size_t line = 0;
  std::string detail;  // the path, the paper id or the reason, as the list says
};

struct BibImportSummary {
  std::string format;       // "bibtex", "ris" or "csl-json"
  std::size_t entries = 0;  // entries read from the file
  std::int64_t imported = 0;
  std::int64_t duplicates = 0;          // entries whose paper was already in the Library
  std::int64_t updated = 0;             // of those, the ones that took the entry's metadata
  std::vector<EntryRef> withoutPdf;     // detail: why ("not found", "outside the folder: ../x.pdf")
  std::vector<EntryRef> failed;         // detail: "path: error" of a PDF the import could not take
  std::vector<EntryRef> duplicateList;  // detail: the paper id
  std::vector<EntryRef> keysTaken;      // the entry's key belongs to another paper; detail: the key
  std::vector<EntryRef> refused;        // a value the Library refuses; detail: the field and the reason
  std::vector<std::string> problems;    // entries the file's text did not let us read
  std::vector<std::string> collectionsCreated;
  std::int64_t tagsAdded = 0;
  std::int64_t notesAdded = 0;
  bool cancelled = false;
  library::ImportSummary pdfs;  // what the PDF import reported
};

// Reads the file at `path` (absolute; a regular file of at most kMaxBibliographyBytes) and imports its
// entries. Throws AppError before writing anything for a path that is not absolute, not a readable file,
// too large, or holds no entry; BareError when the import's own database work fails.
BibImportSummary importBibliography(db::Database& db, const std::string& path,
                                    const BibImportOptions& options);

nlohmann::json toJson(const BibImportSummary& summary);

// The text a file name, DOI or title is compared by: letters and digits only, ASCII made small.
std::string matchingKey(std::string_view text);

}  // namespace quorvel::bibimport
