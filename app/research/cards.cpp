/*
 * Stores and reads a paper's current Research Card and its evidence items. Writers that need a
 * card go through ensureCurrentCard, which reads first and inserts only when there is none, while
 * plain readers get an unstored placeholder. Both evidence lists pass through withQuoteChecks,
 * which compares each snippet with the page text stored now and attaches its position. Nothing is
 * cached between calls: the database handed in holds all shared state.
 */
#include "app/research/cards.h"

#include <cmath>
#include <map>

#include "app/base/row_ids.h"
#include "app/research/quote_anchor.h"
#include "app/research/utf16.h"
#include "common/errors.h"
#include "common/json_numbers.h"

namespace quorvel::research {
namespace {

constexpr std::size_t kMaxFieldUnits = 50'000;    // a field value must be shorter than this
constexpr std::size_t kMaxSnippetUnits = 10'000;  // a reader selection must be shorter than this

// NULL and other non-text values become an empty optional, so a missing value stays distinct from
// empty text.
std::optional<std::string> optionalText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

constexpr const char* kSelectCurrentCard =
    "SELECT id, paper_id, version, extraction_status, source_scope, content_json, updated_at "
    "FROM research_cards WHERE paper_id = $1 AND is_current = 1";

// The version is fixed at 1, so a second insert for the same paper hits the conflict and does
// nothing. ensureCurrentCard therefore reads the id back instead of trusting the one it generated.
constexpr const char* kInsertCard =
    "INSERT INTO research_cards (id, paper_id, version, is_current, extraction_status, source_scope, "
    "content_json) VALUES ($1, $2, 1, 1, 'pending', 'full_text', '{}') "
    "ON CONFLICT (paper_id, version) DO NOTHING";

// One statement reads the stored fields and writes the changed one, so two saves of different fields at
// the same moment both land. Stored text that is not a JSON object starts over as an empty object. The
// key is a checked field name (isValidFieldKey), bound as a value and quoted in the path.
constexpr const char* kSetCardField =
    "UPDATE research_cards SET content_json = json_set("
    "CASE WHEN json_valid(content_json) THEN CASE WHEN json_type(content_json) = 'object' "
    "THEN content_json ELSE '{}' END ELSE '{}' END, '$.\"' || $2 || '\"', $3), "
    "extraction_status = 'ready', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// The aliases are the JSON field names callers receive, and withQuoteChecks looks up snippet,
// pageNumber, startOffset and endOffset by them. The trailing space is needed because a WHERE
// clause is appended directly.
constexpr const char* kEvidenceColumns =
    "SELECT id, paper_id AS paperId, research_card_id AS researchCardId, field_key AS fieldKey, claim, "
    "page_number AS pageNumber, snippet, start_offset AS startOffset, end_offset AS endOffset, confidence, "
    "extraction_source AS extractionSource, fact_kind AS factKind, "
    "verification_status AS verificationStatus FROM evidence_items ";

// rowid breaks ties between items created within the same millisecond, in insertion order.
const std::string kListPaperEvidence = std::string(kEvidenceColumns) +
                                       "WHERE paper_id = $1 ORDER BY CASE verification_status "
                                       "WHEN 'verified' THEN 0 WHEN 'unverified' THEN 1 WHEN 'edited' THEN 2 "
                                       "ELSE 3 END, page_number ASC, created_at ASC, rowid ASC";

// Items without a page number never match here, since NULL equals nothing in SQL; they appear only
// in the list for the whole paper.
const std::string kListPageEvidence = std::string(kEvidenceColumns) +
                                      "WHERE paper_id = $1 AND page_number = $2 AND "
                                      "verification_status <> 'rejected' "
                                      "ORDER BY start_offset ASC, created_at ASC, rowid ASC";

constexpr const char* kSelectPageText =
    "SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2";

// A reader's selection starts without a card and under the placeholder key 'manual_evidence';
// linkEvidenceToField later fills in both.
constexpr const char* kInsertManualEvidence =
    "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, snippet, "
    "start_offset, end_offset, confidence, extraction_source, fact_kind, verification_status) "
    "VALUES ($1, $2, NULL, 'manual_evidence', $3, $4, $5, $6, $7, 1, 'user', 'explicit', 'verified')";

// The paper_id condition keeps a caller from relinking an item of another paper: such an id
// changes no row, which linkEvidenceToField reports as an error.
constexpr const char* kLinkEvidence =
    "UPDATE evidence_items SET research_card_id = $1, field_key = $2, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $3 AND paper_id = $4";

// Like the link statement, this touches an item only if it belongs to the given paper.
constexpr const char* kSetEvidenceStatus =
    "UPDATE evidence_items SET verification_status = $1, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $2 AND paper_id = $3";

// Anything but a non-negative integer counts as no offset. The check comes before the cast because
// -1 would turn into a huge unsigned number.
std::optional<std::size_t> storedOffset(const Json& value) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return std::nullopt;
  return static_cast<std::size_t>(value.get<std::int64_t>());
}

// Adds to each item where its snippet stands in the page text stored now: quoteStatus "on_page" with the
// anchor (page, offsets, the page's own characters), "not_found" when its page no longer holds it or it has
// no page, "none" without a snippet. Items stored before quotes were anchored, and pages captured again
// since, are judged by the same rule as a new merge, on the item's own page only.
Json withQuoteChecks(db::Executor& db, const std::string& paperId, Json items) {
  // Page texts already read in this call, by page number, so twenty items on one page cost one
  // query.
  std::map<std::int64_t, std::string> pages;
  for (Json& item : items) {
    // Both keys are set before any early exit, so each item carries them whatever happens below.
    item["quoteStatus"] = "none";
    item["anchor"] = nullptr;
    const Json& snippet = item.at("snippet");
    if (!snippet.is_string() || trimWhitespace(snippet.get<std::string>()).empty()) continue;
    item["quoteStatus"] = "not_found";
    const Json& page = item.at("pageNumber");
    if (!page.is_number_integer()) continue;
    const std::int64_t number = page.get<std::int64_t>();
    auto text = pages.find(number);
    // A page without stored text is remembered as an empty string, so it isn't queried again, and
    // no snippet can be found in it.
    if (text == pages.end()) text = pages.emplace(number, readPageText(db, paperId, number)).first;
    // The stored offsets are only hints: locateQuote tries them first, then searches the page and
    // prefers the match nearest the start. The anchor may thus differ from the item's own offsets,
    // which stay unchanged.
    const auto anchor = locateQuote(text->second, snippet.get<std::string>(),
                                    storedOffset(item.at("startOffset")), storedOffset(item.at("endOffset")));
    if (!anchor) continue;
    item["quoteStatus"] = "on_page";
    item["anchor"] = Json{{"pageNumber", number},
                          {"startOffset", anchor->startOffset},
                          {"endOffset", anchor->endOffset},
                          {"snippet", anchor->text}};
  }
  return items;
}

}  // namespace

