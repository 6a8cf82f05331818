// The mend's statements and its comparison. Pages written after the file row's extraction stamp are the
// only ones the reader (or recognition) can have touched, so no other paper is read again.
#include "app/library/page_text_repair.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/library/library_queries.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "db/settings.h"
#include "pdf/text_repair.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kTouchedPapersSql = R"sql(
SELECT f.paper_id AS paper_id, f.path AS path, f.sha256 AS sha256
FROM paper_files f
WHERE f.extracted_at IS NOT NULL AND f.sha256 IS NOT NULL
  AND EXISTS (SELECT 1 FROM paper_pages p WHERE p.paper_id = f.paper_id AND p.extracted_at > f.extracted_at)
ORDER BY f.imported_at, f.paper_id
)sql";

constexpr const char* kTouchedPagesSql = R"sql(
SELECT p.page_number AS page_number, p.text_content AS text_content
FROM paper_pages p JOIN paper_files f ON f.paper_id = p.paper_id
WHERE p.paper_id = $1 AND p.extracted_at > f.extracted_at
)sql";

// True when `fresh` holds content the stored text lost, and more of it overall.
bool isRicher(const std::string& fresh, const std::string& stored) {
  return countContentCharacters(fresh) > countContentCharacters(stored) &&
         losesContentCharacters(fresh, stored);
}

}  // namespace

namespace {

// Papers are looked at in the order of their file rows, between two positions the setting keeps.
constexpr const char* kLastFileRowSql = "SELECT coalesce(max(rowid), 0) AS last FROM paper_files";

constexpr const char* kCountLostLettersSql = R"sql(
SELECT count(*) AS papers FROM paper_files f
WHERE f.rowid > $1 AND f.rowid <= $2 AND f.sha256 IS NOT NULL
  AND EXISTS (SELECT 1 FROM paper_pages p WHERE p.paper_id = f.paper_id AND p.text_content GLOB $3)
)sql";

constexpr const char* kNextLostLettersSql = R"sql(
SELECT f.rowid AS file_row, f.paper_id AS paper_id, f.path AS path, f.sha256 AS sha256, f.filename AS filename
FROM paper_files f
WHERE f.rowid > $1 AND f.rowid <= $2 AND f.sha256 IS NOT NULL
  AND EXISTS (SELECT 1 FROM paper_pages p WHERE p.paper_id = f.paper_id AND p.text_content GLOB $3)
ORDER BY f.rowid
LIMIT 1
)sql";

constexpr const char* kPaperPagesSql =
    "SELECT page_number, text_content FROM paper_pages WHERE paper_id = $1 ORDER BY page_number";

constexpr const char* kSameFileSql = "SELECT 1 FROM paper_files WHERE paper_id = $1 AND sha256 IS $2";

constexpr const char* kMendPageSql =
    "UPDATE paper_pages SET text_content = $1, text_hash = $2 WHERE paper_id = $3 AND page_number = $4";

constexpr const char* kPageEvidenceSql =
    "SELECT id, snippet, start_offset, end_offset FROM evidence_items WHERE paper_id = $1 AND page_number = "
    "$2";

constexpr const char* kPlaceEvidenceSql = R"sql(
UPDATE evidence_items
SET snippet = $1, start_offset = $2, end_offset = $3, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $4
)sql";

constexpr const char* kAskRecognitionSql = R"sql(
UPDATE paper_files SET ocr_status = 'required', extraction_status = 'ocr_required'
WHERE paper_id = $1 AND ocr_status = 'not_required'
)sql";

// Pages holding a character that fonts without a Unicode map leave: TeX's ligature codes and T1 hyphen (and
// the carriage return of Ghostscript's broken maps), spacing accents, dotless i and j, U+FFFD and private
// use.
const std::string& lostLettersPattern() {
  static const std::string pattern = [] {
    std::u32string set = U"\x0b-\x0f\x1b-\x1f\x7f";
    set += U"\u00b4\u00a8\u00b8\u00af\u02c6\u02c7\u02d8\u02d9\u02da\u02db\u02dc\u02dd\u0131\u0237\ufffd";
    set += U"\ue000-\uf8ff";
    return "*[" + encodeUtf8(set) + "]*";
  }();
  return pattern;
}

