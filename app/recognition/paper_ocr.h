// Text recognition as the Library records it: which papers wait for it, which pages of a paper need it, and
// the one transaction that stores what it found. The file row's ocr_status goes 'required' -> 'pending'
// (queued or running; what a crash leaves behind and the next start takes up again) -> 'complete' or
// 'failed'; a failed one goes back to 'pending' only when the researcher retries it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "pdf/extraction.h"
#include "pdf/page_ocr.h"

namespace quorvel::library {

// A page with fewer bytes of text than this is taken to have no usable text (the same measure by which a
// whole document is found to need recognition).
inline constexpr std::size_t kUsablePageTextBytes = 20;

inline constexpr const char* kOcrCancelledMessage = "Text recognition was cancelled.";

struct OcrPlan {
  std::string paperId;
  std::string path;
  std::string sha256;
  int pageCount = 0;
  // 1-based page numbers without usable text, ascending: too short, or saying nothing (mostly glyphs
  // without Unicode, pdf/text_repair.h), whose recognised text then replaces it.
  std::vector<int> pages;
};

struct RecognizedPages {
  std::vector<pdf::PageText> pages;
  std::vector<pdf::PageReading> readings;  // how each of `pages` was read, in the same order
  std::vector<pdf::FailedPage> failed;
};

// Every file row saying 'required' now says 'pending'; returns the papers of every 'pending' row, oldest
// import first. Throws on a database error.
std::vector<std::string> claimPapersAwaitingOcr(db::Database& db);

// The plan for a paper whose row says 'pending', or nullopt when it says otherwise (finished, retried by
// nobody, or removed).
std::optional<OcrPlan> planPaperOcr(db::Executor& db, const std::string& paperId);

// In one transaction: each recognised page replaces that page's text (a page with no row gets one; rows of
// other pages are untouched, so their ids and text stay), and the file row becomes 'complete' with
// extraction 'ready', or 'partial' when some pages failed, listing them as the extraction error; when every
// planned page failed it becomes 'failed' and keeps its extraction status. How each page was read (its
// turn, script and models) is kept on the file row, page by page, in ocr_pages_json. Writes nothing and
// returns nullopt when the row no longer says 'pending' or now holds another file. Returns the stored
// ocr_status.
std::optional<std::string> storeRecognizedPages(db::Database& db, const OcrPlan& plan,
                                                const RecognizedPages& result);

// A 'pending' row becomes 'failed' with `message` as its extraction error; other rows are left alone.
void recordOcrFailure(db::Executor& db, const std::string& paperId, const std::string& message);

// A 'failed' row becomes 'pending' again. Throws AppError when the paper has no failed recognition.
void retryPaperOcr(db::Executor& db, const std::string& paperId);

}  // namespace quorvel::library
