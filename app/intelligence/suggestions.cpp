/*
 * Turns the lines of a paper's research card into suggested links to theories, variables, methods,
 * contexts, findings and relationships, and stores the ones a caller accepts. suggestCardEntities
 * only reads: it pairs each card line with its evidence item, has the line read into mentions,
 * merges repeats in Gathered and marks links the paper already holds. acceptEntitySuggestions
 * takes such suggestions back as plain JSON, checks every field it uses again, and writes through
 * Acceptance inside one transaction. Both directions find entities by name through one NameIndex
 * per entity kind. On acceptance, entities go first and relationships last, because a
 * relationship's ends may name variables the same call has just created.
 */
#include "app/intelligence/suggestions.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/intelligence/card_lines.h"
#include "app/intelligence/entity_names.h"
#include "app/intelligence/names.h"
#include "app/research/cards.h"
#include "common/errors.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rows = library::rows;

// Also caps each alias and a method's category, not only entity names.
constexpr std::size_t kMaxName = 300;     // UTF-16 code units
constexpr std::size_t kMaxText = 10'000;  // a definition, scale, detail or statement
constexpr std::size_t kMaxSuggestions = 5'000;

// The card fields read, in the order their suggestions are listed.
constexpr std::array<std::string_view, 9> kFields = {
    "theories", "variables",  "methodology", "analysisMethods",       "sample",
    "context",  "hypotheses", "keyFindings", "nonSignificantFindings"};

// Run by both entry points before anything else, so a missing paper ends the call with a readable
// message.
constexpr const char* kPaperExists = "SELECT 1 AS found FROM papers WHERE id = $1";
// Row order matters: evidenceFor keeps the earlier of two equally good items, so ORDER BY rowid
// makes that choice repeatable.
constexpr const char* kPaperEvidence =
    "SELECT id, field_key, claim, snippet, extraction_source, fact_kind, verification_status "
    "FROM evidence_items WHERE paper_id = $1 ORDER BY rowid";
// Both ids are matched, so an evidence item that exists but belongs to another paper finds no row.
constexpr const char* kEvidenceOfPaper =
    "SELECT 1 AS found FROM evidence_items WHERE id = $1 AND paper_id = $2";

// This and the next five queries feed markExisting. The columns they select must cover the names
// passed to column() there.
constexpr const char* kPaperTheoryLinks = "SELECT theory_id FROM paper_theories WHERE paper_id = $1";
constexpr const char* kPaperVariableLinks =
    "SELECT variable_id, role FROM paper_variables WHERE paper_id = $1";
constexpr const char* kPaperMethodLinks = "SELECT method_id FROM paper_methods WHERE paper_id = $1";
constexpr const char* kPaperContextLinks = "SELECT context_id FROM paper_contexts WHERE paper_id = $1";
constexpr const char* kPaperFindings = "SELECT statement FROM findings WHERE paper_id = $1";
constexpr const char* kPaperRelationships =
    "SELECT from_variable_id, to_variable_id, relationship_type FROM relationships WHERE paper_id = $1";

constexpr const char* kInsertTheory =
    "INSERT INTO theories (id, canonical_name, description) VALUES ($1, $2, $3)";
// The WHERE clause fills only a missing description, so accepting a card line never overwrites
// text the theory already has. Straight after an insert that set the description it changes
// nothing.
constexpr const char* kFillTheoryDescription =
    "UPDATE theories SET description = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = $1 AND (description IS NULL OR description = '')";
// DO NOTHING lets a repeated alias pass without failing the whole acceptance.
constexpr const char* kInsertTheoryAlias =
    "INSERT INTO theory_aliases (id, theory_id, alias) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
// A paper has one link per theory. Accepting it again replaces the usage, but coalesce keeps the
// old evidence when the new suggestion brings none.
constexpr const char* kLinkTheory = R"sql(
INSERT INTO paper_theories (paper_id, theory_id, usage_type, evidence_id) VALUES ($1, $2, $3, $4)
ON CONFLICT (paper_id, theory_id) DO UPDATE SET usage_type = excluded.usage_type,
  evidence_id = coalesce(excluded.evidence_id, paper_theories.evidence_id)
)sql";
constexpr const char* kInsertVariable =
    "INSERT INTO variables (id, canonical_name, definition) VALUES ($1, $2, $3)";
constexpr const char* kFillVariableDefinition =
    "UPDATE variables SET definition = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE id = $1 AND (definition IS NULL OR definition = '')";
constexpr const char* kInsertVariableAlias =
    "INSERT INTO variable_aliases (id, variable_id, alias) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
// The role is part of the conflict key, so one variable can be linked to a paper as both "iv" and
// "mediator". On a conflict the row keeps its first id, and a null in the new values leaves the
// stored text or evidence alone.
constexpr const char* kLinkVariable = R"sql(
INSERT INTO paper_variables (id, paper_id, variable_id, role, paper_definition, measurement_scale, evidence_id)
VALUES ($1, $2, $3, $4, $5, $6, $7)
ON CONFLICT (paper_id, variable_id, role) DO UPDATE SET
  paper_definition = coalesce(excluded.paper_definition, paper_variables.paper_definition),
  measurement_scale = coalesce(excluded.measurement_scale, paper_variables.measurement_scale),
  evidence_id = coalesce(excluded.evidence_id, paper_variables.evidence_id)
)sql";
constexpr const char* kInsertMethod =
    "INSERT INTO methods (id, canonical_name, category) VALUES ($1, $2, $3)";
