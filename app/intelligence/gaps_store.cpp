// A gap's rule, parameters, boundary facts and papers live in related_entities_json as
// {rule, params, boundary: {papers, yearFrom, yearTo, contexts}, paperIds, edited}; its texts are the
// English of gaps_text.h until the researcher edits them.
#include "app/intelligence/gaps_store.h"

#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/intelligence/gaps_text.h"
#include "app/intelligence/projects.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rows = library::rows;

constexpr const char* kGapGone = "The gap no longer exists.";
// Both limits are counted with utf16Length after trimming, not in bytes. The error messages spell
// the numbers out, so change them together.
constexpr std::size_t kMaxGapTitle = 500;
constexpr std::size_t kMaxGapText = 20'000;

// The id settles ties between equal titles, so the facts come in the same order on each load.
constexpr const char* kFactPapers =
    "SELECT p.id, p.title, p.year FROM project_papers pp JOIN papers p ON p.id = pp.paper_id "
    "WHERE pp.project_id = $1 ORDER BY p.title COLLATE NOCASE, p.id";
// An evidence item the researcher rejected backs nothing.
#define QUORVEL_LIVE_EVIDENCE(column) \
  " LEFT JOIN evidence_items e ON e.id = " column " AND e.verification_status <> 'rejected' "
// Limits a fact query to papers of the project. It uses $1, so each query built with it must take
// the project id as its first parameter.
#define QUORVEL_PROJECT_PAPER(column) \
  " JOIN project_papers pp ON pp.paper_id = " column " AND pp.project_id = $1 "
// The rejected-evidence test sits in the LEFT JOIN's condition, so a relationship with rejected or
// absent evidence still counts and only its evidence_id is null. The same test in a WHERE clause
// would drop the relationship itself.
constexpr const char* kFactRelationships =
    "SELECT r.paper_id, r.from_variable_id, vf.canonical_name AS from_name, r.to_variable_id, "
    "vt.canonical_name AS to_name, r.direction, r.significance, e.id AS evidence_id FROM relationships r "
    QUORVEL_PROJECT_PAPER("r.paper_id") "JOIN variables vf ON vf.id = r.from_variable_id "
    "JOIN variables vt ON vt.id = r.to_variable_id" QUORVEL_LIVE_EVIDENCE("r.evidence_id") "ORDER BY r.rowid";
// This query and the next three return the same column names (paper_id, id, name, kind, detail,
// evidence_id), because links() reads them all. Where a table has no such value, an empty string
// fills the column.
constexpr const char* kFactTheories =
    "SELECT pt.paper_id, t.id, t.canonical_name AS name, COALESCE(pt.usage_type, '') AS kind, '' AS detail, "
    "e.id AS evidence_id FROM paper_theories pt" QUORVEL_PROJECT_PAPER("pt.paper_id")
    "JOIN theories t ON t.id = pt.theory_id" QUORVEL_LIVE_EVIDENCE("pt.evidence_id") "ORDER BY pt.rowid";
constexpr const char* kFactVariables =
    "SELECT pv.paper_id, v.id, v.canonical_name AS name, pv.role AS kind, '' AS detail, e.id AS evidence_id "
    "FROM paper_variables pv" QUORVEL_PROJECT_PAPER("pv.paper_id")
    "JOIN variables v ON v.id = pv.variable_id" QUORVEL_LIVE_EVIDENCE("pv.evidence_id") "ORDER BY pv.rowid";
// Category and detail may be null in the tables and become empty strings here, so the rules
// needn't tell null from empty.
constexpr const char* kFactMethods =
    "SELECT pm.paper_id, m.id, m.canonical_name AS name, COALESCE(m.category, '') AS kind, "
    "COALESCE(pm.detail, '') AS detail, e.id AS evidence_id FROM paper_methods pm" QUORVEL_PROJECT_PAPER(
        "pm.paper_id") "JOIN methods m ON m.id = pm.method_id" QUORVEL_LIVE_EVIDENCE("pm.evidence_id")
    "ORDER BY pm.rowid";
constexpr const char* kFactContexts =
    "SELECT pc.paper_id, c.id, c.canonical_name AS name, c.kind, COALESCE(pc.detail, '') AS detail, "
    "e.id AS evidence_id FROM paper_contexts pc" QUORVEL_PROJECT_PAPER("pc.paper_id")
    "JOIN contexts c ON c.id = pc.context_id" QUORVEL_LIVE_EVIDENCE("pc.evidence_id") "ORDER BY pc.rowid";