// A card without an id or update time gets JSON null there, which is how a receiver can tell the
// placeholder from a stored card.
Json toJson(const ResearchCard& card) {
  return Json{
      {"id", card.id ? Json(*card.id) : Json()},
      {"paperId", card.paperId},
      {"version", card.version},
      {"extractionStatus", card.extractionStatus},
      {"sourceScope", card.sourceScope},
      {"content", card.content},
      {"updatedAt", card.updatedAt ? Json(*card.updatedAt) : Json()},
  };
}

// "a1" passes, while "a" is too short and "Title" starts with a capital. Quotes, dots and
// backslashes are refused, which kSetCardField depends on when it builds a quoted JSON path from
// the key.
bool isValidFieldKey(std::string_view key) {
  if (key.size() < 2 || key.size() > 64) return false;
  if (key[0] < 'a' || key[0] > 'z') return false;
  for (const char c : key.substr(1)) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

ResearchCard loadCurrentCard(db::Executor& db, const std::string& paperId) {
  const Json rows = db.select(kSelectCurrentCard, {paperId});
  ResearchCard card;
  card.paperId = paperId;
  // The placeholder keeps the struct's defaults and has no id, which callers test to learn whether
  // a card exists.
  if (rows.empty()) return card;
  const Json& row = rows.front();
  card.id = row.at("id").get<std::string>();
  card.version = row.at("version").is_number() ? row.at("version").get<std::int64_t>() : 1;
  card.extractionStatus = row.at("extraction_status").get<std::string>();
  card.sourceScope = row.at("source_scope").get<std::string>();
  const Json& text = row.at("content_json");
  // Text that doesn't parse, or a value that isn't text, reads as an empty object instead of
  // failing the load.
  card.content = text.is_string() ? db::parseJsonOr(text.get<std::string>(), Json::object()) : Json::object();
  card.updatedAt = optionalText(row.at("updated_at"));
  return card;
}

std::string ensureCurrentCard(db::Executor& db, const std::string& paperId) {
  if (auto existing = loadCurrentCard(db, paperId).id) return *existing;
  db.execute(kInsertCard, {library::newRowId(), paperId});
  // Reading again also returns the card when another writer inserted it between the first read and
  // this insert.
  if (auto created = loadCurrentCard(db, paperId).id) return *created;
  throw AppError("Unable to create the local Research Card.");
}

void saveCardField(db::Executor& db, const std::string& paperId, const std::string& fieldKey,
                   const std::string& value) {
  // The key is trimmed before the check, so " summary " is stored as "summary".
  const std::string key(trimWhitespace(fieldKey));
  if (!isValidFieldKey(key)) throw AppError("Invalid Research Card field.");
  if (utf16Length(value) >= kMaxFieldUnits) {
    throw AppError("A Research Card field must be under 50,000 characters.");
  }
  // The card is created only after key and length have passed, so a refused save leaves no new
  // card behind.
  const std::string cardId = ensureCurrentCard(db, paperId);
  db.execute(kSetCardField, {cardId, key, std::string(trimWhitespace(value))});
}

Json listPaperEvidence(db::Executor& db, const std::string& paperId) {
  return withQuoteChecks(db, paperId, db.select(kListPaperEvidence, {paperId}));
}

Json listPageEvidence(db::Executor& db, const std::string& paperId, std::int64_t pageNumber) {
  return withQuoteChecks(db, paperId, db.select(kListPageEvidence, {paperId, pageNumber}));
}

// An absent page and one with NULL text give the same empty result, so callers can't tell the two
// apart.
std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber) {
  const Json rows = db.select(kSelectPageText, {paperId, pageNumber});
  if (rows.empty() || !rows.front().at("text_content").is_string()) return {};
  return rows.front().at("text_content").get<std::string>();
}

