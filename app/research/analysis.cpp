/*
 * Runs an AI analysis over a range of a paper's stored pages and writes the answer onto its card.
 * analyzePageRange leads: it reads and cuts the pages, gets a key from AnalysisSessions for the
 * request's signature, sends the request, then hands the answer to mergeCardAnalysis. There the
 * whole answer is parsed and grouped into field lines before the transaction opens; inside it,
 * lines are merged into the card and quotes are looked up through PaperPages and stored as
 * evidence. The session's key is forgotten only after the merge succeeds, so a failed attempt can
 * be repeated under the same key.
 */
#include "app/research/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/base/row_ids.h"
#include "app/cloud/token_store.h"
#include "app/research/card_merges.h"
#include "app/research/cards.h"
#include "app/research/field_lines.h"
#include "app/research/quote_anchor.h"
#include "app/research/utf16.h"
#include "common/errors.h"
#include "common/json_numbers.h"

namespace quorvel::research {
namespace {

constexpr const char* kInferenceMarker = "\u3014AI inference\u3015 ";
constexpr const char* kBullet = "\u2022 ";

// Blank pages are dropped here, so a valid range can return fewer pages than it spans, or none.
constexpr const char* kSelectAnalysisPages =
    "SELECT page_number, text_content, text_hash FROM paper_pages "
    "WHERE paper_id = $1 AND page_number >= $2 AND page_number <= $3 AND length(trim(text_content)) > 0 "
    "ORDER BY page_number ASC";

// Both conditions matter: evidence from another source, and AI evidence whose status has changed
// from 'unverified', survives a new analysis.
constexpr const char* kDeleteUnverifiedAiEvidence =
    "DELETE FROM evidence_items WHERE paper_id = $1 AND research_card_id = $2 AND field_key = $3 "
    "AND extraction_source = 'ai' AND verification_status = 'unverified'";

// The source and the status are fixed in the statement, so an answer cannot supply its own.
constexpr const char* kInsertAiEvidence =
    "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, snippet, "
    "start_offset, end_offset, confidence, extraction_source, fact_kind, verification_status) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 'ai', $11, 'unverified')";

// The model is written even when it is null, so the card never keeps the name of an earlier
// analysis's model.
constexpr const char* kUpdateAnalyzedCard =
    "UPDATE research_cards SET content_json = $2, extraction_status = 'ready', extraction_model = $3, "
    "source_scope = 'selected_pages', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

constexpr const char* kSelectPaperPages =
    "SELECT page_number, text_content FROM paper_pages WHERE paper_id = $1 ORDER BY page_number";

constexpr const char* kMarkPaperAnalyzed =
    "UPDATE papers SET last_analyzed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

[[noreturn]] void malformed(const std::string& what) {
  throw BareError("The Research Card analysis answer is malformed: " + what + ".");
}

// A field of the answer that may be absent or null, else must pass `accept`.
const Json& optionalMember(const Json& object, const char* key) {
  // Static, because the function returns a reference and a local null would be gone by then.
  // Otherwise the reference points into `object`, which must outlive its use.
  static const Json kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// One evidence element as the values bound for page number, snippet, start and end offset.
std::vector<Json> evidenceValues(const Json& element) {
  // The four positions are fixed: page, snippet, start, end. anchoredEvidence and the evidence
  // insert index them as 0 to 3, so the key list below must keep this order.
  if (!element.is_object()) malformed("an evidence element is not an object");
  std::vector<Json> values;
  for (const char* key : {"pageNumber", "snippet", "startOffset", "endOffset"}) {
    const Json& value = optionalMember(element, key);
    const bool isSnippet = std::string_view(key) == "snippet";
    if (value.is_null()) {
      values.emplace_back(nullptr);
    } else if (isSnippet && value.is_string()) {
      values.push_back(value);
    } else if (!isSnippet && wholeNumber(value)) {
      values.emplace_back(*wholeNumber(value));
    } else {
      malformed(std::string("evidence field ") + key + " has the wrong type");
    }
  }
  return values;
}

// One item of the answer with only its JSON types checked. Each inner vector of `evidence` holds
// the four values that evidenceValues returns.
struct AnswerItem {
  Json fieldKey;    // text, or null (the insert then fails on NOT NULL and the merge rolls back)
  Json value;       // text or null, likewise
  Json factKind;    // any text; the database refuses anything but explicit and inferred
  Json confidence;  // number or null; the database refuses values outside 0..1
  std::vector<std::vector<Json>> evidence;
};

// One bad item or evidence element throws for the whole answer, so nothing is merged in part. An
// empty list of items is accepted, and members not read here are ignored.
std::vector<AnswerItem> readItems(const Json& response) {
  if (!response.is_object()) malformed("the answer is not an object");
  const auto items = response.find("items");
  if (items == response.end() || !items->is_array()) malformed("the answer has no list of items");
  std::vector<AnswerItem> parsed;
  for (const Json& item : *items) {
    if (!item.is_object()) malformed("an item is not an object");
    AnswerItem entry;
    // The three text members share one check; the pointers say where each accepted value goes.
    for (auto [key, target] : {std::pair{"fieldKey", &entry.fieldKey}, std::pair{"value", &entry.value},
                               std::pair{"factKind", &entry.factKind}}) {
      const Json& value = optionalMember(item, key);
      if (!value.is_null() && !value.is_string())
        malformed(std::string("item field ") + key + " is not text");
      *target = value;
    }
    entry.confidence = optionalMember(item, "confidence");
    if (!entry.confidence.is_null() && !entry.confidence.is_number())
      malformed("a confidence is not a number");
    const Json& evidence = optionalMember(item, "evidence");
    if (!evidence.is_null() && !evidence.is_array()) malformed("an evidence list is not a list");
    // An absent, null or empty list all leave `evidence` empty, and the merge then stores one row
    // without a place.
    if (evidence.is_array()) {
      for (const Json& element : evidence) entry.evidence.push_back(evidenceValues(element));
    }
    parsed.push_back(std::move(entry));
  }
  return parsed;
}

// Field keys in the order of their first item, each with its lines without repeats.
std::vector<std::pair<std::string, std::vector<std::string>>> buildFieldLines(
    const std::vector<AnswerItem>& items) {
  std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  for (const AnswerItem& item : items) {
    if (!item.fieldKey.is_string() || !item.value.is_string()) continue;  // refused by the insert later
    const std::string key = item.fieldKey.get<std::string>();
    std::string line = item.value.get<std::string>();
    // Added before the search for repeats, so the same wording once explicit and once inferred
    // stays as two lines.
    if (item.factKind == "inferred") line = kInferenceMarker + line;
    // A linear search in a vector keeps the order of first appearance, which a map keyed by field
    // would lose. Items for fields b, a, b give b with up to two lines, then a with one.
    auto field =
        std::find_if(fields.begin(), fields.end(), [&](const auto& entry) { return entry.first == key; });
    if (field == fields.end()) field = fields.insert(fields.end(), {key, {}});
    if (std::find(field->second.begin(), field->second.end(), line) == field->second.end()) {
      field->second.push_back(std::move(line));
    }
  }
  return fields;
}

std::vector<std::string> bulleted(const std::vector<std::string>& lines) {
  std::vector<std::string> written;
  for (const std::string& line : lines) written.push_back(kBullet + line);
  return written;
}

// The stored page texts of one paper, read when a quote is first looked up: its own page alone, and every
// page only when the quote is not on that one.
class PaperPages {
 public:
  // Keeps references to the executor and the paper id, so it must not outlive either;
  // mergeCardAnalysis creates it inside its transaction.
  PaperPages(db::Executor& db, const std::string& paperId) : db_(db), paperId_(paperId) {}

  // Reads a page once and answers later quotes from memory. The returned reference stays valid as
  // more pages are added, because a std::map does not move its elements.
  const std::string& page(std::int64_t number) {
    auto found = read_.find(number);
    if (found == read_.end()) found = read_.emplace(number, readPageText(db_, paperId_, number)).first;
    return found->second;
  }

  // Every page with its number, nearest to `from` first (lower number first between equals).
  std::vector<const std::pair<std::int64_t, std::string>*> nearest(std::int64_t from) {
    // A flag, not a test for an empty list, so a paper without text is not queried again for each
    // quote.
    if (!loaded_) {
      loaded_ = true;
      for (const Json& row : db_.select(kSelectPaperPages, {paperId_})) {
        if (row.at("text_content").is_string()) {
          all_.emplace_back(row.at("page_number").get<std::int64_t>(),
                            row.at("text_content").get<std::string>());
        }
      }
    }
    // Pointers into `all_`, which does not change after the first load; they are good for as long
    // as this object lives.
    std::vector<const std::pair<std::int64_t, std::string>*> order;
    for (const auto& page : all_) order.push_back(&page);
    // The rows came in page order, and a stable sort keeps that order between equal distances:
    // from page 5, pages 3 to 7 come as 5, 4, 6, 3, 7. From 0 the order is simply ascending.
    std::stable_sort(order.begin(), order.end(), [from](const auto* a, const auto* b) {
      return std::llabs(a->first - from) < std::llabs(b->first - from);
    });
    return order;
  }

 private:
  db::Executor& db_;
  const std::string& paperId_;
  std::map<std::int64_t, std::string> read_;
  bool loaded_ = false;
  std::vector<std::pair<std::int64_t, std::string>> all_;
};

// A negative number must not reach the cast, which would turn it into a huge offset; it gives no
// hint instead, as null does.
std::optional<std::size_t> offsetHint(const Json& value) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return std::nullopt;
  return static_cast<std::size_t>(value.get<std::int64_t>());
}

// An evidence element's page, snippet and offsets as they are stored: a quote is anchored where it really
// stands, on its own page (at its offsets, else anywhere there) or else on the nearest page that holds it,
// with the page's own characters as the snippet. A quote the paper does not hold keeps the AI's words but
// loses page and offsets, so it can never pass for page text. An element that breaks a rule (page below
// 1, negative or reversed offsets) is left as it came, for the database to refuse.
std::vector<Json> anchoredEvidence(PaperPages& pages, const std::vector<Json>& where) {
  const Json& page = where[0];
  const Json& snippet = where[1];
  // Without words there is nothing to look up, so page and offsets stay as given.
  if (!snippet.is_string() || trimWhitespace(snippet.get<std::string>()).empty()) return where;
  if (page.is_number_integer() && page.get<std::int64_t>() < 1) return where;
  for (const Json* offset : {&where[2], &where[3]}) {
    if (offset->is_number_integer() && offset->get<std::int64_t>() < 0) return where;
  }
  // Compared only when both offsets are present. A start of 40 with an end of 12 goes back
  // unchanged, while equal offsets go on to the lookup.
  if (where[2].is_number_integer() && where[3].is_number_integer() &&
      where[3].get<std::int64_t>() < where[2].get<std::int64_t>()) {
    return where;
  }

  const std::string quote = snippet.get<std::string>();
  const auto anchored = [](std::int64_t number, const QuoteAnchor& anchor) {
    return std::vector<Json>{number, anchor.text, anchor.startOffset, anchor.endOffset};
  };
  // 0 stands for no cited page. Page numbers start at 1, so the skip in the loop below then
  // matches nothing and the pages are searched from the first.
  std::int64_t cited = 0;
  if (page.is_number_integer()) {
    cited = page.get<std::int64_t>();
    // The offsets serve only as hints for the cited page; what is stored comes from the anchor,
    // not from the answer.
    if (const auto anchor =
            locateQuote(pages.page(cited), quote, offsetHint(where[2]), offsetHint(where[3]))) {
      return anchored(cited, *anchor);
    }
  }
  // For a quote cited on page 7 that really stands on page 9 of a longer paper, 7 has already
  // failed, so 6, 8, 5 and 9 are tried in turn. The row then gets page 9 with the text and offsets
  // found there. The offsets from the answer are not passed on, since they referred to another
  // page.
  for (const auto* other : pages.nearest(cited)) {
    if (other->first == cited) continue;
    if (const auto anchor = locateQuote(other->second, quote)) return anchored(other->first, *anchor);
  }
  return {nullptr, snippet, nullptr, nullptr};
}

// Describes a request by its hashes and cut lengths instead of its full text, so a page whose
// stored hash changed makes a new signature. Dumping a JSON array keeps the parts apart whatever
// characters they hold: ["p1","en","auto",[[3,"ab12",900]]].
std::string requestSignature(const std::string& paperId, const std::string& outputLanguage,
                             const std::string& inputLanguage, const std::vector<AnalysisPage>& cutPages) {
  Json pages = Json::array();
  for (const AnalysisPage& page : cutPages) {
    pages.push_back({page.pageNumber, page.textHash ? Json(*page.textHash) : Json(), utf16Length(page.text)});
  }
  return Json::array({paperId, outputLanguage, inputLanguage, pages}).dump();
}

}  // namespace

Json toJson(const AnalysisPage& page) {
  return Json{{"pageNumber", page.pageNumber},
              {"text", page.text},
              {"textHash", page.textHash ? Json(*page.textHash) : Json()}};
}

Json toJson(const AnalysisOutcome& outcome) {
  return Json{{"items", outcome.itemCount}, {"discardedExplicitItems", outcome.discardedExplicitItems}};
}

std::vector<AnalysisPage> readAnalysisPages(db::Executor& db, const std::string& paperId,
                                            const Json& firstPage, const Json& lastPage) {
  const auto first = wholeNumber(firstPage);
  const auto last = wholeNumber(lastPage);
  // The tests run left to right, so neither bound is dereferenced unless both are whole numbers.
  if (!first || !last || *first < 1 || *last < *first) {
    throw AppError("Choose a valid page range for AI analysis.");
  }
  // Both ends count: pages 5 to 28 make 24 and pass, 5 to 29 make 25 and are refused. With first
  // at least 1, the sum cannot exceed last, so it cannot overflow.
  if (*last - *first + 1 > kMaxAnalysisPages) throw AppError("Analyze at most 24 pages at a time.");
  std::vector<AnalysisPage> pages;
  for (const Json& row : db.select(kSelectAnalysisPages, {paperId, *first, *last})) {
    AnalysisPage page;
    page.pageNumber = row.at("page_number").get<std::int64_t>();
    page.text = row.at("text_content").get<std::string>();
    if (row.at("text_hash").is_string()) page.textHash = row.at("text_hash").get<std::string>();
    pages.push_back(std::move(page));
  }
  return pages;
}

Json cardAnalysisRequestBody(const std::string& title, const std::string& outputLanguage,
                             const std::vector<AnalysisPage>& pages, const std::string& inputLanguage) {
  // Page hashes are not sent; they serve the local signature only.
  Json pageObjects = Json::array();
  for (const AnalysisPage& page : pages)
    pageObjects.push_back({{"pageNumber", page.pageNumber}, {"text", page.text}});
  return Json{{"title", title},
              {"outputLanguage", outputLanguage},
              {"inputLanguage", inputLanguage},
              {"pages", std::move(pageObjects)}};
}

Json requestCardAnalysis(const cloud::CloudConfig& config, SecretStore& secrets, const Json& requestBody,
                         const std::string& idempotencyKey, std::shared_ptr<cloud::AbortSignal> signal) {
  const auto token = cloud::loadAccessToken(secrets);
  if (!token) throw AppError("Connect your Quorvel account before requesting AI analysis.");
  cloud::CloudRequestOptions options;
  options.method = "POST";
  options.body = requestBody;
  options.accessToken = *token;
  options.idempotencyKey = idempotencyKey;
  options.signal = std::move(signal);
  // The model reads up to 24 pages; this waits longer than any other call, but not for ever.
  options.deadline = kAnalysisDeadline;
  auto answer = cloud::cloudRequest(config, "/desktop/research-card/analyze", options);
  // A call that yields no value becomes null, which readItems later refuses because it is not an
  // object.
  return answer ? std::move(*answer) : Json();
}

void mergeCardAnalysis(db::Database& database, const std::string& paperId, const Json& response) {
  // Comes first because it proves the response is an object with a list of items, which the search
  // for `meta` below and the item count in analyzePageRange build on.
  const std::vector<AnswerItem> items = readItems(response);
  const auto fields = buildFieldLines(items);

  // Stays null unless meta.model is text; a missing model name does not stop the merge.
  Json model;
  if (const auto meta = response.find("meta"); meta != response.end() && meta->is_object()) {
    if (const auto name = meta->find("model"); name != meta->end() && name->is_string()) model = *name;
  }

  // The card is read inside the transaction that writes it back, so a field saved meanwhile is kept.
  database.runInTransaction([&](db::Executor& tx) {
    // Must come before ensureCurrentCard and every other write: recordMerge stores this as the
    // state an undo returns to, and a later capture would already contain part of the merge.
    const Json before = captureBeforeMerge(tx, paperId, loadCurrentCard(tx, paperId).id);
    const std::string cardId = ensureCurrentCard(tx, paperId);
    // Loaded again, since ensureCurrentCard may have only just created the card.
    Json content = loadCurrentCard(tx, paperId).content;
    if (!content.is_object()) content = Json::object();
    FieldAiLines aiLines = readAiLines(tx, cardId);
    // Only fields named in the answer are touched; the others keep their text, AI lines and
    // evidence. If a field holds a note followed by "• Old", and "• Old" is what the last merge
    // wrote, a new "• New" takes its place after the note. A field whose stored value is not text
    // counts as empty.
    for (const auto& [key, lines] : fields) {
      const auto current = content.find(key);
      const std::string text =
          current != content.end() && current->is_string() ? current->get<std::string>() : "";
      FieldLines merged = mergeFieldLines(text, aiLines[key], bulleted(lines));
      content[key] = std::move(merged.text);
      aiLines[key] = std::move(merged.aiLines);
    }
    const std::string contentText = content.dump();

    PaperPages pages(tx, paperId);
    // All deletions come before the first insert. The new rows are themselves unverified AI
    // evidence of these fields, so deleting later would remove them as well.
    for (const auto& field : fields) tx.execute(kDeleteUnverifiedAiEvidence, {paperId, cardId, field.first});
    // Goes through the items, not the grouped lines: two items with the same text share one line
    // in the field, yet each gets its own evidence rows.
    for (const AnswerItem& item : items) {
      const auto insert = [&](const std::vector<Json>& where) {
        tx.execute(kInsertAiEvidence,
                   {library::newRowId(), paperId, cardId, item.fieldKey, item.value, where[0], where[1],
                    where[2], where[3], item.confidence, item.factKind});
      };
      // An item with three evidence elements makes three rows with the same claim; one with none
      // still makes a single row, so the claim is on record.
      if (item.evidence.empty()) {
        insert({nullptr, nullptr, nullptr, nullptr});
      } else {
        for (const auto& where : item.evidence) insert(anchoredEvidence(pages, where));
      }
    }
    tx.execute(kUpdateAnalyzedCard, {cardId, contentText, model});
    tx.execute(kMarkPaperAnalyzed, {paperId});
    // Stores the lines this merge wrote next to the earlier state; the next merge reads them back
    // through readAiLines to tell its own lines from the researcher's.
    recordMerge(tx, cardId, aiLines, before);
  });
}

// Remembers only the latest signature of a session. Signatures A, A, B, A give keys K1, K1, K2,
// K3: going back to A does not bring K1 back. A session seen for the first time starts with an
// empty key, which forces a new one.
std::string AnalysisSessions::keyFor(const std::string& sessionId, const std::string& signature) {
  std::lock_guard lock(mutex_);
  auto& remembered = sessions_[sessionId];
  if (remembered.key.empty() || remembered.signature != signature) {
    remembered.signature = signature;
    remembered.key = library::newRowId();
  }
  return remembered.key;
}

void AnalysisSessions::forget(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  sessions_.erase(sessionId);
}

// Uses find, not the [] operator, so asking does not create an empty entry.
std::optional<std::string> AnalysisSessions::rememberedKey(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) return std::nullopt;
  return found->second.key;
}