constexpr const char* kFillMethodCategory =
    "UPDATE methods SET category = $2 WHERE id = $1 AND (category IS NULL OR category = '')";
// The unique rule of paper_methods lets NULL details repeat, so the link is looked up first.
constexpr const char* kFindMethodLink =
    "SELECT id FROM paper_methods WHERE paper_id = $1 AND method_id = $2 AND detail IS $3";
constexpr const char* kInsertMethodLink =
    "INSERT INTO paper_methods (id, paper_id, method_id, detail, evidence_id) VALUES ($1, $2, $3, $4, $5)";
constexpr const char* kUpdateMethodLink =
    "UPDATE paper_methods SET evidence_id = coalesce($2, evidence_id) WHERE id = $1";
constexpr const char* kInsertContext = "INSERT INTO contexts (id, kind, canonical_name) VALUES ($1, $2, $3)";
// IS, unlike =, treats two NULLs as equal. With = a link without detail would never be found, and
// each acceptance would insert it again.
constexpr const char* kFindContextLink =
    "SELECT id FROM paper_contexts WHERE paper_id = $1 AND context_id = $2 AND detail IS $3";
constexpr const char* kInsertContextLink =
    "INSERT INTO paper_contexts (id, paper_id, context_id, detail, evidence_id) VALUES ($1, $2, $3, $4, $5)";
constexpr const char* kUpdateContextLink =
    "UPDATE paper_contexts SET evidence_id = coalesce($2, evidence_id) WHERE id = $1";
constexpr const char* kFindFinding = "SELECT id FROM findings WHERE paper_id = $1 AND statement = $2";
constexpr const char* kInsertFinding =
    "INSERT INTO findings (id, paper_id, statement, outcome, evidence_id) VALUES ($1, $2, $3, $4, $5)";
constexpr const char* kUpdateFinding =
    "UPDATE findings SET outcome = $2, evidence_id = coalesce($3, evidence_id) WHERE id = $1";
// The code is compared with IS so that a relationship without a hypothesis code finds its earlier
// row. The code is part of the identity: the same ends and type under H1 and H2 are two rows.
constexpr const char* kFindRelationship = R"sql(
SELECT id FROM relationships WHERE paper_id = $1 AND from_variable_id = $2 AND to_variable_id = $3
  AND relationship_type = $4 AND hypothesis_code IS $5
)sql";
constexpr const char* kInsertRelationship = R"sql(
INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, direction,
  significance, hypothesis_code, evidence_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
)sql";
// Direction and significance are replaced by what is accepted, even by "unknown" or
// "not_reported"; only the evidence survives a null.
constexpr const char* kUpdateRelationship =
    "UPDATE relationships SET direction = $2, significance = $3, evidence_id = coalesce($4, evidence_id) "
    "WHERE id = $1";
// Indexed by the number of an EntityKind, as are the name indexes and Counts::created. The order
// theory, variable, method, context has to stay the same in all of them.
constexpr const char* kEntityExists[] = {"SELECT id, canonical_name FROM theories WHERE id = $1",
                                         "SELECT id, canonical_name FROM variables WHERE id = $1",
                                         "SELECT id, canonical_name FROM methods WHERE id = $1",
                                         "SELECT id, canonical_name, kind FROM contexts WHERE id = $1"};

// The lists from here to kSignificances are what choice() accepts on the way in. The comparison is
// exact, so "IV" is refused while "iv" passes.
constexpr std::array<std::string_view, 6> kRoles = {"iv", "dv", "mediator", "moderator", "control", "other"};
constexpr std::array<std::string_view, 4> kUsages = {"used", "extended", "tested", "contradicted"};
constexpr std::array<std::string_view, 6> kContextKinds = {"country",    "region",  "industry",
                                                           "population", "setting", "other"};
constexpr std::array<std::string_view, 5> kOutcomes = {"supported", "non_significant", "contradictory",
                                                       "qualitative", "other"};
constexpr std::array<std::string_view, 6> kTypes = {"direct",  "mediation",   "moderation",
                                                    "control", "association", "other"};
constexpr std::array<std::string_view, 5> kDirections = {"positive", "negative", "mixed", "none", "unknown"};
constexpr std::array<std::string_view, 4> kSignificances = {"significant", "non_significant", "mixed",
                                                            "not_reported"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& allowed, std::string_view value) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Empty text must become null here: Gathered::add fills a detail from a later line only where the
// known value is null, and an empty string would block that.
ordered_json orNull(const std::string& text) {
  return text.empty() ? ordered_json() : ordered_json(text);
}

// ---- evidence behind a line --------------------------------------------------------------------------

struct EvidenceRow {
  std::string id;
  std::string field;
  std::string claim;    // folded for comparison
  std::string snippet;  // folded for comparison
  std::string source;
  bool inferred = false;
  bool rejected = false;
};

