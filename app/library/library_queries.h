// The read side of the Library and the reader's two small writes: overview counts, the Library list, the
// data that opens one paper, page text and its captured replacement. The full-text search is app/search.
// None of these calls the core; each is one or a few parameterised statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

struct LibraryOverview {
  std::int64_t papers = 0;
  std::int64_t projects = 0;
  std::int64_t theories = 0;
  std::int64_t variables = 0;
  std::int64_t gaps = 0;
  std::int64_t models = 0;
};

struct PaperTag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
};

// How text recognition read a scanned paper's pages.
struct OcrReadingSummary {
  std::int64_t pages = 0;            // pages recognised
  std::int64_t turned = 0;           // of them, pages found turned and read upright
  std::vector<std::string> scripts;  // the scripts detected, most pages first; "" for pages it could not tell
};

struct LibraryPaper {
  std::string id;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int64_t> year;
  std::string readingStatus;
  std::optional<std::string> lastOpenedAt;
  std::optional<std::string> lastAnalyzedAt;
  std::string fileState;  // 'missing' when the paper has no file row
  bool favorite = false;
  std::optional<std::string> filename;
  std::vector<PaperTag> tags;  // by name, ignoring case
  std::vector<std::string> collectionIds;
  std::int64_t noteCount = 0;
  std::string extractionStatus;                // 'pending' without a file row
  std::optional<std::string> extractionError;  // why the last extraction failed or was partial
  std::optional<std::int64_t> pageCount;
  std::string ocrStatus;                               // 'not_required' without a file row
  std::optional<OcrReadingSummary> ocrReading;         // once pages were recognised
  std::optional<std::string> folder;                   // the folder holding the file (as text)
  std::optional<std::string> watchedFolder;            // the watched folder it lies in, if any
  std::optional<std::string> relinkedAutomaticallyAt;  // when its file was last followed to a new place
  bool passwordProtected = false;                      // the PDF opens only with its password
  std::optional<std::string> textIndexConsentedAt;     // when its text was allowed into the Library
};

struct ReaderPaper {
  std::string paperId;
  std::string title;
  std::string path;
  std::string filename;
  std::string sha256;
  std::optional<std::int64_t> pageCount;
  bool passwordProtected = false;
  std::optional<std::string> textIndexConsentedAt;
  // Pages of text stored for the paper. For a protected paper without consent these can only be pages an
  // earlier version stored, which the reader asks the researcher to keep or delete.
  std::int64_t storedPageCount = 0;
};

inline constexpr std::int64_t kDefaultListLimit = 8;
// Bounds of the list, far beyond what the screens ask for (pages of 500 papers): a caller past them is
// mistaken, and SQLite would read a negative limit as none at all.
inline constexpr std::int64_t kMaxListLimit = 100'000;
inline constexpr std::int64_t kMaxListOffset = 10'000'000;
// The highest page number of a paper whose page count is not known yet (its extraction has not finished
// or failed): the reader may still show and capture its pages.
inline constexpr std::int64_t kMaxUncountedPage = 100'000;
// UTF-16 code units of captured page text; a page of any paper holds far less.
inline constexpr std::size_t kMaxCapturedTextUnits = 1'000'000;

inline constexpr const char* kPaperGoneMessage = "The paper is no longer in the local Library.";
inline constexpr const char* kNoSuchPageMessage = "This page is not in the paper.";
inline constexpr const char* kProtectedTextMessage =
    "This PDF is protected by a password. Its text is stored on this computer only after you choose to index "
    "it.";

// Row count of one of papers, projects, theories, variables, gaps, models. Any other name throws AppError
// "Unsupported count table: <name>" before a statement runs.
std::int64_t countLibraryRows(db::Executor& db, const std::string& table);
LibraryOverview loadLibraryOverview(db::Executor& db);

// At most `limit` papers, newest first by the first non-null of last opened, last analysed and created,
// skipping the first `offset` of that order (ties broken by insertion, newest first, so pages never overlap).
// Malformed JSON in authors, tags or collections gives empty lists, never a failure. Throws AppError "The
// list limit must be between 1 and 100,000." or "The list offset must be between 0 and 10,000,000.".
std::vector<LibraryPaper> listLibraryPapers(db::Executor& db, std::int64_t limit = kDefaultListLimit,
                                            std::int64_t offset = 0);
// The papers with these ids as the list shows them, in the order given; an id no longer in the Library is
// left out.
std::vector<LibraryPaper> loadLibraryPapers(db::Executor& db, const std::vector<std::string>& paperIds);

// Throws AppError "The PDF is no longer in the local Library." without a paper or file row, and
// "The PDF must be fingerprinted before it can be opened." when the file row has no digest.
ReaderPaper loadReaderPaper(db::Executor& db, const std::string& paperId);

// The stored text of the page, or "" when the page has no row or belongs to a paper whose PDF needs a
// password and whose text the researcher has not allowed to be stored (text an earlier version kept is not
// handed out before the researcher keeps it). Throws AppError kPaperGoneMessage for an unknown paper and
// kNoSuchPageMessage for a page outside 1 to its page count (kMaxUncountedPage while the count is not known).
std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber);

// The indexed text of a page counts as usable when it has at least this many UTF-16 code units and at least
// one content character (unicode_text.h); only unusable text is ever replaced by the reader's.
inline constexpr std::size_t kUsablePageTextUnits = 10;
bool isUsablePageText(std::string_view text);

// Stores the reader's own text of a page (trimmed) and re-anchors the page's evidence snippets in it by
// their first occurrence, in UTF-16 code units; a snippet no longer found gets null offsets. The reader's
// text replaces the stored text only when the stored text is missing or unusable, and never when it lacks
// a content character the stored text has: a renderer that cannot map some glyphs must not erase what the
// index found. Checks, read, write and re-anchoring run in one transaction. Returns whether the text was
// stored; does nothing for text that is empty after trimming. Throws AppError, writing nothing, as
// readPageText does for an unknown paper or a page outside the paper (a missing page number included),
// kProtectedTextMessage for a paper whose PDF needs a password until the researcher has allowed its text
// to be stored (text_consent.h), and "Page text must be 1,000,000 characters or fewer." past
// kMaxCapturedTextUnits.
bool storeCapturedPageText(db::Database& db, const std::string& paperId,
                           std::optional<std::int64_t> pageNumber, std::string_view text);

// Replaces the stored text of a page with `text` (already trimmed, with its digest) and re-anchors the
// page's evidence in it. Runs on whatever executor it is given; the caller supplies the transaction.
void replacePageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                     const std::string& text, const std::string& textHash);

// Sets last_opened_at to now; updated_at is left alone. Throws AppError kPaperGoneMessage for an unknown
// paper.
void markPaperOpened(db::Executor& db, const std::string& paperId);

nlohmann::json toJson(const LibraryOverview& overview);
nlohmann::json toJson(const LibraryPaper& paper);
nlohmann::json toJson(const ReaderPaper& paper);

}  // namespace quorvel::library
