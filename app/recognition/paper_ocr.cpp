// The statements of text recognition. Every write checks that the row still says 'pending' for the same
// file, so a paper removed, relinked or finished meanwhile is never overwritten with stale pages.
#include "app/recognition/paper_ocr.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/base/row_ids.h"
#include "app/library/import_pipeline.h"
#include "common/errors.h"
#include "pdf/text_repair.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Rows left 'pending' by an interrupted run are not touched here; claimPapersAwaitingOcr selects
// them together with the rows just claimed.
constexpr const char* kClaimRequiredSql =
    "UPDATE paper_files SET ocr_status = 'pending' WHERE ocr_status = 'required'";

// The id settles ties between files with the same import time, so the order does not vary between
// runs.
constexpr const char* kPendingPapersSql =
    "SELECT paper_id FROM paper_files WHERE ocr_status = 'pending' ORDER BY imported_at, id";

constexpr const char* kPendingFileSql = R"sql(
SELECT path, sha256, page_count FROM paper_files WHERE paper_id = $1 AND ocr_status = 'pending' LIMIT 1
)sql";

constexpr const char* kPageTextsSql = "SELECT page_number, text_content FROM paper_pages WHERE paper_id = $1";

// IS instead of = lets a NULL hash match a bound null; with = a file without a hash would never
// count as still pending.
constexpr const char* kStillPendingSql = R"sql(
SELECT 1 FROM paper_files WHERE paper_id = $1 AND ocr_status = 'pending' AND sha256 IS $2
)sql";

constexpr const char* kUpdatePageSql = R"sql(
UPDATE paper_pages SET text_content = $1, text_hash = $2 WHERE paper_id = $3 AND page_number = $4
)sql";

constexpr const char* kInsertPageSql = R"sql(
INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash) VALUES ($1, $2, $3, $4, $5)
)sql";

// Has no status check of its own: storeRecognizedPages runs it only after kStillPendingSql found
// the row, in the same transaction.
constexpr const char* kFinishOcrSql = R"sql(
UPDATE paper_files
SET ocr_status = 'complete', extraction_status = $1, extraction_error = $2,
    extracted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ocr_pages_json = $3
WHERE paper_id = $4
)sql";

// Leaves extraction_status alone, so whatever an earlier extraction achieved stays recorded.
constexpr const char* kFailOcrSql = R"sql(
UPDATE paper_files SET ocr_status = 'failed', extraction_error = $1 WHERE paper_id = $2 AND ocr_status = 'pending'
)sql";

constexpr const char* kRetryOcrSql =
    "UPDATE paper_files SET ocr_status = 'pending' WHERE paper_id = $1 AND ocr_status = 'failed'";

// The failed pages in page order, as an import names them.
std::string failedPagesInOrder(std::vector<pdf::FailedPage> failed) {
  // The list was taken by value, so sorting it does not disturb the caller's result.
  std::sort(failed.begin(), failed.end(),
            [](const pdf::FailedPage& a, const pdf::FailedPage& b) { return a.pageNumber < b.pageNumber; });
  return failedPagesText(failed).value_or("");
}

// Two decimals, worked out in double so the JSON stays short: 0.876 becomes 87.6, then 88, then
// 0.88.
double rounded(float confidence) {
  return std::round(static_cast<double>(confidence) * 100) / 100;
}

// [{"page": 2, "turnedBy": 90, "script": "Latin", "models": "eng", ...}, ...] in page order.
std::string pageReadings(const RecognizedPages& result) {
  std::vector<std::pair<int, json>> pages;
  // Stops at the shorter list, so a page without a matching reading is left out instead of read
  // past the end.
  for (std::size_t i = 0; i < result.pages.size() && i < result.readings.size(); ++i) {
    const pdf::PageReading& reading = result.readings[i];
    std::string models;
    // Joined with a plus sign between codes: "eng" and "deu" give "eng+deu", no codes give an
    // empty text.
    for (const std::string& code : reading.languages) models += (models.empty() ? "" : "+") + code;
    pages.emplace_back(result.pages[i].pageNumber,
                       json{{"page", result.pages[i].pageNumber},
                            {"turnedBy", reading.turnedBy},
                            {"script", reading.script},
                            {"models", models},
                            {"orientationConfidence", rounded(reading.orientationConfidence)},
                            {"scriptConfidence", rounded(reading.scriptConfidence)},
                            {"variantSampled", reading.variantSampled},
                            {"dpi", reading.dpi}});
  }
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json list = json::array();
  for (auto& page : pages) list.push_back(std::move(page.second));
  return list.dump();
}