// Lines of the current cards only: an older version's evidence speaks for a card no longer shown.
constexpr const char* kFactStatements =
    "SELECT e.paper_id, e.id, e.field_key, e.claim FROM evidence_items e" QUORVEL_PROJECT_PAPER("e.paper_id")
    "WHERE e.field_key IN ('limitations', 'futureResearch') AND e.verification_status <> 'rejected' "
    "AND (e.research_card_id IS NULL OR EXISTS (SELECT 1 FROM research_cards c "
    "WHERE c.id = e.research_card_id AND c.is_current = 1)) ORDER BY e.paper_id, e.field_key, e.rowid";

// Gaps the researcher wrote carry no rule_key, so this filter keeps them out of a run's reach:
// they are neither refreshed nor removed.
constexpr const char* kRuleGaps =
    "SELECT id, rule_key, status FROM gaps WHERE project_id = $1 AND rule_key IS NOT NULL";
// findProjectGaps and createGap both bind these twelve values by position, so a column added here
// must be added to both.
constexpr const char* kInsertGap =
    "INSERT INTO gaps (id, project_id, title, gap_type, description, boundary, why_it_matters, confidence, "
    "verification_reminder, status, related_entities_json, rule_key) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)";
// Status, reminder, rule_key and created_at are left as they are; a refresh changes only what the
// rules work out.
constexpr const char* kRefreshGap =
    "UPDATE gaps SET title = $2, gap_type = $3, description = $4, boundary = $5, why_it_matters = $6, "
    "confidence = $7, related_entities_json = $8, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = $1";
constexpr const char* kClearEvidence = "DELETE FROM gap_evidence WHERE gap_id = $1";
// With OR IGNORE, a link that would break a uniqueness rule of the table is skipped instead of
// failing the whole transaction.
constexpr const char* kInsertEvidence =
    "INSERT OR IGNORE INTO gap_evidence (gap_id, evidence_id, stance) VALUES ($1, $2, $3)";
constexpr const char* kDeleteGap = "DELETE FROM gaps WHERE id = $1";

#define QUORVEL_GAP_COLUMNS                                                                     \
  "SELECT id, project_id, title, gap_type, description, boundary, why_it_matters, confidence, " \
  "verification_reminder, status, related_entities_json, rule_key, created_at, updated_at FROM gaps "
// "confidence IS NULL" is 0 for scored gaps and 1 for unscored ones, so unscored gaps come last
// instead of mixing with low scores.
#define QUORVEL_GAP_ORDER " ORDER BY (confidence IS NULL), confidence DESC, title COLLATE NOCASE, id"
constexpr const char* kProjectGaps = QUORVEL_GAP_COLUMNS "WHERE project_id = $1" QUORVEL_GAP_ORDER;
constexpr const char* kOneGap = QUORVEL_GAP_COLUMNS "WHERE id = $1";
// There is no filter on verification status here: evidence rejected after it was linked is still
// listed, with its status for the reader to see.
#define QUORVEL_GAP_EVIDENCE_COLUMNS                                                               \
  "SELECT ge.gap_id, ge.evidence_id, ge.stance, e.paper_id, p.title AS paper_title, e.field_key, " \
  "e.page_number, e.snippet, e.claim, e.verification_status FROM gap_evidence ge "                 \
  "JOIN evidence_items e ON e.id = ge.evidence_id JOIN papers p ON p.id = e.paper_id "
#define QUORVEL_GAP_EVIDENCE_ORDER                                                             \
  " ORDER BY CASE ge.stance WHEN 'supporting' THEN 0 WHEN 'contradicting' THEN 1 ELSE 2 END, " \
  "p.title COLLATE NOCASE, e.page_number, e.id"
// Fetches the evidence of all the project's gaps at once, so listGaps needs two gap queries
// instead of one more per gap.
constexpr const char* kProjectGapEvidence = QUORVEL_GAP_EVIDENCE_COLUMNS
    "JOIN gaps g ON g.id = ge.gap_id WHERE g.project_id = $1" QUORVEL_GAP_EVIDENCE_ORDER;
