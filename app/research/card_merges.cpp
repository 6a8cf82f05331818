/*
 * Reverses the latest AI merge of a Research Card from a single record kept per card.
 * captureBeforeMerge has to run before the merge writes and recordMerge after it, because the
 * first saves the old rows and the second digests the new ones. canUndoCardAnalysis and
 * undoCardAnalysis later compute that digest again and accept only an exact match. The undo then
 * drops evidence the merge added, reinserts what it deleted, and puts back the card, the recorded
 * AI lines and the paper's analysis time.
 */
#include "app/research/card_merges.h"

#include <set>

#include "app/research/cards.h"
#include "common/errors.h"
#include "pdf/sha256.h"

namespace quorvel::research {
namespace {

constexpr const char* kNothingToUndo = "There is no AI analysis to undo.";
constexpr const char* kChangedSince =
    "The Research Card changed after the last AI analysis, so the analysis can no longer be undone.";

constexpr const char* kSelectAiLines =
    "SELECT ai_lines_json FROM research_card_merges WHERE research_card_id = $1";

// undo_json also serves as the flag for an available undo: anything but text in it counts as
// nothing to undo.
constexpr const char* kSelectUndo =
    "SELECT undo_json, undo_digest FROM research_card_merges WHERE research_card_id = $1";

// The conflict clause relies on research_card_id being unique. It replaces snapshot and digest
// together, so a digest is never paired with the snapshot of another merge.
constexpr const char* kRecordMerge =
    "INSERT INTO research_card_merges (research_card_id, ai_lines_json, undo_json, undo_digest, merged_at) "
    "VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
    "ON CONFLICT (research_card_id) DO UPDATE SET ai_lines_json = excluded.ai_lines_json, "
    "undo_json = excluded.undo_json, undo_digest = excluded.undo_digest, merged_at = excluded.merged_at";

constexpr const char* kSelectCardState =
    "SELECT id, content_json, extraction_status, extraction_model, source_scope, updated_at "
    "FROM research_cards WHERE id = $1";

// Every column of an evidence row, so an undo puts back the very rows the merge deleted, and the rowid
// that orders items created within the same millisecond.
constexpr const char* kSelectCardEvidence =
    "SELECT rowid AS row_order, id, paper_id, research_card_id, field_key, claim, page_number, snippet, "
    "start_offset, end_offset, "
    "bounding_boxes_json, confidence, extraction_source, fact_kind, verification_status, created_at, "
    "updated_at FROM evidence_items WHERE research_card_id = $1 ORDER BY rowid";

// The order must match $1 to $17 in kRestoreEvidence, since the undo binds values by position.
// row_order is last because $17 is the rowid.
constexpr const char* kEvidenceColumns[] = {
    "id",          "paper_id",          "research_card_id", "field_key",           "claim",
    "page_number", "snippet",           "start_offset",     "end_offset",          "bounding_boxes_json",
    "confidence",  "extraction_source", "fact_kind",        "verification_status", "created_at",
    "updated_at",  "row_order"};

// A deleted row's rowid may have been taken by another item since. NULL then lets SQLite pick a
// free one, so the row still comes back, though its place among ties can differ.
constexpr const char* kRestoreEvidence =
    "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, snippet, "
    "start_offset, end_offset, bounding_boxes_json, confidence, extraction_source, fact_kind, "
    "verification_status, created_at, updated_at, rowid) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, "
    "CASE WHEN EXISTS (SELECT 1 FROM evidence_items WHERE rowid = $17) THEN NULL ELSE $17 END)";

constexpr const char* kDeleteEvidence = "DELETE FROM evidence_items WHERE id = $1";

// updated_at comes from the snapshot, not from the clock, so the card's timestamp is restored with
// its content.
constexpr const char* kRestoreCard =
    "UPDATE research_cards SET content_json = $2, extraction_status = $3, extraction_model = $4, "
    "source_scope = $5, updated_at = $6 WHERE id = $1";

// Cascades to the card's evidence and its merge record.
constexpr const char* kDeleteCard = "DELETE FROM research_cards WHERE id = $1";

// Clearing undo_json is what prevents a second undo, while the row stays so that the next merge
// still finds the AI lines of the merge before.
constexpr const char* kRestoreAiLines =
    "UPDATE research_card_merges SET ai_lines_json = $2, undo_json = NULL, undo_digest = NULL "
    "WHERE research_card_id = $1";

constexpr const char* kDeleteMergeRecord = "DELETE FROM research_card_merges WHERE research_card_id = $1";

constexpr const char* kSelectLastAnalyzed = "SELECT last_analyzed_at FROM papers WHERE id = $1";

constexpr const char* kRestoreLastAnalyzed = "UPDATE papers SET last_analyzed_at = $2 WHERE id = $1";

// The card and its evidence, as a digest: equal digests mean nobody touched either in between.
std::string stateDigest(db::Executor& db, const std::string& cardId) {
  // Both results are hashed whole, so a change in updated_at or row_order alone gives another
  // digest. Adding a column to either select also makes digests already stored stop matching,
  // which ends the undo for those cards.
  const Json state{{"card", db.select(kSelectCardState, {cardId})},
                   {"evidence", db.select(kSelectCardEvidence, {cardId})}};
  return pdf::sha256Hex(state.dump());
}

}  // namespace

FieldAiLines readAiLines(db::Executor& db, const std::string& cardId) {
  FieldAiLines lines;
  const Json rows = db.select(kSelectAiLines, {cardId});
  if (rows.empty() || !rows.front().at("ai_lines_json").is_string()) return lines;
  const Json recorded = db::parseJsonOr(rows.front().at("ai_lines_json").get<std::string>(), Json::object());
  if (!recorded.is_object()) return lines;
  // Unusable parts are skipped one by one: {"a": ["x", 3], "b": "y"} yields a with the line x and
  // no entry for b.
  for (const auto& [key, value] : recorded.items()) {
    if (!value.is_array()) continue;
    for (const Json& line : value) {
      if (line.is_string()) lines[key].push_back(line.get<std::string>());
    }
  }
  return lines;
}

Json captureBeforeMerge(db::Executor& db, const std::string& paperId,
                        const std::optional<std::string>& cardId) {
  // All four keys exist from the start, because the undo reads them with at() even if the paper or
  // card had no row.
  Json before{
      {"card", nullptr}, {"evidence", Json::array()}, {"aiLines", nullptr}, {"lastAnalyzedAt", nullptr}};
  if (const Json paper = db.select(kSelectLastAnalyzed, {paperId}); !paper.empty()) {
    before["lastAnalyzedAt"] = paper.front().at("last_analyzed_at");
  }
  // Without a card id the snapshot keeps a null card and no evidence, which the undo takes to mean
  // that the merge created the card.
  if (!cardId) return before;
  if (const Json card = db.select(kSelectCardState, {*cardId}); !card.empty()) before["card"] = card.front();
  before["evidence"] = db.select(kSelectCardEvidence, {*cardId});
  // The lines are kept as the stored text, unparsed, so the undo can write the same text back.
  // Null means there was no record yet.
  if (const Json lines = db.select(kSelectAiLines, {*cardId}); !lines.empty()) {
    before["aiLines"] = lines.front().at("ai_lines_json");
  }
  return before;
}

void recordMerge(db::Executor& db, const std::string& cardId, const FieldAiLines& aiLines,
                 const Json& before) {
  Json lines = Json::object();
  for (const auto& [key, fieldLines] : aiLines) {
    if (!fieldLines.empty()) lines[key] = fieldLines;
  }
  // The digest is computed from the card and evidence only, so writing the merge record itself
  // doesn't disturb it. Any write to either after this call makes the merge impossible to undo.
  db.execute(kRecordMerge, {cardId, lines.dump(), before.dump(), stateDigest(db, cardId)});
}

// Makes the same checks as undoCardAnalysis but answers false where that throws. The answer holds
// only for the state just read, so the undo checks again for itself.
bool canUndoCardAnalysis(db::Executor& db, const std::string& paperId) {
  const auto cardId = loadCurrentCard(db, paperId).id;
  if (!cardId) return false;
  const Json rows = db.select(kSelectUndo, {*cardId});
  if (rows.empty() || !rows.front().at("undo_json").is_string()) return false;
  return rows.front().at("undo_digest") == stateDigest(db, *cardId);
}

void undoCardAnalysis(db::Database& database, const std::string& paperId) {
  // The checks read through the same transaction as the writes, so the state that was compared is
  // the state that gets changed.
  database.runInTransaction([&](db::Executor& tx) {
    const auto cardId = loadCurrentCard(tx, paperId).id;
    if (!cardId) throw AppError(kNothingToUndo);
    const Json rows = tx.select(kSelectUndo, {*cardId});
    if (rows.empty() || !rows.front().at("undo_json").is_string()) throw AppError(kNothingToUndo);
    if (rows.front().at("undo_digest") != stateDigest(tx, *cardId)) throw AppError(kChangedSince);
    // Text that doesn't parse becomes null and fails the object check below, before anything is
    // written.
    const Json before = db::parseJsonOr(rows.front().at("undo_json").get<std::string>(), Json());
    if (!before.is_object() || !before.value("evidence", Json()).is_array()) {
      throw BareError("The record of the last AI analysis of this Research Card is damaged.");
    }

    // The merge only deleted and inserted rows, so rows present before and after it are as they were.
    std::set<std::string> wanted;
    for (const Json& row : before.at("evidence")) wanted.insert(row.at("id").get<std::string>());
    std::set<std::string> present;
    // Sorts the current rows against the snapshot. With A and B before the merge and B and C now,
    // C is deleted, B is left alone and the next loop reinserts A.
    for (const Json& row : tx.select(kSelectCardEvidence, {*cardId})) {
      const std::string id = row.at("id").get<std::string>();
      if (wanted.count(id) == 0) {
        tx.execute(kDeleteEvidence, {id});
      } else {
        present.insert(id);
      }
    }
    for (const Json& row : before.at("evidence")) {
      if (present.count(row.at("id").get<std::string>()) != 0) continue;
      std::vector<Json> values;
      for (const char* column : kEvidenceColumns) values.push_back(row.at(column));
      tx.execute(kRestoreEvidence, values);
    }

    // A null card means the merge created it, so it is deleted rather than restored, and its merge
    // record goes with it.
    const Json& card = before.at("card");
    if (card.is_null()) {
      tx.execute(kDeleteCard, {*cardId});
    } else {
      tx.execute(kRestoreCard, {*cardId, card.at("content_json"), card.at("extraction_status"),
                                card.at("extraction_model"), card.at("source_scope"), card.at("updated_at")});
      // Null lines mean this was the card's first recorded merge, so the whole record is removed
      // instead of being left with empty lines.
      const Json& lines = before.at("aiLines");
      if (lines.is_null()) {
        tx.execute(kDeleteMergeRecord, {*cardId});
      } else {
        tx.execute(kRestoreAiLines, {*cardId, lines});
      }
    }
    // Runs in both cases, since the paper outlives a deleted card. A null time is written back as
    // null.
    tx.execute(kRestoreLastAnalyzed, {paperId, before.at("lastAnalyzedAt")});
  });
}

}  // namespace quorvel::research