// Used on both the stored claim or snippet and the card line, so that differences in spacing or
// ASCII case do not hide a match. Changing it changes both sides together.
std::string folded(std::string_view text) {
  return library::lowerAscii(std::string(trimWhiteSpace(library::collapseWhiteSpace(text))));
}

// The item of the field that states the line: the same claim or snippet, else one holding the other. Items
// the researcher kept win over rejected ones.
const EvidenceRow* evidenceFor(const std::vector<EvidenceRow>& items, std::string_view field,
                               std::string_view line) {
  const std::string text = folded(line);
  const EvidenceRow* best = nullptr;
  int bestScore = 0;
  for (const EvidenceRow& item : items) {
    if (item.field != field) continue;
    int score = 0;
    if ((!item.claim.empty() && item.claim == text) || (!item.snippet.empty() && item.snippet == text)) {
      // The contained text must have at least 8 bytes. This keeps short words from matching nearly
      // everything, and keeps out an empty claim or snippet, which find() would locate in any
      // line. Sizes are UTF-8 bytes, so three Chinese characters of 3 bytes each (9) are enough.
      score = 4;
    } else if ((item.claim.size() >= 8 && text.find(item.claim) != std::string::npos) ||
               (text.size() >= 8 && item.claim.find(text) != std::string::npos) ||
               (item.snippet.size() >= 8 && text.find(item.snippet) != std::string::npos) ||
               (text.size() >= 8 && item.snippet.find(text) != std::string::npos)) {
      score = 2;
    }
    if (score == 0) continue;
    if (!item.rejected) ++score;
    // Strictly greater, so the first item in row order stays on a tie.
    if (score > bestScore) {
      best = &item;
      bestScore = score;
    }
  }
  return best;
}

// ---- suggestions -------------------------------------------------------------------------------------

struct Origin {
  std::string field;
  std::string line;
  const EvidenceRow* evidence = nullptr;
  bool inferred = false;
};

// Builds the fields every kind shares. Source is "ai" only when the matched evidence says so; a
// line without evidence counts as "own". A suggestion is inferred if either the card line or its
// evidence is marked so. "existing" is a placeholder until markExisting sets it.
ordered_json common(std::string key, const char* kind, const Origin& origin) {
  return ordered_json{
      {"key", std::move(key)},
      {"kind", kind},
      {"fieldKey", origin.field},
      {"line", origin.line},
      {"evidenceId", origin.evidence ? ordered_json(origin.evidence->id) : ordered_json()},
      {"source", origin.evidence && origin.evidence->source == "ai" ? "ai" : "own"},
      {"inferred", origin.inferred || (origin.evidence && origin.evidence->inferred)},
      {"existing", false},
  };
}

// Writes both keys even without a match, because markExisting reads "matchId" with at(), which
// throws on a missing key.
void putMatch(ordered_json& suggestion, const NamedEntity* match) {
  suggestion["matchId"] = match ? ordered_json(match->id) : ordered_json();
  suggestion["matchName"] = match ? ordered_json(match->name) : ordered_json();
}

// Collects suggestions in the order they are first met and merges repeats. The maps hold positions
// rather than pointers, since growing the vector can move its elements.
struct Gathered {
  std::vector<ordered_json> list;
  std::map<std::string, std::size_t> byKey;
  // Relationships by their ends and type, the hypothesis code aside: a findings line reporting on H1 lands
  // on H1's suggestion.
  std::map<std::string, std::size_t> relationshipByEnds;

  // Adds the suggestion, or fills the one already under its key; returns its place.
  std::size_t add(ordered_json suggestion) {
    // The key is copied out before the suggestion is moved into the list.
    const std::string key = suggestion.at("key").get<std::string>();
    const auto found = byKey.find(key);
    if (found == byKey.end()) {
      byKey.emplace(key, list.size());
      list.push_back(std::move(suggestion));
      return list.size() - 1;
    }
    // The first suggestion keeps its line, name, match, usage and outcome. If "Trust" as "iv" is
    // first read without a definition and a later line gives one, only the null definition is
    // filled; a definition already there stays.
    ordered_json& known = list[found->second];
    // Each suggestion keeps the evidence of the line it came from; what a later line adds is its details.
    for (const char* field : {"definition", "scale", "description", "detail"}) {
      if (known.contains(field) && known.at(field).is_null() && suggestion.contains(field)) {
        known[field] = suggestion.at(field);
      }
    }
    if (known.contains("aliases")) {
      for (const auto& alias : suggestion.value("aliases", ordered_json::array())) {
        if (std::find(known["aliases"].begin(), known["aliases"].end(), alias) == known["aliases"].end()) {
          known["aliases"].push_back(alias);
        }
      }
    }
    return found->second;
  }
};