// Where each occurrence of `needle` starts in `text`, in UTF-16 units.
std::vector<std::size_t> occurrences(const std::string& text, const std::string& needle) {
  std::vector<std::size_t> found;
  if (needle.empty()) return found;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    found.push_back(utf16Length(std::string_view(text).substr(0, at)));
  }
  return found;
}

std::optional<std::string> unitSlice(const std::string& text, std::size_t start, std::size_t end) {
  const auto from = utf8OffsetOfUtf16(text, start);
  const auto to = utf8OffsetOfUtf16(text, end);
  if (!from || !to || *to < *from) return std::nullopt;
  return text.substr(*from, *to - *from);
}

// The evidence's quote in the mended text, or nothing when it cannot be placed without a guess. The quote is
// found in the stored text at its offsets (or as its only occurrence), followed to the same occurrence in
// the text the fresh extraction had before its mend, and carried through the mend.
std::optional<std::pair<std::size_t, std::size_t>> placeQuote(const json& item, const std::string& stored,
                                                              const pdf::PageText& fresh) {
  const std::string snippet = rows::text(item, "snippet");
  const std::vector<std::size_t> inStored = occurrences(stored, snippet);
  std::optional<std::size_t> ordinal;
  const auto start = rows::optInteger(item, "start_offset");
  const auto end = rows::optInteger(item, "end_offset");
  if (start && end && *start >= 0 && *end >= *start &&
      unitSlice(stored, static_cast<std::size_t>(*start), static_cast<std::size_t>(*end)) == snippet) {
    const auto at = std::find(inStored.begin(), inStored.end(), static_cast<std::size_t>(*start));
    if (at != inStored.end()) ordinal = static_cast<std::size_t>(at - inStored.begin());
  } else if (inStored.size() == 1) {
    ordinal = 0;
  }
  if (!ordinal) return std::nullopt;
  const std::string& before = fresh.mend->original;
  std::size_t from = inStored[*ordinal];
  if (stored != before) {
    const std::vector<std::size_t> inBefore = occurrences(before, snippet);
    if (inBefore.size() != inStored.size()) return std::nullopt;
    from = inBefore[*ordinal];
  }
  return pdf::mendedSpan(fresh.mend->stretches, from, from + utf16Length(snippet));
}

}  // namespace