constexpr const char* kOneGapEvidence =
    QUORVEL_GAP_EVIDENCE_COLUMNS "WHERE ge.gap_id = $1" QUORVEL_GAP_EVIDENCE_ORDER;

// Writes every editable column, so a caller that changes one field must bind the stored values of
// the others.
constexpr const char* kUpdateGap =
    "UPDATE gaps SET title = $2, gap_type = $3, description = $4, boundary = $5, why_it_matters = $6, "
    "confidence = $7, status = $8, related_entities_json = $9, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";
// Gives a row only if the evidence comes from a paper of the project. The evidence id is $1 and
// the project $2, unlike the fact queries.
constexpr const char* kEvidenceOfProject =
    "SELECT e.id FROM evidence_items e JOIN project_papers pp ON pp.paper_id = e.paper_id "
    "WHERE e.id = $1 AND pp.project_id = $2";
// A null $3 makes the stance test true for each row, which removes the evidence from the gap under
// whatever stance it is linked.
constexpr const char* kRemoveEvidence =
    "DELETE FROM gap_evidence WHERE gap_id = $1 AND evidence_id = $2 AND ($3 IS NULL OR stance = $3)";

std::vector<GapFacts::Link> links(db::Executor& db, const char* sql, const std::string& projectId) {
  std::vector<GapFacts::Link> out;
  for (const json& row : db.select(sql, {projectId})) {
    // The values fill Link by position. Nearly all are strings, so a swapped pair would compile
    // and mix up the fields.
    out.push_back({rows::text(row, "paper_id"), rows::text(row, "id"), rows::text(row, "name"),
                   rows::text(row, "kind"), rows::text(row, "detail"), rows::optText(row, "evidence_id")});
  }
  return out;
}

// A missing year is written as an explicit null, so all four keys are present even when no paper
// has a year.
json boundaryJson(const GapBoundary& boundary) {
  return json{{"papers", boundary.papers},
              {"yearFrom", boundary.yearFrom ? json(*boundary.yearFrom) : json(nullptr)},
              {"yearTo", boundary.yearTo ? json(*boundary.yearTo) : json(nullptr)},
              {"contexts", boundary.contexts}};
}

std::string relatedJson(const GapCandidate& gap) {
  // The parameters are ordered_json and the record is plain json, so they are converted through
  // text; their keys end up sorted by name. "edited" starts as false, and updateGap sets it once
  // the researcher changes a text.
  return json{{"rule", gap.rule},
              {"params", json::parse(gap.params.dump())},
              {"boundary", boundaryJson(gap.boundary)},
              {"paperIds", gap.paperIds},
              {"edited", false}}
      .dump();
}

// These words are also the tails of the export's "type." label keys, so a new type needs its
// English label there too.
const std::set<std::string>& gapTypes() {
  static const std::set<std::string> kTypes = {"context",      "population",    "theory",         "variable",
                                               "relationship", "contradiction", "methodological", "temporal"};
  return kTypes;
}

// "candidate" is the status with a special meaning: only gaps in it are rewritten or deleted by a
// run.
const std::set<std::string>& gapStatuses() {
  static const std::set<std::string> kStatuses = {"candidate", "saved", "accepted", "rejected"};
  return kStatuses;
}

const std::set<std::string>& gapStances() {
  static const std::set<std::string> kStances = {"supporting", "contradicting", "boundary"};
  return kStances;
}

// An empty type fails as well, which is how createGap, passing "" for an absent one, makes the
// type mandatory.
std::string checkedGapType(const std::string& type) {
  if (!gapTypes().contains(type)) throw AppError("Unknown gap type: " + type);
  return type;
}

std::string checkedStatus(const std::string& status) {
  if (!gapStatuses().contains(status)) throw AppError("Unknown gap status: " + status);
  return status;
}

// Trims before testing, so a title of blanks is refused and surrounding space doesn't count
// towards the limit. Callers must store the returned value, not their own.
std::string checkedTitle(const std::string& title) {
  const std::string trimmed(trimWhiteSpace(title));
  if (trimmed.empty()) throw AppError("A gap needs a title.");
  if (utf16Length(trimmed) > kMaxGapTitle) throw AppError("A gap title must be 500 characters or fewer.");
  return trimmed;
}