// Turns the mentions of one line into suggestions. Each kind's key decides what counts as a
// repeat, so a change to a key changes which lines merge. The indexes are used in the order
// theory, variable, method, context.
void gatherLine(const LineReading& reading, const Origin& origin, const NameIndex (&indexes)[4],
                Gathered& out) {
  for (const TheoryMention& theory : reading.theories) {
    ordered_json s = common("theory:" + nameKey(theory.name), "theory", origin);
    s["name"] = theory.name;
    s["aliases"] = theory.aliases;
    s["description"] = nullptr;
    s["usageType"] = theory.usageType;
    const NamedEntity* match = indexes[0].find(theory.name);
    // The aliases are tried in order only while the name itself has found nothing, so a match on
    // the name always wins.
    for (std::size_t i = 0; !match && i < theory.aliases.size(); ++i)
      match = indexes[0].find(theory.aliases[i]);
    putMatch(s, match);
    out.add(std::move(s));
  }
  for (const VariableMention& variable : reading.variables) {
    // The role is in the key because links are unique per role: the same variable as "iv" and as
    // "moderator" gives two suggestions that can be accepted separately.
    ordered_json s = common("variable:" + nameKey(variable.name) + ":" + variable.role, "variable", origin);
    s["name"] = variable.name;
    s["aliases"] = variable.aliases;
    s["role"] = variable.role;
    s["definition"] = orNull(variable.definition);
    s["scale"] = orNull(variable.scale);
    const NamedEntity* match = indexes[1].find(variable.name);
    for (std::size_t i = 0; !match && i < variable.aliases.size(); ++i)
      match = indexes[1].find(variable.aliases[i]);
    putMatch(s, match);
    out.add(std::move(s));
  }
  for (const MethodMention& method : reading.methods) {
    ordered_json s = common("method:" + nameKey(method.name), "method", origin);
    s["name"] = method.name;
    s["category"] = orNull(method.category);
    s["detail"] = orNull(method.detail);
    putMatch(s, indexes[2].find(method.name));
    out.add(std::move(s));
  }
  for (const ContextMention& context : reading.contexts) {
    // The kind is in both the key and the lookup, so one name read as an "industry" and as a
    // "setting" stays two contexts.
    ordered_json s = common("context:" + context.kind + ":" + nameKey(context.name), "context", origin);
    s["contextKind"] = context.kind;
    s["name"] = context.name;
    s["detail"] = orNull(context.detail);
    putMatch(s, indexes[3].find(context.name, context.kind));
    out.add(std::move(s));
  }
  for (const FindingMention& finding : reading.findings) {
    ordered_json s = common("finding:" + nameKey(finding.statement), "finding", origin);
    s["statement"] = finding.statement;
    s["outcome"] = finding.outcome;
    out.add(std::move(s));
  }
  for (const RelationshipMention& r : reading.relationships) {
    // Direction matters in this key: A>B and B>A are different relationships, and so are the same
    // ends with another type.
    const std::string ends = nameKey(r.from) + ">" + nameKey(r.to) + ":" + r.type;
    const auto known = out.relationshipByEnds.find(ends);
    if (known != out.relationshipByEnds.end()) {
      // The same relationship again (a finding on a hypothesis): what it adds fills the first.
      ordered_json& first = out.list[known->second];
      // Only open values are filled. If the first line gave "positive" and "not_reported" and a
      // later one gives "negative" and "significant", the result is "positive" and "significant".
      if (first.at("significance") == "not_reported") first["significance"] = r.significance;
      if (first.at("direction") == "unknown") first["direction"] = r.direction;
      if (first.at("hypothesisCode").is_null() && !r.hypothesisCode.empty())
        first["hypothesisCode"] = r.hypothesisCode;
      continue;
    }
    // Both ends are looked up among the variables. An end without a match keeps a null id, and on
    // acceptance its name is resolved, or created, as a variable.
    ordered_json s = common("relationship:" + ends + ":" + r.hypothesisCode, "relationship", origin);
    const NamedEntity* from = indexes[1].find(r.from);
    const NamedEntity* to = indexes[1].find(r.to);
    s["from"] = ordered_json{{"name", r.from}, {"matchId", from ? ordered_json(from->id) : ordered_json()}};
    s["to"] = ordered_json{{"name", r.to}, {"matchId", to ? ordered_json(to->id) : ordered_json()}};
    s["relationshipType"] = r.type;
    s["direction"] = r.direction;
    s["significance"] = r.significance;
    s["hypothesisCode"] = orNull(r.hypothesisCode);
    out.relationshipByEnds.emplace(ends, out.add(std::move(s)));
  }
}

// Reads the named columns of each row into one string per row, each value followed by the
// separator \x1f. The separator keeps the pairs "a","bc" and "ab","c" apart. Lookups must build
// their strings in the same column order with the same trailing separator.
std::set<std::string> column(db::Executor& db, const char* sql, const std::string& paperId,
                             std::initializer_list<const char*> names) {
  std::set<std::string> values;
  for (const json& row : db.select(sql, {paperId})) {
    std::string value;
    for (const char* name : names) value += rows::text(row, name) + "\x1f";
    values.insert(value);
  }
  return values;
}