LostLettersStep mendNextPaperWithLostLetters(db::Database& db, const CancelFlag* cancel,
                                             const pdf::ExtractionLimits& limits) {
  LostLettersStep step;
  json state = db::readSetting(db, kLostLettersMendSetting).value_or(json());
  if (state.is_object() && state.value("finished", false)) {
    step.finished = true;
    return step;
  }
  if (!state.is_object() || !state.contains("upTo")) {
    // Papers imported from now on are extracted with the mend already.
    const std::int64_t upTo = rows::integer(db.select(kLastFileRowSql).at(0), "last");
    const std::int64_t total =
        rows::integer(db.select(kCountLostLettersSql, {0, upTo, lostLettersPattern()}).at(0), "papers");
    state = {{"upTo", upTo}, {"after", 0}, {"total", total}, {"done", 0}};
    db::writeSetting(db, kLostLettersMendSetting, state);
  }
  const std::int64_t upTo = state.value("upTo", std::int64_t{0});
  const std::int64_t total = state.value("total", std::int64_t{0});
  const json next =
      db.select(kNextLostLettersSql, {state.value("after", std::int64_t{0}), upTo, lostLettersPattern()});
  if (next.empty()) {
    db::writeSetting(db, kLostLettersMendSetting, json{{"finished", true}});
    step.finished = true;
    step.done = state.value("done", std::int64_t{0});
    return step;
  }
  throwIfCancelled(cancel);
  const json& paper = next.at(0);
  step.paperId = rows::text(paper, "paper_id");
  step.done = state.value("done", std::int64_t{0}) + 1;
  step.remaining = std::max<std::int64_t>(0, total - step.done);
  state["after"] = rows::integer(paper, "file_row");
  state["done"] = step.done;

  const std::string sha256 = rows::text(paper, "sha256");
  pdf::PageExtraction fresh;
  try {
    fresh = pdf::extractPdfPages(rows::text(paper, "path"), sha256, pdf::ExtractionOptions{limits, cancel});
  } catch (const BareError&) {
    // Gone, changed or unreadable: the stored text is all there is.
    db::writeSetting(db, kLostLettersMendSetting, state);
    return step;
  }
  std::map<std::int64_t, const pdf::PageText*> freshPages;
  for (const pdf::PageText& page : fresh.pages) freshPages[page.pageNumber] = &page;

  db.runInTransaction([&](db::Executor& tx) {
    db::writeSetting(tx, kLostLettersMendSetting, state);
    if (tx.select(kSameFileSql, {step.paperId, sha256}).empty()) return;  // relinked or removed meanwhile
    bool silent = false;
    for (const json& page : tx.select(kPaperPagesSql, {step.paperId})) {
      const std::int64_t number = rows::integer(page, "page_number");
      const auto found = freshPages.find(number);
      if (found == freshPages.end()) continue;
      const pdf::PageText& text = *found->second;
      const std::string stored = rows::text(page, "text_content");
      if (text.saysNothing && pdf::saysNothing(stored)) silent = true;
      if (!text.mend || stored == text.textContent) continue;
      // Only text this extraction would have stored before its mend, or less, is taken over.
      if (stored != text.mend->original && losesContentCharacters(stored, text.mend->original)) continue;
      for (const json& item : tx.select(kPageEvidenceSql, {step.paperId, number})) {
        const auto span = placeQuote(item, stored, text);
        const std::optional<std::string> quote =
            span ? unitSlice(text.textContent, span->first, span->second) : std::nullopt;
        if (quote && !quote->empty()) {
          tx.execute(kPlaceEvidenceSql, {*quote, span->first, span->second, rows::text(item, "id")});
          ++step.evidenceAnchored;
        } else {
          tx.execute(kPlaceEvidenceSql,
                     {rows::text(item, "snippet"), nullptr, nullptr, rows::text(item, "id")});
          ++step.evidenceUnanchored;
        }
      }
      tx.execute(kMendPageSql, {text.textContent, text.textHash, step.paperId, number});
      ++step.pagesMended;
    }
    if (step.pagesMended > 0 && fresh.metadata.read) {
      storePaperMetadata(tx, step.paperId,
                         decidePaperMetadata(fresh.metadata, rows::text(paper, "filename")));
    }
    if (silent && fresh.requiresOcr)
      step.recognitionAsked = tx.execute(kAskRecognitionSql, {step.paperId}).rowsAffected > 0;
  });
  return step;
}

PageTextRepair repairCapturedPageText(db::Database& db, const CancelFlag* cancel,
                                      const pdf::ExtractionLimits& limits) {
  PageTextRepair outcome;
  if (db::readSetting(db, kPageTextRepairSetting)) {
    outcome.alreadyDone = true;
    return outcome;
  }
  for (const json& paper : db.select(kTouchedPapersSql)) {
    throwIfCancelled(cancel);
    ++outcome.papersChecked;
    const std::string paperId = rows::text(paper, "paper_id");
    pdf::PageExtraction fresh;
    try {
      fresh = pdf::extractPdfPages(rows::text(paper, "path"), rows::text(paper, "sha256"),
                                   pdf::ExtractionOptions{limits, cancel});
    } catch (const BareError&) {
      ++outcome.papersSkipped;  // gone, changed or unreadable: the stored text is all there is
      continue;
    }
    std::map<std::int64_t, const pdf::PageText*> freshPages;
    for (const pdf::PageText& page : fresh.pages) freshPages[page.pageNumber] = &page;
    db.runInTransaction([&](db::Executor& tx) {
      for (const json& page : tx.select(kTouchedPagesSql, {paperId})) {
        const std::int64_t number = rows::integer(page, "page_number");
        const auto found = freshPages.find(number);
        if (found == freshPages.end()) continue;
        const pdf::PageText& text = *found->second;
        if (!isRicher(text.textContent, rows::text(page, "text_content"))) continue;
        replacePageText(tx, paperId, number, text.textContent, text.textHash);
        ++outcome.pagesRestored;
      }
    });
  }
  db::writeSetting(db, kPageTextRepairSetting, true);
  return outcome;
}

}  // namespace quorvel::library