// Unlike a title, a text may be empty.
std::string checkedText(const std::string& text) {
  const std::string trimmed(trimWhiteSpace(text));
  if (utf16Length(trimmed) > kMaxGapText) throw AppError("A gap text must be 20,000 characters or fewer.");
  return trimmed;
}

double checkedConfidence(double confidence) {
  // Written as a negated range so that NaN is refused: each comparison with NaN is false, and a
  // test for "below 0 or above 1" would let it through.
  if (!(confidence >= 0.0 && confidence <= 1.0)) throw AppError("A gap's confidence lies between 0 and 1.");
  return confidence;
}

// Absent and empty are stored alike as null, so a cleared boundary or reason reads back as having
// none.
json nullIfEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? json(*text) : json(nullptr);
}

// Missing page numbers and snippets become null values, not missing keys; the export reads both
// with at(), which throws on an absent key.
ordered_json evidenceRecord(const json& row) {
  return ordered_json{
      {"evidenceId", rows::text(row, "evidence_id")},
      {"stance", rows::text(row, "stance")},
      {"paperId", rows::text(row, "paper_id")},
      {"paperTitle", rows::text(row, "paper_title")},
      {"fieldKey", rows::text(row, "field_key")},
      {"pageNumber", rows::orNull(rows::optInteger(row, "page_number"))},
      {"snippet", rows::orNull(rows::optText(row, "snippet"))},
      {"claim", rows::text(row, "claim")},
      {"verificationStatus", rows::text(row, "verification_status")},
  };
}

// The related JSON decides the origin: with a "rule" string the gap is "rule" and carries its
// parameters and boundary facts, otherwise it is "own" and those are null. A row holding "{}", as
// createGap writes, thus becomes an own gap with no papers.
ordered_json gapRecord(const json& row, ordered_json evidence) {
  const json related = db::parseJsonOr(rows::text(row, "related_entities_json", "{}"), json::object());
  const bool fromRule = related.is_object() && related.contains("rule") && related.at("rule").is_string();
  const bool edited = related.is_object() && related.value("edited", false);
  ordered_json record{
      {"id", rows::text(row, "id")},
      {"projectId", rows::text(row, "project_id")},
      {"gapType", rows::text(row, "gap_type")},
      {"status", rows::text(row, "status")},
      {"origin", fromRule ? "rule" : "own"},
      {"rule", fromRule ? json(related.at("rule")) : json(nullptr)},
      {"params", fromRule && related.contains("params") ? related.at("params") : json(nullptr)},
      {"boundaryFacts", fromRule && related.contains("boundary") ? related.at("boundary") : json(nullptr)},
      {"edited", edited},
      {"title", rows::text(row, "title")},
      {"description", rows::text(row, "description")},
      {"boundary", rows::orNull(rows::optText(row, "boundary"))},
      {"whyItMatters", rows::orNull(rows::optText(row, "why_it_matters"))},
      {"confidence",
       row.contains("confidence") && row.at("confidence").is_number() ? row.at("confidence") : json(nullptr)},
      {"verificationReminder", rows::orNull(rows::optText(row, "verification_reminder"))},
      {"paperIds",
       related.is_object() && related.contains("paperIds") ? related.at("paperIds") : json::array()},
      {"evidence", std::move(evidence)},
      {"createdAt", rows::text(row, "created_at")},
      {"updatedAt", rows::text(row, "updated_at")},
  };
  return record;
}

// Takes an Executor so that a caller inside a transaction reads the row under that same
// transaction before changing it.
json loadGapRow(db::Executor& db, const std::string& gapId) {
  const json found = db.select(kOneGap, {gapId});
  if (found.empty()) throw AppError(kGapGone);
  return found.at(0);
}

// A candidate the researcher touches is theirs from then on.
std::string statusAfterTouch(const std::string& status) {
  return status == "candidate" ? "saved" : status;
}

}  // namespace