// Marks the suggestions whose link the paper already holds.
void markExisting(db::Executor& db, const std::string& paperId, std::vector<ordered_json>& suggestions) {
  const auto theories = column(db, kPaperTheoryLinks, paperId, {"theory_id"});
  const auto variables = column(db, kPaperVariableLinks, paperId, {"variable_id", "role"});
  const auto methods = column(db, kPaperMethodLinks, paperId, {"method_id"});
  const auto contexts = column(db, kPaperContextLinks, paperId, {"context_id"});
  const auto findings = column(db, kPaperFindings, paperId, {"statement"});
  const auto relationships =
      column(db, kPaperRelationships, paperId, {"from_variable_id", "to_variable_id", "relationship_type"});
  // An unmatched id becomes an empty string without a separator. Every stored string has its
  // separators, so an unmatched suggestion never equals a stored link.
  const auto id = [](const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() + "\x1f" : std::string();
  };
  for (ordered_json& s : suggestions) {
    const std::string kind = s.at("kind");
    bool existing = false;
    if (kind == "theory") existing = theories.count(id(s.at("matchId"))) > 0;
    if (kind == "variable")
      existing = variables.count(id(s.at("matchId")) + s.at("role").get<std::string>() + "\x1f") > 0;
    if (kind == "method") existing = methods.count(id(s.at("matchId"))) > 0;
    if (kind == "context") existing = contexts.count(id(s.at("matchId"))) > 0;
    // Compares the exact statement, as kFindFinding does on acceptance, and not the looser name
    // key.
    if (kind == "finding") existing = findings.count(s.at("statement").get<std::string>() + "\x1f") > 0;
    if (kind == "relationship") {
      const std::string from = id(s.at("from").at("matchId"));
      const std::string to = id(s.at("to").at("matchId"));
      // Both ends must be matched: a relationship to a variable that is not yet known cannot be
      // stored already.
      existing = !from.empty() && !to.empty() &&
                 relationships.count(from + to + s.at("relationshipType").get<std::string>() + "\x1f") > 0;
    }
    s["existing"] = existing;
  }
}

// ---- acceptance --------------------------------------------------------------------------------------

std::string textField(const json& s, const char* key, std::size_t limit, const char* tooLong) {
  const auto found = s.find(key);
  if (found == s.end() || found->is_null()) return {};
  if (!found->is_string()) throw AppError(std::string("A suggestion's ") + key + " must be text.");
  std::string text(trimWhiteSpace(found->get<std::string>()));
  if (utf16Length(text) > limit) throw AppError(tooLong);
  return text;
}

// The type is tested before the text is read, and the tidied name is what must be non-empty, so a
// name that tidies away to nothing is refused. Needed even when a matchId is given, since the name
// may then become an alias.
std::string nameField(const json& s, const char* key = "name") {
  const auto found = s.find(key);
  if (found == s.end() || !found->is_string() || tidyName(found->get<std::string>()).empty()) {
    throw AppError("A suggestion needs a name.");
  }
  const std::string name = tidyName(found->get<std::string>());
  if (utf16Length(name) > kMaxName) throw AppError("An entity name must be 300 characters or fewer.");
  return name;
}

// The second half of choice(), which works out `allowed`. Missing or null takes the fallback; a
// value of another type or outside the list throws with the caller's message.
std::string enumField(const json& s, const char* key, std::string_view fallback, bool allowed,
                      const char* message) {
  const auto found = s.find(key);
  if (found == s.end() || found->is_null()) return std::string(fallback);
  if (!found->is_string() || !allowed) throw AppError(message);
  return found->get<std::string>();
}

template <std::size_t N>
std::string choice(const json& s, const char* key, std::string_view fallback,
                   const std::array<std::string_view, N>& allowed, const char* message) {
  const auto found = s.find(key);
  // Missing and null count as fine here so that enumField can answer with the fallback: no role
  // gives "other", "dv" gives "dv", and 7 or "DV" throws.
  const bool ok = found == s.end() || found->is_null() ||
                  (found->is_string() && oneOf(allowed, found->get<std::string>()));
  return enumField(s, key, fallback, ok, message);
}

// No value means the caller chose no entity and the name decides. An empty string is an error
// instead of "no match", so a damaged id cannot quietly create a new entity.
std::optional<std::string> matchIdOf(const json& s) {
  const auto found = s.find("matchId");
  if (found == s.end() || found->is_null()) return std::nullopt;
  if (!found->is_string() || found->get<std::string>().empty()) {
    throw AppError("The entity a suggestion is merged into no longer exists.");
  }
  return found->get<std::string>();
}

// Names that tidy to nothing are dropped, but one entry that is not text or is too long refuses
// the whole suggestion.
std::vector<std::string> aliasesOf(const json& s) {
  std::vector<std::string> aliases;
  const auto found = s.find("aliases");
  if (found == s.end() || found->is_null()) return aliases;
  if (!found->is_array()) throw AppError("A suggestion's aliases must be a list of names.");
  for (const json& alias : *found) {
    if (!alias.is_string()) throw AppError("A suggestion's aliases must be a list of names.");
    const std::string name = tidyName(alias.get<std::string>());
    if (utf16Length(name) > kMaxName) throw AppError("An entity name must be 300 characters or fewer.");
    if (!name.empty()) aliases.push_back(name);
  }
  return aliases;
}

