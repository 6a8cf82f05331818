// Research Cards and their evidence: one current card (version 1) per paper, created on first need and then
// updated in place, and evidence items that point at exact stretches of stored page text. Every operation
// checks its arguments before it writes anything; database failures pass through unchanged (BareError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

namespace quorvel::research {

using Json = db::Json;

struct ResearchCard {
  std::optional<std::string> id;  // none for the placeholder of a paper without a card
  std::string paperId;
  std::int64_t version = 1;
  std::string extractionStatus = "pending";
  std::string sourceScope = "full_text";
  Json content = Json::object();
  std::optional<std::string> updatedAt;
};

Json toJson(const ResearchCard& card);

// True for one lower-case ASCII letter followed by 1 to 63 ASCII letters, digits or underscores.
bool isValidFieldKey(std::string_view key);

// The paper's current card, or an unstored placeholder; never writes.
ResearchCard loadCurrentCard(db::Executor& db, const std::string& paperId);

// The id of the paper's current card, creating it ('pending', 'full_text', '{}') when there is none.
std::string ensureCurrentCard(db::Executor& db, const std::string& paperId);

// Sets one content key to the trimmed value and marks the card 'ready'. The value is measured in UTF-16
// code units before trimming.
void saveCardField(db::Executor& db, const std::string& paperId, const std::string& fieldKey,
                   const std::string& value);

// EvidenceItem records (JSON objects with the record's field names, plus quoteStatus and anchor: where the
// snippet stands in the page text stored now, see withQuoteChecks in cards.cpp): every item of the paper,
// verified first and rejected last, then by page (no page first) and creation time.
Json listPaperEvidence(db::Executor& db, const std::string& paperId);

// The paper's items on one page except rejected ones, by start offset (none first) and creation time, with
// the same quoteStatus and anchor.
Json listPageEvidence(db::Executor& db, const std::string& paperId, std::int64_t pageNumber);

// Stores a selection from the reader as verified, unassigned evidence after checking that the stored text
// of the page holds exactly `snippet` between the offsets. Offsets arrive as the caller sent them (any JSON
// value) so that non-integers are refused with this operation's own message. Returns the new id.
std::string saveManualEvidence(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                               const std::string& snippet, const Json& startOffset, const Json& endOffset);

// Assigns an item of this paper to a field of the current card; the key is not validated.
void linkEvidenceToField(db::Executor& db, const std::string& paperId, const std::string& evidenceId,
                         const std::string& fieldKey);

void setEvidenceStatus(db::Executor& db, const std::string& paperId, const std::string& evidenceId,
                       const std::string& status);

// The stored text of one page, or the empty text when the page has no stored row.
std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber);

}  // namespace quorvel::research