// Gathers everything the rules read in one pass, so findGapCandidates can work without the
// database. The project is checked first; otherwise an unknown id would simply look like a project
// with no facts.
GapFacts loadGapFacts(db::Executor& db, const std::string& projectId) {
  requireProject(db, projectId);
  GapFacts facts;
  for (const json& row : db.select(kFactPapers, {projectId})) {
    facts.papers.push_back({rows::text(row, "id"), rows::text(row, "title"), rows::optInteger(row, "year")});
  }
  for (const json& row : db.select(kFactRelationships, {projectId})) {
    // The order must follow GapFacts::Relationship: ids and names are all strings, so exchanging
    // "from" and "to" would compile and reverse the relationship.
    facts.relationships.push_back({rows::text(row, "paper_id"), rows::text(row, "from_variable_id"),
                                   rows::text(row, "from_name"), rows::text(row, "to_variable_id"),
                                   rows::text(row, "to_name"), rows::text(row, "direction"),
                                   rows::text(row, "significance"), rows::optText(row, "evidence_id")});
  }
  facts.theories = links(db, kFactTheories, projectId);
  facts.variables = links(db, kFactVariables, projectId);
  facts.methods = links(db, kFactMethods, projectId);
  facts.contexts = links(db, kFactContexts, projectId);
  for (const json& row : db.select(kFactStatements, {projectId})) {
    const std::string text(trimWhiteSpace(rows::text(row, "claim")));
    // A claim of blanks only says nothing is missing, so it gives the rules no statement.
    if (text.empty()) continue;
    facts.statements.push_back(
        {rows::text(row, "paper_id"), rows::text(row, "id"), rows::text(row, "field_key"), text});
  }
  return facts;
}

GapRules currentGapRules() {
  GapRules rules;
  // The date is taken in UTC, so for some hours around New Year the reference year can differ from
  // the one on the researcher's calendar.
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  rules.referenceYear = static_cast<int>(today.year());
  return rules;
}

ordered_json toJson(const GapRun& run) {
  return ordered_json{
      {"proposed", run.proposed}, {"refreshed", run.refreshed}, {"removed", run.removed}, {"kept", run.kept}};
}

// Brings the stored rule gaps in line with what the rules propose now, matched by key. If A, B and
// C are proposed while A (candidate), B (saved) and D (candidate) are stored, C is inserted, A
// refreshed, B kept and D removed, so each count is 1.
GapRun findProjectGaps(db::Database& db, const std::string& projectId, const GapRules& rules) {
  // Loading and rule work happen before the transaction opens, which keeps it to the writes.
  const std::vector<GapCandidate> candidates = findGapCandidates(loadGapFacts(db, projectId), rules);
  GapRun run;
  db.runInTransaction([&](db::Executor& tx) {
    // Checked again because the project may have been deleted since the facts were loaded.
    requireProject(tx, projectId);
    std::unordered_map<std::string, std::pair<std::string, std::string>> existing;  // key -> id, status
    for (const json& row : tx.select(kRuleGaps, {projectId})) {
      existing.emplace(rows::text(row, "rule_key"),
                       std::pair{rows::text(row, "id"), rows::text(row, "status")});
    }
    std::set<std::string> proposedKeys;
    for (const GapCandidate& gap : candidates) {
      // The first candidate with a key wins. "existing" is not updated by inserts, so without this
      // a repeated key would be inserted twice.
      if (!proposedKeys.insert(gap.key).second) continue;
      const GapTexts texts = englishGapTexts(gap);
      std::string id;
      const auto found = existing.find(gap.key);
      if (found == existing.end()) {
        id = library::newRowId();
        tx.execute(kInsertGap, {id, projectId, texts.title, gap.gapType, texts.description, texts.boundary,
                                texts.whyItMatters, gap.confidence, kGapVerificationReminder, "candidate",
                                relatedJson(gap), gap.key});
        ++run.proposed;
      } else if (found->second.second == "candidate") {
        id = found->second.first;
        tx.execute(kRefreshGap, {id, texts.title, gap.gapType, texts.description, texts.boundary,
                                 texts.whyItMatters, gap.confidence, relatedJson(gap)});
        // Old links go before the new ones are written below; otherwise evidence that no longer
        // backs the pattern would stay attached.
        tx.execute(kClearEvidence, {id});
        ++run.refreshed;
      } else {
        // A gap the researcher has saved, accepted or rejected keeps its texts, and the continue
        // also skips the evidence loop. A rejected one therefore stays rejected when the rule
        // finds it again.
        ++run.kept;
        continue;
      }
      for (const GapEvidenceRef& evidence : gap.evidence) {
        tx.execute(kInsertEvidence, {id, evidence.evidenceId, evidence.stance});
      }
    }
    // "existing" was read before the inserts, so this sees only older gaps. A candidate goes once
    // no rule proposes its key; a gap with another status stays but is not added to "kept".
    for (const auto& [key, entry] : existing) {
      if (entry.second != "candidate" || proposedKeys.contains(key)) continue;
      tx.execute(kDeleteGap, {entry.first});
      ++run.removed;
    }
  });
  return run;
}