// `linked` counts accepted suggestions, including those that only updated a stored link. `created`
// counts new entities, including variables made for a relationship's end.
struct Counts {
  std::int64_t linked[6] = {};  // theory, variable, method, context, finding, relationship
  std::int64_t created[4] = {};
};

// Writes one call's suggestions for one paper. Call accept() for each suggestion, then
// acceptRelationships() once, then result(). It keeps pointers to the relationship suggestions, so
// the JSON list must stay alive and unchanged until acceptRelationships() is done. The name
// indexes are loaded once and kept up to date as entities are added, so later suggestions find
// earlier ones.
class Acceptance {
 public:
  Acceptance(db::Executor& tx, std::string paperId) : tx_(tx), paperId_(std::move(paperId)) {
    for (int kind = 0; kind < 4; ++kind) indexes_[kind] = NameIndex::load(tx_, static_cast<EntityKind>(kind));
  }

  // Each branch checks its fields, resolves the entity to an id, fills a missing shared
  // description, and then links it to the paper. Any problem throws, which ends the whole call and
  // not just this suggestion.
  void accept(const json& s) {
    if (!s.is_object()) throw AppError("Each suggestion must be an object.");
    const std::string kind = s.value("kind", "");
    const json evidence = evidenceOf(s);
    if (kind == "theory") {
      const std::string name = nameField(s);
      const std::string usage = choice(s, "usageType", "used", kUsages, "Invalid theory usage.");
      const std::string description =
          textField(s, "description", kMaxText, "A theory description is too long.");
      const std::string id = resolve(EntityKind::Theory, s, name, {}, [&](const std::string& newId) {
        tx_.execute(kInsertTheory, {newId, name, nullIfEmpty(description)});
      });
      if (!description.empty()) tx_.execute(kFillTheoryDescription, {id, description});
      tx_.execute(kLinkTheory, {paperId_, id, usage, evidence});
      ++counts_.linked[0];
    } else if (kind == "variable") {
      const std::string name = nameField(s);
      const std::string role = choice(s, "role", "other", kRoles, "Invalid variable role.");
      const std::string definition =
          textField(s, "definition", kMaxText, "A variable definition is too long.");
      const std::string scale = textField(s, "scale", kMaxText, "A measurement scale is too long.");
      const std::string id = resolve(EntityKind::Variable, s, name, {}, [&](const std::string& newId) {
        tx_.execute(kInsertVariable, {newId, name, nullIfEmpty(definition)});
      });
      // The definition is used twice: it fills the shared variable only if that has none, while
      // the paper's own link below keeps this paper's wording in any case.
      if (!definition.empty()) tx_.execute(kFillVariableDefinition, {id, definition});
      tx_.execute(kLinkVariable, {library::newRowId(), paperId_, id, role, nullIfEmpty(definition),
                                  nullIfEmpty(scale), evidence});
      ++counts_.linked[1];
    } else if (kind == "method") {
      const std::string name = nameField(s);
      const std::string category = textField(s, "category", kMaxName, "A method category is too long.");
      const std::string detail = textField(s, "detail", kMaxText, "A method detail is too long.");
      const std::string id = resolve(EntityKind::Method, s, name, {}, [&](const std::string& newId) {
        tx_.execute(kInsertMethod, {newId, name, nullIfEmpty(category)});
      });
      if (!category.empty()) tx_.execute(kFillMethodCategory, {id, category});
      linkOnce(kFindMethodLink, kInsertMethodLink, kUpdateMethodLink, id, detail, evidence);
      ++counts_.linked[2];
    } else if (kind == "context") {
      const std::string name = nameField(s);
      const std::string contextKind =
          choice(s, "contextKind", "other", kContextKinds, "Invalid context kind.");
      const std::string detail = textField(s, "detail", kMaxText, "A context detail is too long.");
      const std::string id =
          resolve(EntityKind::Context, s, name, contextKind, [&](const std::string& newId) {
            tx_.execute(kInsertContext, {newId, contextKind, name});
          });
      linkOnce(kFindContextLink, kInsertContextLink, kUpdateContextLink, id, detail, evidence);
      ++counts_.linked[3];
    } else if (kind == "finding") {
      const std::string statement =
          textField(s, "statement", kMaxText, "A finding must be 10,000 characters or fewer.");
      if (statement.empty()) throw AppError("A finding needs a statement.");
      const std::string outcome = choice(s, "outcome", "other", kOutcomes, "Invalid finding outcome.");
      // A finding is identified by its exact statement within the paper, so accepting it again
      // updates the outcome instead of adding a second row.
      const json found = tx_.select(kFindFinding, {paperId_, statement});
      if (found.empty()) {
        tx_.execute(kInsertFinding, {library::newRowId(), paperId_, statement, outcome, evidence});
      } else {
        tx_.execute(kUpdateFinding, {rows::text(found.front(), "id"), outcome, evidence});
      }
      ++counts_.linked[4];
    } else if (kind == "relationship") {
      // Only remembered here. Resolving the ends now could create a bare variable before a later
      // suggestion in the list brings the same one with its definition.
      relationships_.push_back(&s);
    } else {
      throw AppError(
          "Each suggestion needs a kind: theory, variable, method, context, finding or relationship.");
    }
  }