// A missing key, a NULL column and a value that is not text all come out as an empty string.
std::string textOr(const json& row, const char* key) {
  const json& value = row.value(key, json());
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> claimPapersAwaitingOcr(db::Database& db) {
  db.execute(kClaimRequiredSql);
  std::vector<std::string> papers;
  for (const json& row : db.select(kPendingPapersSql))
    papers.push_back(row.at("paper_id").get<std::string>());
  return papers;
}

std::optional<OcrPlan> planPaperOcr(db::Executor& db, const std::string& paperId) {
  const json rows = db.select(kPendingFileSql, {paperId});
  if (rows.empty()) return std::nullopt;
  const json& row = rows.at(0);
  OcrPlan plan;
  plan.paperId = paperId;
  plan.path = textOr(row, "path");
  plan.sha256 = textOr(row, "sha256");
  // An unknown page count becomes 0, which leaves the plan without pages.
  plan.pageCount = row.value("page_count", json()).is_number_integer() ? row["page_count"].get<int>() : 0;
  std::map<int, bool> usable;
  for (const json& page : db.select(kPageTextsSql, {paperId})) {
    const std::string text = textOr(page, "text_content");
    // The size is in bytes, not characters: nineteen ASCII letters fall short of 20, while seven
    // three-byte characters make 21 and pass this half of the test.
    usable[page.at("page_number").get<int>()] =
        text.size() >= kUsablePageTextBytes && !pdf::saysNothing(text);
  }
  // Walks the page count, not the rows, so a page that has no row is planned too. With three
  // pages, page 1 usable, page 2 holding "12" and page 3 without a row, the plan lists 2 and 3.
  for (int number = 1; number <= plan.pageCount; ++number) {
    const auto found = usable.find(number);
    if (found == usable.end() || !found->second) plan.pages.push_back(number);
  }
  return plan;
}

std::optional<std::string> storeRecognizedPages(db::Database& db, const OcrPlan& plan,
                                                const RecognizedPages& result) {
  std::optional<std::string> stored;
  // With pages 2 and 5 planned, two failures mean 'failed' and one means 'partial'. The empty
  // check matters because 0 >= 0 would otherwise turn a plan without pages into a failure.
  const bool allFailed = !plan.pages.empty() && result.failed.size() >= plan.pages.size();
  db.runInTransaction([&](db::Executor& tx) {
    // planPaperOcr read a NULL hash as an empty string; this turns it back into null so the
    // comparison with the row holds.
    const json sha256 = plan.sha256.empty() ? json(nullptr) : json(plan.sha256);
    // Leaves only the lambda: `stored` is still empty, and the caller gets nullopt.
    if (tx.select(kStillPendingSql, {plan.paperId, sha256}).empty()) return;
    if (allFailed) {
      tx.execute(kFailOcrSql, {failedPagesInOrder(result.failed), plan.paperId});
      stored = "failed";
      return;
    }
    for (const pdf::PageText& page : result.pages) {
      const db::ExecuteResult updated =
          tx.execute(kUpdatePageSql, {page.textContent, page.textHash, plan.paperId, page.pageNumber});
      // No row was updated, so the page has none yet and gets one with a fresh id.
      if (updated.rowsAffected == 0) {
        tx.execute(kInsertPageSql,
                   {newRowId(), plan.paperId, page.pageNumber, page.textContent, page.textHash});
      }
    }
    // A null error also clears the message of an earlier failed attempt, which kRetryOcrSql leaves
    // in place.
    tx.execute(kFinishOcrSql,
               {result.failed.empty() ? "ready" : "partial",
                result.failed.empty() ? json(nullptr) : json(failedPagesInOrder(result.failed)),
                pageReadings(result), plan.paperId});
    stored = "complete";
  });
  return stored;
}

void recordOcrFailure(db::Executor& db, const std::string& paperId, const std::string& message) {
  db.execute(kFailOcrSql, {message, paperId});
}

void retryPaperOcr(db::Executor& db, const std::string& paperId) {
  // The status test and the change are one statement, so zero rows covers both an unknown paper
  // and one in any other state.
  if (db.execute(kRetryOcrSql, {paperId}).rowsAffected == 0) {
    throw AppError("This paper has no failed text recognition to retry.");
  }
}

}  // namespace quorvel::library