ordered_json listGaps(db::Executor& db, const std::string& projectId) {
  requireProject(db, projectId);
  std::unordered_map<std::string, ordered_json> evidence;
  // Rows arrive sorted by stance, title and page across the whole project, so appending them keeps
  // that order within each gap.
  for (const json& row : db.select(kProjectGapEvidence, {projectId})) {
    auto& list = evidence[rows::text(row, "gap_id")];
    if (list.is_null()) list = ordered_json::array();
    list.push_back(evidenceRecord(row));
  }
  ordered_json out = ordered_json::array();
  for (const json& row : db.select(kProjectGaps, {projectId})) {
    const auto found = evidence.find(rows::text(row, "id"));
    // The list can be moved out because each gap id occurs once in the outer query and is not
    // looked up again.
    out.push_back(gapRecord(row, found == evidence.end() ? ordered_json::array() : std::move(found->second)));
  }
  return out;
}

ordered_json loadGap(db::Executor& db, const std::string& gapId) {
  const json row = loadGapRow(db, gapId);
  ordered_json evidence = ordered_json::array();
  for (const json& item : db.select(kOneGapEvidence, {gapId})) evidence.push_back(evidenceRecord(item));
  return gapRecord(row, std::move(evidence));
}

// Stores a gap of the researcher's own. Title and type are required, and the status is "saved"
// unless given. With a null rule_key it stays out of runs even if its status is set to
// "candidate".
ordered_json createGap(db::Executor& db, const std::string& projectId, const GapFields& fields) {
  const std::string title = checkedTitle(fields.title.value_or(""));
  const std::string type = checkedGapType(fields.gapType.value_or(""));
  const std::string description = checkedText(fields.description.value_or(""));
  const std::optional<std::string> boundary =
      fields.boundary ? std::optional(checkedText(*fields.boundary)) : std::nullopt;
  const std::optional<std::string> why =
      fields.whyItMatters ? std::optional(checkedText(*fields.whyItMatters)) : std::nullopt;
  const json confidence = fields.confidence ? json(checkedConfidence(*fields.confidence)) : json(nullptr);
  const std::string status = checkedStatus(fields.status.value_or("saved"));
  requireProject(db, projectId);
  const std::string id = library::newRowId();
  db.execute(kInsertGap, {id, projectId, title, type, description, nullIfEmpty(boundary), nullIfEmpty(why),
                          confidence, nullptr, status, "{}", nullptr});
  return loadGap(db, id);
}