  // After every entity: a relationship's ends find the variables the same call accepted or merged.
  void acceptRelationships() {
    for (const json* pointer : relationships_) {
      const json& s = *pointer;
      const json evidence = evidenceOf(s);
      const std::string type = choice(s, "relationshipType", "direct", kTypes, "Invalid relationship type.");
      const std::string direction =
          choice(s, "direction", "unknown", kDirections, "Invalid relationship direction.");
      const std::string significance =
          choice(s, "significance", "not_reported", kSignificances, "Invalid relationship significance.");
      const std::string code =
          textField(s, "hypothesisCode", 40, "A hypothesis code must be 40 characters or fewer.");
      // Each end is an object with its own name and optional matchId and aliases. It resolves like
      // any variable, and one that is not found is created without a definition.
      const auto end = [&](const char* key) {
        const auto found = s.find(key);
        if (found == s.end() || !found->is_object())
          throw AppError("A relationship needs the variables at both ends.");
        const std::string name = nameField(*found);
        return resolve(EntityKind::Variable, *found, name, {}, [&](const std::string& newId) {
          tx_.execute(kInsertVariable, {newId, name, nullptr});
        });
      };
      const std::string from = end("from");
      const std::string to = end("to");
      // Ids are compared, not names, because two different names can lead to the same variable
      // through an alias or a matchId. The check therefore has to follow both resolve calls.
      if (from == to) throw AppError("A relationship needs two different variables.");
      const json codeValue = nullIfEmpty(code);
      const json found = tx_.select(kFindRelationship, {paperId_, from, to, type, codeValue});
      if (found.empty()) {
        tx_.execute(kInsertRelationship, {library::newRowId(), paperId_, from, to, type, direction,
                                          significance, codeValue, evidence});
      } else {
        tx_.execute(kUpdateRelationship,
                    {rows::text(found.front(), "id"), direction, significance, evidence});
      }
      ++counts_.linked[5];
    }
  }

  ordered_json result() const {
    return ordered_json{
        {"linked",
         {{"theory", counts_.linked[0]},
          {"variable", counts_.linked[1]},
          {"method", counts_.linked[2]},
          {"context", counts_.linked[3]},
          {"finding", counts_.linked[4]},
          {"relationship", counts_.linked[5]}}},
        {"created",
         {{"theory", counts_.created[0]},
          {"variable", counts_.created[1]},
          {"method", counts_.created[2]},
          {"context", counts_.created[3]}}},
    };
  }

 private:
  static json nullIfEmpty(const std::string& text) { return text.empty() ? json() : json(text); }

  // Returns the id ready to bind, or null for none. The id comes from the caller, so it is looked
  // up among this paper's evidence; the update statements read null as "keep what is stored".
  json evidenceOf(const json& s) {
    const auto found = s.find("evidenceId");
    if (found == s.end() || found->is_null()) return nullptr;
    if (!found->is_string() || tx_.select(kEvidenceOfPaper, {found->get<std::string>(), paperId_}).empty()) {
      throw AppError("The evidence of a suggestion is not an item of this paper.");
    }
    return *found;
  }

  // The id the suggestion means: its matchId (the name then joins the entity's aliases), else the entity
  // its name or an alias finds, else a new one made by `create` with the suggestion's aliases.
  template <typename Create>
  std::string resolve(EntityKind kind, const json& s, const std::string& name, const std::string& contextKind,
                      Create create) {
    const int k = static_cast<int>(kind);
    NameIndex& index = indexes_[k];
    if (const auto matchId = matchIdOf(s)) {
      // The id is checked against the database because the entity may have been deleted since the
      // suggestions were made.
      const json found = tx_.select(kEntityExists[k], {*matchId});
      if (found.empty()) throw AppError("The entity a suggestion is merged into no longer exists.");
      const NamedEntity entity{*matchId, rows::text(found.front(), "canonical_name")};
      addAlias(kind, entity, name);
      for (const std::string& alias : aliasesOf(s)) addAlias(kind, entity, alias);
      return *matchId;
    }
    if (const NamedEntity* known = index.find(name, contextKind)) {
      // Copied because addAlias below adds to the index that `known` points into.
      const NamedEntity entity = *known;
      for (const std::string& alias : aliasesOf(s)) addAlias(kind, entity, alias);
      return entity.id;
    }
    // Read before the insert, so a malformed alias list throws before any row is written for the
    // entity.
    const std::vector<std::string> aliases = aliasesOf(s);
    const NamedEntity entity{library::newRowId(), name};
    create(entity.id);
    ++counts_.created[k];
    // Indexed under its context kind, where the lookup above searches for it. The aliases come
    // after, since each alias row refers to the entity's row.
    index.add(name, entity, contextKind);
    for (const std::string& alias : aliases) addAlias(kind, entity, alias);
    return entity.id;
  }