AnalysisOutcome analyzePageRange(db::Database& database, SecretStore& secrets,
                                 const cloud::CloudConfig& config, AnalysisSessions& sessions,
                                 const AnalysisRun& run) {
  std::vector<AnalysisPage> pages = readAnalysisPages(database, run.paperId, run.firstPage, run.lastPage);
  if (pages.empty()) throw AppError("No indexed text is available in this page range.");
  std::size_t totalUnits = 0;
  for (AnalysisPage& page : pages) {
    // The cut comes before the signature and the body are built, so both describe exactly the text
    // that is sent.
    page.text = std::string(utf16Prefix(page.text, kMaxPageUnits));
    totalUnits += utf16Length(page.text);
  }
  // Reached well before the page limit when pages are long: ten pages of 12,000 units make 120,000
  // and pass, and an eleventh with any text goes over.
  if (totalUnits > kMaxRequestUnits) throw AppError("This range contains too much text. Choose fewer pages.");

  const std::string key = sessions.keyFor(
      run.sessionId, requestSignature(run.paperId, run.outputLanguage, run.inputLanguage, pages));
  const Json answer = requestCardAnalysis(
      config, secrets, cardAnalysisRequestBody(run.title, run.outputLanguage, pages, run.inputLanguage), key,
      run.signal);
  // Catches a cancellation that came in while the answer was arriving. Past this point the merge
  // runs to its end without looking at the signal again.
  if (run.signal && run.signal->aborted()) throw cloud::abortError();

  mergeCardAnalysis(database, run.paperId, answer);
  // Any exception above skips this line, which is what keeps the key for a retry. After a success,
  // the same request counts as a new one and gets a new key.
  sessions.forget(run.sessionId);

  AnalysisOutcome outcome;
  // Counts the items as they came, including those whose line repeated another; the merge has
  // already proved that the list exists.
  outcome.itemCount = answer.at("items").size();
  // Optional in the answer: when it is missing or not a number, the outcome keeps its default of
  // 0.
  if (const auto discarded = answer.find("discardedExplicitItems");
      discarded != answer.end() && discarded->is_number()) {
    outcome.discardedExplicitItems = *discarded;
  }
  return outcome;
}

}  // namespace quorvel::research
