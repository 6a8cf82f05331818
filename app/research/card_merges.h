// The record each Research Card keeps of its last AI merge: the lines the AI wrote per field, so the next
// merge takes back only those, and the card with its evidence as they were before the merge, for one undo.
// Only the last merge is kept, so the record never grows with the number of analyses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::research {

using Json = db::Json;
using FieldAiLines = std::map<std::string, std::vector<std::string>>;

// The lines the last merge recorded per field (empty when the card was never merged into).
FieldAiLines readAiLines(db::Executor& db, const std::string& cardId);

// The state a merge is about to change, read inside its transaction before it writes: the card (null when
// the merge will create it), the card's evidence, the recorded AI lines and the paper's last analysis time.
Json captureBeforeMerge(db::Executor& db, const std::string& paperId,
                        const std::optional<std::string>& cardId);

// Inside the merge's transaction, after it wrote the card and evidence: records the AI lines and keeps
// `before` for an undo, with a digest of the card and its evidence as they are now.
void recordMerge(db::Executor& db, const std::string& cardId, const FieldAiLines& aiLines,
                 const Json& before);

// True while the paper's card and its evidence are exactly as its last merge left them and that merge was
// not undone. Never writes.
bool canUndoCardAnalysis(db::Executor& db, const std::string& paperId);

// Puts the card, its evidence, the recorded AI lines and the paper's last analysis time back as they were
// before the last merge, in one immediate transaction. Reader evidence not assigned to the card is not the
// card's and stays. Fails, changing nothing, with "There is no AI analysis to undo." or, once the card or
// its evidence changed after the merge, "The Research Card changed after the last AI analysis, so the
// analysis can no longer be undone.".
void undoCardAnalysis(db::Database& database, const std::string& paperId);

}  // namespace quorvel::research