  // A name that finds nothing yet becomes an alias of the entity (theories and variables keep aliases).
  void addAlias(EntityKind kind, const NamedEntity& entity, const std::string& alias) {
    NameIndex& index = indexes_[static_cast<int>(kind)];
    if (index.find(alias) != nullptr) return;
    if (kind == EntityKind::Theory) {
      tx_.execute(kInsertTheoryAlias, {library::newRowId(), entity.id, alias});
    } else if (kind == EntityKind::Variable) {
      tx_.execute(kInsertVariableAlias, {library::newRowId(), entity.id, alias});
    } else {
      return;
    }
    index.add(alias, entity);
  }

  // The detail is part of a link's identity: the same method with another detail is a second link,
  // while the same detail, or none both times, only updates the evidence. The three statements
  // must take their parameters in the order used here.
  void linkOnce(const char* findSql, const char* insertSql, const char* updateSql,
                const std::string& entityId, const std::string& detail, const json& evidence) {
    const json detailValue = nullIfEmpty(detail);
    const json found = tx_.select(findSql, {paperId_, entityId, detailValue});
    if (found.empty()) {
      tx_.execute(insertSql, {library::newRowId(), paperId_, entityId, detailValue, evidence});
    } else {
      tx_.execute(updateSql, {rows::text(found.front(), "id"), evidence});
    }
  }

  db::Executor& tx_;
  std::string paperId_;
  NameIndex indexes_[4];
  std::vector<const json*> relationships_;
  Counts counts_;
};

}  // namespace

ordered_json suggestCardEntities(db::Executor& db, const std::string& paperId) {
  if (db.select(kPaperExists, {paperId}).empty())
    throw AppError("The paper is no longer in the local Library.");
  const research::ResearchCard card = research::loadCurrentCard(db, paperId);
  // Filled completely before any line is read, because the suggestions' origins point into this
  // vector and a later push_back could move its rows.
  std::vector<EvidenceRow> evidence;
  for (const json& row : db.select(kPaperEvidence, {paperId})) {
    evidence.push_back({rows::text(row, "id"), rows::text(row, "field_key"), folded(rows::text(row, "claim")),
                        folded(rows::text(row, "snippet")), rows::text(row, "extraction_source"),
                        rows::text(row, "fact_kind") == "inferred",
                        rows::text(row, "verification_status") == "rejected"});
  }
  const NameIndex indexes[4] = {
      NameIndex::load(db, EntityKind::Theory), NameIndex::load(db, EntityKind::Variable),
      NameIndex::load(db, EntityKind::Method), NameIndex::load(db, EntityKind::Context)};
  Gathered gathered;
  std::vector<HypothesisResult> results;
  // Hypotheses come before the findings fields, so a relationship normally starts from its
  // hypothesis, and the findings then fill in its direction and significance.
  for (std::string_view field : kFields) {
    const auto value = card.content.find(std::string(field));
    // A field that is absent or not text is passed over, so a partly filled card still gives
    // suggestions.
    if (value == card.content.end() || !value->is_string()) continue;
    for (const CardLine& line : splitCardLines(value->get<std::string>())) {
      const EvidenceRow* item = evidenceFor(evidence, field, line.text);
      // Skips the line before it is read, so it adds neither suggestions nor hypothesis results.
      if (item != nullptr && item->rejected) continue;  // the researcher rejected what this line says
      const LineReading reading = readCardLine(field, line.text);
      gatherLine(reading, Origin{std::string(field), line.text, item, line.inferred}, indexes, gathered);
      results.insert(results.end(), reading.results.begin(), reading.results.end());
    }
  }
  // "H2 was not supported" settles H2's significance where the hypothesis left it open.
  for (const HypothesisResult& result : results) {
    for (ordered_json& s : gathered.list) {
      if (s.at("kind") == "relationship" && s.at("hypothesisCode") == result.code &&
          s.at("significance") == "not_reported") {
        s["significance"] = result.significance;
      }
    }
  }
  markExisting(db, paperId, gathered.list);
  ordered_json list = ordered_json::array();
  for (ordered_json& s : gathered.list) list.push_back(std::move(s));
  return ordered_json{{"paperId", paperId}, {"suggestions", std::move(list)}};
}

ordered_json acceptEntitySuggestions(db::Database& db, const std::string& paperId, const json& suggestions) {
  if (!suggestions.is_array()) throw AppError("Suggestions must be a list.");
  // Exactly 5,000 passes; the check comes before the transaction is opened.
  if (suggestions.size() > kMaxSuggestions)
    throw AppError("At most 5,000 suggestions can be accepted at once.");
  ordered_json result;
  db.runInTransaction([&](db::Executor& tx) {
    // Checked inside the transaction, so the answer and the writes that rely on it belong
    // together.
    if (tx.select(kPaperExists, {paperId}).empty())
      throw AppError("The paper is no longer in the local Library.");
    Acceptance acceptance(tx, paperId);
    for (const json& s : suggestions) acceptance.accept(s);
    // Has to follow the whole loop, so that a relationship listed first still finds variables
    // accepted after it.
    acceptance.acceptRelationships();
    result = acceptance.result();
  });
  return result;
}

}  // namespace quorvel::intelligence
