// The consent record of a protected PDF and the deletion of its text, each checked and written in one
// transaction so a concurrent capture sees either the consent or no pages.
#include "app/library/text_consent.h"

#include "app/base/row_values.h"
#include "app/library/library_queries.h"
#include "common/errors.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// The LEFT JOIN keeps a paper that has no file row, with a null flag. No row at all therefore
// means the paper itself is gone, and checkProtected can tell the two cases apart.
constexpr const char* kProtectionSql = R"sql(
SELECT f.password_protected AS password_protected
FROM papers p LEFT JOIN paper_files f ON f.paper_id = p.id
WHERE p.id = $1
LIMIT 1
)sql";

// COALESCE keeps a time already recorded, so consenting again writes the same value back.
constexpr const char* kConsentSql = R"sql(
UPDATE paper_files
SET text_index_consented_at = COALESCE(text_index_consented_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
WHERE paper_id = $1 AND password_protected = 1
)sql";

constexpr const char* kConsentTimeSql =
    "SELECT text_index_consented_at FROM paper_files WHERE paper_id = $1 AND password_protected = 1 LIMIT 1";

constexpr const char* kDeletePagesSql = "DELETE FROM paper_pages WHERE paper_id = $1";

constexpr const char* kRevokeSql =
    "UPDATE paper_files SET text_index_consented_at = NULL WHERE paper_id = $1 AND password_protected = 1";

// Runs first inside the caller's transaction, so its answer still holds for the writes that
// follow. A null flag is treated as 0, not protected.
void checkProtected(db::Executor& db, const std::string& paperId) {
  const json found = db.select(kProtectionSql, {paperId});
  if (found.empty()) throw AppError(kPaperGoneMessage);
  if (rows::optInteger(found.front(), "password_protected").value_or(0) != 1) {
    throw AppError(kNotProtectedMessage);
  }
}

}  // namespace

std::string consentToPaperText(db::Database& db, const std::string& paperId) {
  std::string consentedAt;
  db.runInTransaction([&](db::Executor& tx) {
    checkProtected(tx, paperId);
    tx.execute(kConsentSql, {paperId});
    // Read back rather than computed, since the update may have kept an earlier time. The row
    // exists because checkProtected found a protected file in this same transaction.
    consentedAt = rows::text(tx.select(kConsentTimeSql, {paperId}).at(0), "text_index_consented_at");
  });
  return consentedAt;
}

std::int64_t revokePaperTextConsent(db::Database& db, const std::string& paperId) {
  std::int64_t deleted = 0;
  db.runInTransaction([&](db::Executor& tx) {
    checkProtected(tx, paperId);
    // The result counts deleted pages only; with none stored it is 0, and the consent is still
    // cleared below.
    deleted = tx.execute(kDeletePagesSql, {paperId}).rowsAffected;
    tx.execute(kRevokeSql, {paperId});
  });
  return deleted;
}

}  // namespace quorvel::library