// An absent field keeps its stored value, while a given empty one clears it: the boundary and
// reason become null, the description an empty string, and an empty title is refused.
ordered_json updateGap(db::Database& db, const std::string& gapId, const GapFields& fields) {
  // The results are dropped on purpose: this pass only throws on bad input before a transaction
  // opens. The trimmed values are taken when the row is written.
  if (fields.title) checkedTitle(*fields.title);
  if (fields.gapType) checkedGapType(*fields.gapType);
  if (fields.status) checkedStatus(*fields.status);
  if (fields.confidence) checkedConfidence(*fields.confidence);
  for (const auto* text : {&fields.description, &fields.boundary, &fields.whyItMatters}) {
    // The loop variable points to an optional, so one star tests whether the field was given and
    // two reach its text.
    if (*text) checkedText(**text);
  }
  db.runInTransaction([&](db::Executor& tx) {
    const json row = loadGapRow(tx, gapId);
    json related = db::parseJsonOr(rows::text(row, "related_entities_json", "{}"), json::object());
    if (!related.is_object()) related = json::object();
    const bool textsEdited = fields.title || fields.description || fields.boundary || fields.whyItMatters;
    std::string status = fields.status.value_or(rows::text(row, "status"));
    if (textsEdited || fields.gapType || fields.confidence) {
      // A status sent by the caller wins. A candidate with a new title becomes "saved", but with
      // status "rejected" in the same call it becomes "rejected"; an accepted gap stays accepted.
      // Sending only a status doesn't come through here.
      if (!fields.status) status = statusAfterTouch(status);
      // Only a changed text marks a rule gap as edited, since its stored words no longer come from
      // the rule's parameters. A new type or confidence does not.
      if (textsEdited && related.contains("rule")) related["edited"] = true;
    }
    const auto pick = [&](const std::optional<std::string>& given, const char* column) -> json {
      if (given) return nullIfEmpty(checkedText(*given));
      return rows::orNull(rows::optText(row, column));
    };
    // An absent confidence keeps the stored one, so a score can be replaced here but not cleared.
    const json confidence = fields.confidence ? json(*fields.confidence)
                            : row.contains("confidence") && row.at("confidence").is_number()
                                ? row.at("confidence")
                                : json(nullptr);
    tx.execute(kUpdateGap,
               {gapId, fields.title ? checkedTitle(*fields.title) : rows::text(row, "title"),
                fields.gapType.value_or(rows::text(row, "gap_type")),
                fields.description ? checkedText(*fields.description) : rows::text(row, "description"),
                pick(fields.boundary, "boundary"), pick(fields.whyItMatters, "why_it_matters"), confidence,
                status, related.dump()});
  });
  return loadGap(db, gapId);
}

void deleteGap(db::Executor& db, const std::string& gapId) {
  // The row count shows whether the gap existed without a query first. Deleting a rule gap also
  // removes its key, so a later run proposes it again if the pattern still holds; rejecting it
  // keeps it from coming back as a candidate.
  if (db.execute(kDeleteGap, {gapId}).rowsAffected == 0) throw AppError(kGapGone);
}

namespace {

// Saves a candidate the researcher changed, so a run no longer replaces it.
void saveIfCandidate(db::Executor& tx, const json& row) {
  if (rows::text(row, "status") != "candidate") return;
  // The update writes all columns, so the row's own values are bound back and only the status and
  // updated_at change. "edited" is left alone because no text was changed.
  tx.execute(kUpdateGap, {rows::text(row, "id"), rows::text(row, "title"), rows::text(row, "gap_type"),
                          rows::text(row, "description"), rows::orNull(rows::optText(row, "boundary")),
                          rows::orNull(rows::optText(row, "why_it_matters")),
                          row.contains("confidence") ? row.at("confidence") : json(nullptr), "saved",
                          rows::text(row, "related_entities_json", "{}")});
}

}  // namespace

ordered_json addGapEvidence(db::Database& db, const std::string& gapId, const std::string& evidenceId,
                            const std::string& stance) {
  if (!gapStances().contains(stance)) throw AppError("Unknown evidence stance: " + stance);
  db.runInTransaction([&](db::Executor& tx) {
    const json row = loadGapRow(tx, gapId);
    // The project is read from the gap's own row, so evidence from another project's papers can't
    // be attached whatever the caller sends.
    if (tx.select(kEvidenceOfProject, {evidenceId, rows::text(row, "project_id")}).empty()) {
      throw AppError("That evidence is not from a paper of this project.");
    }
    tx.execute(kInsertEvidence, {gapId, evidenceId, stance});
    // Needed because a run clears and rewrites a candidate's evidence, which would lose the link
    // just added. It applies even when the link was already there and the insert was ignored.
    saveIfCandidate(tx, row);
  });
  return loadGap(db, gapId);
}

ordered_json removeGapEvidence(db::Database& db, const std::string& gapId, const std::string& evidenceId,
                               const std::optional<std::string>& stance) {
  if (stance && !gapStances().contains(*stance)) throw AppError("Unknown evidence stance: " + *stance);
  db.runInTransaction([&](db::Executor& tx) {
    const json row = loadGapRow(tx, gapId);
    // Only a removal that took something away saves the candidate. Removing a link that isn't
    // there is no error and leaves the gap open to the next run.
    if (tx.execute(kRemoveEvidence, {gapId, evidenceId, stance ? json(*stance) : json(nullptr)})
            .rowsAffected > 0)
      saveIfCandidate(tx, row);
  });
  return loadGap(db, gapId);
}

}  // namespace quorvel::intelligence