std::string saveManualEvidence(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                               const std::string& snippet, const Json& startOffset, const Json& endOffset) {
  // Trimming serves only this check. The snippet is compared and stored with its outer white
  // space, since the offsets cover that too.
  if (trimWhitespace(snippet).empty()) throw AppError("Select some page text before saving Evidence.");
  const std::size_t snippetUnits = utf16Length(snippet);
  if (snippetUnits >= kMaxSnippetUnits) {
    throw AppError("A single Evidence selection must be under 10,000 characters.");
  }
  // Offsets that aren't whole numbers come back empty and are refused below together with negative
  // and reversed ones.
  const auto start = wholeNumber(startOffset);
  const auto end = wholeNumber(endOffset);
  // Equal offsets get past this test but fail the comparison below, as an empty stretch can't
  // equal a snippet that isn't blank.
  if (!start || !end || *start < 0 || *end < *start) {
    throw AppError("The Evidence character offsets are invalid.");
  }

  // The stretch must lie wholly inside the stored text; a range running past its end, or cutting a
  // character in half, can never match what the reader showed.
  const std::string pageText = readPageText(db, paperId, pageNumber);
  // Offsets count UTF-16 units while the text is UTF-8, so they are converted before slicing. In
  // "é=2" units 1 to 3 are bytes 2 to 4, because é takes one unit but two bytes.
  const auto from = utf8OffsetOfUtf16(pageText, static_cast<std::size_t>(*start));
  const auto to = utf8OffsetOfUtf16(pageText, static_cast<std::size_t>(*end));
  if (!from || !to || std::string_view(pageText).substr(*from, *to - *from) != snippet) {
    throw AppError("The selected snippet no longer matches the indexed page text.");
  }

  const std::string id = library::newRowId();
  // The snippet is bound twice, as the claim and as the quoted text, because a manual selection
  // has no separate claim.
  db.execute(kInsertManualEvidence, {id, paperId, snippet, pageNumber, snippet, *start, *end});
  return id;
}

void linkEvidenceToField(db::Executor& db, const std::string& paperId, const std::string& evidenceId,
                         const std::string& fieldKey) {
  // The card has to exist first, because its id is what the item is linked to.
  const std::string cardId = ensureCurrentCard(db, paperId);
  const auto result = db.execute(kLinkEvidence, {cardId, fieldKey, evidenceId, paperId});
  if (result.rowsAffected != 1) throw AppError("The Evidence item could not be linked.");
}

void setEvidenceStatus(db::Executor& db, const std::string& paperId, const std::string& evidenceId,
                       const std::string& status) {
  // The accepted values are the ones the list queries sort and filter by. An unknown status would
  // be sorted with the rejected items.
  if (status != "unverified" && status != "verified" && status != "rejected" && status != "edited") {
    throw AppError("Invalid Evidence verification status.");
  }
  const auto result = db.execute(kSetEvidenceStatus, {status, evidenceId, paperId});
  if (result.rowsAffected != 1) throw AppError("The Evidence status could not be updated.");
}

}  // namespace quorvel::research
