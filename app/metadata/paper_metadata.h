// A paper's bibliographic fields (title, authors, year, venue, DOI, abstract, arXiv id) decided from what its
// PDF says about itself, stored on the paper with the source of each field, and edited by the researcher.
// Trust runs XMP packet, then info dictionary (each only when it looks like real metadata), then the layout
// of the first page; the DOI is only ever taken from page 1 or the running heads of page 2, never from the
// references. A field the researcher edited is never overwritten by a later extraction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/metadata_sources.h"

namespace quorvel::library {

// Where a field came from: "xmp", "info", "layout", "filename" (the title only) or "edited".
struct PaperMetadata {
  std::string title;
  std::string titleSource;
  std::vector<std::string> authors;
  std::string authorsSource;
  std::optional<int> year;
  std::string yearSource;
  std::string venue;
  std::string venueSource;
  std::string doi;
  std::string doiSource;
  std::string abstract;
  std::string abstractSource;
  std::string arxivId;

  // {"title": "layout", ...} for the fields that have a value.
  nlohmann::json sourcesJson() const;
};

// Decides the fields from the sources; the title falls back to titleFromFilename(filename). Pure.
PaperMetadata decidePaperMetadata(const pdf::MetadataSources& sources, std::string_view filename);

// What storing the fields did besides writing them.
struct MetadataStoreOutcome {
  bool doiDropped = false;  // the DOI belongs to another paper of the Library and was left empty
};

// Writes the fields on the paper, leaving the researcher's edited fields as they are, and a DOI another
// paper already holds empty. Runs inside the caller's transaction (the import's own).
MetadataStoreOutcome storePaperMetadata(db::Executor& db, const std::string& paperId,
                                        const PaperMetadata& metadata);

// Re-reads the metadata of one Library paper from its file (verified against its fingerprint) and stores it.
// Throws AppError when the paper or its file row is missing; BareError when the file cannot be read.
PaperMetadata extractPaperMetadata(db::Database& db, const std::string& paperId,
                                   const CancelFlag* cancel = nullptr);

// The researcher's own values. Every key of `fields` that is present is set (title, authors, year, venue,
// doi, abstract), trimmed, and marked edited so that no later extraction overwrites it. Refuses, before
// writing anything: an unknown paper, an empty title, a year outside 1000-2100, a DOI not shaped
// 10.<digits>/<text without spaces>, a DOI another paper holds, and values of the wrong type.
void updatePaperMetadata(db::Database& db, const std::string& paperId, const nlohmann::json& fields);

// Records that the paper's metadata was read (or could not be), so the background reading moves on.
void markMetadataRead(db::Executor& db, const std::string& paperId);

// Papers whose metadata was never read (imported before the reading existed), oldest first.
std::vector<std::string> papersAwaitingMetadata(db::Executor& db, std::int64_t limit);
std::int64_t countPapersAwaitingMetadata(db::Executor& db);

// One paper's fields as the drawer shows them: {paperId, title, authors, year, venue, doi, abstract, arxivId,
// sources, edited}.
nlohmann::json loadPaperMetadata(db::Executor& db, const std::string& paperId);

// Helpers exposed for tests and the citation export.
// The DOI found in the text (with "doi:" or "https://doi.org/" prefixes removed), or empty.
std::string findDoi(std::string_view text);
bool isDoiShaped(std::string_view doi);
// The family name of a displayed author name ("Ana García" -> "García", "García, Ana" -> "García",
// "张三" -> "张").
std::string familyName(std::string_view author);

}  // namespace quorvel::library
