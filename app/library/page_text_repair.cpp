// The mend's statements and its comparison. Pages written after the file row's extraction stamp are the
// only ones the reader (or recognition) can have touched, so no other paper is read again.
#include "app/library/page_text_repair.h"

#include <map>
#include <string>

#include "app/library/library_queries.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "common/errors.h"
#include "db/settings.h"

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
