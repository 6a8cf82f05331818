// A list is a few statements over whole tables (scoped to a project by one bound id), assembled in memory:
// no statement per theory or variable.
#include "app/intelligence/entities.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/intelligence/entity_names.h"
#include "app/intelligence/names.h"
#include "app/intelligence/projects.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rows = library::rows;

// Both limits are compared with utf16Length in updateEntity, before its transaction opens. The two
// refusal messages there spell the numbers out, so a changed limit needs its message changed too.
constexpr std::size_t kMaxName = 300;
constexpr std::size_t kMaxDescription = 10'000;

// Lets listPaperEntities tell a paper that is gone from one that merely has no entities; both
// would otherwise give six empty lists.
constexpr const char* kPaperExists = "SELECT 1 AS found FROM papers WHERE id = $1";

// $1: a project id, or NULL for the whole Library.
#define QUORVEL_IN_SCOPE(column) \
  "($1 IS NULL OR " column " IN (SELECT paper_id FROM project_papers WHERE project_id = $1))"

// Neither scoped nor ordered: theoryRecords drops theories without a paper in the project and
// sorts the rest itself.
constexpr const char* kTheories = "SELECT id, canonical_name, description FROM theories";
constexpr const char* kTheoryAliases =
    "SELECT theory_id, alias FROM theory_aliases ORDER BY alias COLLATE NOCASE";
// The title order here becomes the order of each theory's "papers" array, because theoryRecords
// appends rows as they arrive. The paper id settles equal titles, so the order does not vary
// between calls.
constexpr const char* kTheoryUses =
    "SELECT pt.theory_id, pt.paper_id, p.title, p.year, pt.usage_type, pt.evidence_id "
    "FROM paper_theories pt JOIN papers p ON p.id = pt.paper_id WHERE " QUORVEL_IN_SCOPE(
        "pt.paper_id") " ORDER BY p.title COLLATE NOCASE, p.id";
constexpr const char* kVariables = "SELECT id, canonical_name, definition FROM variables";
constexpr const char* kVariableAliases =
    "SELECT variable_id, alias FROM variable_aliases ORDER BY alias COLLATE NOCASE";
// One row per paper and role, so a paper that uses a variable both as iv and as moderator gives
// two rows, kept next to each other by the order. listVariables counts such a paper once in
// paperCount and once under each role.
constexpr const char* kVariableUses =
    "SELECT pv.variable_id, pv.paper_id, p.title, p.year, pv.role, pv.paper_definition, "
    "pv.measurement_scale, "
    "pv.evidence_id FROM paper_variables pv JOIN papers p ON p.id = pv.paper_id WHERE " QUORVEL_IN_SCOPE(
        "pv.paper_id") " ORDER BY p.title COLLATE NOCASE, p.id, pv.role";
// Variables and contexts meet only through a shared paper, so the join multiplies rows: a variable
// with two roles in one paper meets that paper's context twice. COUNT(DISTINCT) still counts that
// paper once.
constexpr const char* kVariableContexts =
    "SELECT pv.variable_id, c.id, c.kind, c.canonical_name, COUNT(DISTINCT pc.paper_id) AS papers "
    "FROM paper_variables pv JOIN paper_contexts pc ON pc.paper_id = pv.paper_id "
    "JOIN contexts c ON c.id = pc.context_id WHERE " QUORVEL_IN_SCOPE(
        "pv.paper_id") " GROUP BY pv.variable_id, c.id ORDER BY papers DESC, c.canonical_name COLLATE NOCASE";
// Shared by the library-wide and the per-paper query so that relationshipRecord can read the rows
// of either; a column renamed here must be renamed there. The variables table is joined twice, as
// vf for the from end and vt for the to end, and being inner joins they leave out a relationship
// whose paper or either variable has no row.
#define QUORVEL_RELATIONSHIP_COLUMNS                                                                         \
  "SELECT r.id, r.paper_id, p.title, r.from_variable_id, vf.canonical_name AS from_name, r.to_variable_id, " \
  "vt.canonical_name AS to_name, r.relationship_type, r.direction, r.significance, r.hypothesis_code, "      \
  "r.evidence_id FROM relationships r JOIN papers p ON p.id = r.paper_id "                                   \
  "JOIN variables vf ON vf.id = r.from_variable_id JOIN variables vt ON vt.id = r.to_variable_id "
// Ends with the rowid, because one paper may state several relationships between the same two
// variables and the names and title would then all tie.
#define QUORVEL_RELATIONSHIP_ORDER                                                                         \
  " ORDER BY vf.canonical_name COLLATE NOCASE, vt.canonical_name COLLATE NOCASE, p.title COLLATE NOCASE, " \
  "r.rowid"
// A null $2 lifts the variable filter, as a null $1 lifts the project filter. A given variable
// matches at either end of the relationship.
constexpr const char* kRelationships = QUORVEL_RELATIONSHIP_COLUMNS "WHERE " QUORVEL_IN_SCOPE("r.paper_id")
    " AND ($2 IS NULL OR r.from_variable_id = $2 OR r.to_variable_id = $2)" QUORVEL_RELATIONSHIP_ORDER;
constexpr const char* kPaperRelationships =
    QUORVEL_RELATIONSHIP_COLUMNS "WHERE r.paper_id = $1" QUORVEL_RELATIONSHIP_ORDER;
// Starts from the project's papers, so a paper that uses no theory still gets its place in the
// matrix, with no cells.
constexpr const char* kMatrixProjectPapers =
    "SELECT p.id, p.title, p.year FROM project_papers pp JOIN papers p ON p.id = pp.paper_id "
    "WHERE pp.project_id = $1 ORDER BY p.title COLLATE NOCASE, p.id";
// Without a project only papers linked to at least one theory are listed. DISTINCT is needed
// because a paper linked to three theories would otherwise appear three times.
constexpr const char* kMatrixTheoryPapers =
    "SELECT DISTINCT p.id, p.title, p.year FROM paper_theories pt JOIN papers p ON p.id = pt.paper_id "
    "ORDER BY p.title COLLATE NOCASE, p.id";
// The left join keeps a link whose evidence is unset or has no row; its page number and snippet
// are then null. An inner join would drop the cell and hide that the paper uses the theory.
constexpr const char* kMatrixCells =
    "SELECT pt.theory_id, pt.paper_id, pt.usage_type, pt.evidence_id, e.page_number, e.snippet "
    "FROM paper_theories pt LEFT JOIN evidence_items e ON e.id = pt.evidence_id WHERE " QUORVEL_IN_SCOPE(
        "pt.paper_id");

// Returns no link id, unlike the queries for the other links: a paper's theory link is addressed
// by paper and theory together, which is also how kRemoveLinks deletes it.
constexpr const char* kPaperTheories =
    "SELECT pt.theory_id, t.canonical_name, pt.usage_type, pt.evidence_id FROM paper_theories pt "
    "JOIN theories t ON t.id = pt.theory_id WHERE pt.paper_id = $1 ORDER BY t.canonical_name COLLATE NOCASE";
// Returns two ids: pv.id is the link, which removePaperEntity expects, and variable_id is the
// shared variable, which merging and renaming expect. The method and context queries below make
// the same distinction.
constexpr const char* kPaperVariables =
    "SELECT pv.id, pv.variable_id, v.canonical_name, pv.role, pv.paper_definition, pv.measurement_scale, "
    "pv.evidence_id FROM paper_variables pv JOIN variables v ON v.id = pv.variable_id WHERE pv.paper_id = $1 "
    "ORDER BY v.canonical_name COLLATE NOCASE, pv.role";
constexpr const char* kPaperMethods =
    "SELECT pm.id, pm.method_id, m.canonical_name, m.category, pm.detail, pm.evidence_id FROM paper_methods "
    "pm "
    "JOIN methods m ON m.id = pm.method_id WHERE pm.paper_id = $1 ORDER BY m.canonical_name COLLATE NOCASE, "
    "pm.rowid";
constexpr const char* kPaperContexts =
    "SELECT pc.id, pc.context_id, c.kind, c.canonical_name, pc.detail, pc.evidence_id FROM paper_contexts pc "
    "JOIN contexts c ON c.id = pc.context_id WHERE pc.paper_id = $1 ORDER BY c.kind, c.canonical_name "
    "COLLATE NOCASE";
// Findings keep the order they were stored in; the rowid separates those with the same created_at.
constexpr const char* kPaperFindings =
    "SELECT id, statement, outcome, evidence_id FROM findings WHERE paper_id = $1 ORDER BY created_at, rowid";

// Per kind: the entity table's select by id, in the order theory, variable, method, context.
constexpr const char* kEntityById[] = {
    "SELECT id, canonical_name, NULL AS kind FROM theories WHERE id = $1",
    "SELECT id, canonical_name, NULL AS kind FROM variables WHERE id = $1",
    "SELECT id, canonical_name, NULL AS kind FROM methods WHERE id = $1",
    "SELECT id, canonical_name, kind FROM contexts WHERE id = $1",
};
// Words for error messages, indexed by the same kind number as kEntityById, so both must keep the
// same order.
constexpr const char* kKindWords[] = {"theory", "variable", "method", "context"};

// Merging: the links a paper holds to both entities keep what either knew, then the merged one's go.
constexpr const char* kMergeTheoryLinks[] = {
    "UPDATE paper_theories SET usage_type = coalesce(usage_type, (SELECT o.usage_type FROM paper_theories o "
    "WHERE o.paper_id = paper_theories.paper_id AND o.theory_id = $2)), evidence_id = coalesce(evidence_id, "
    "(SELECT o.evidence_id FROM paper_theories o WHERE o.paper_id = paper_theories.paper_id AND o.theory_id "
    "= $2)) "
    "WHERE theory_id = $1",
    "DELETE FROM paper_theories WHERE theory_id = $2 AND paper_id IN (SELECT paper_id FROM paper_theories "
    "WHERE "
    "theory_id = $1)",
    "UPDATE paper_theories SET theory_id = $1 WHERE theory_id = $2",
    "UPDATE theory_aliases SET theory_id = $1 WHERE theory_id = $2",
    "UPDATE theories SET description = coalesce(nullif(description, ''), (SELECT description FROM theories "
    "WHERE id = $2)), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
    "DELETE FROM theories WHERE id = $2",
};
// Here two links are the same when paper and role agree. If a paper holds the kept variable as iv
// without a scale and the merged one as iv with a scale, the kept link takes the scale and the
// merged link goes; a dv link of the merged variable is simply moved over. Filling must precede
// deleting, or the values are lost, and deleting must precede moving, or the paper would hold the
// same role twice. Relationships, model nodes and aliases are moved before the variable's own row
// is deleted, so none is left naming it.
constexpr const char* kMergeVariableLinks[] = {
    "UPDATE paper_variables SET paper_definition = coalesce(paper_definition, (SELECT o.paper_definition "
    "FROM "
    "paper_variables o WHERE o.paper_id = paper_variables.paper_id AND o.role = paper_variables.role AND "
    "o.variable_id = $2)), measurement_scale = coalesce(measurement_scale, (SELECT o.measurement_scale FROM "
    "paper_variables o WHERE o.paper_id = paper_variables.paper_id AND o.role = paper_variables.role AND "
    "o.variable_id = $2)), evidence_id = coalesce(evidence_id, (SELECT o.evidence_id FROM paper_variables o "
    "WHERE "
    "o.paper_id = paper_variables.paper_id AND o.role = paper_variables.role AND o.variable_id = $2)) "
    "WHERE variable_id = $1",
    "DELETE FROM paper_variables WHERE variable_id = $2 AND EXISTS (SELECT 1 FROM paper_variables k WHERE "
    "k.variable_id = $1 AND k.paper_id = paper_variables.paper_id AND k.role = paper_variables.role)",
    "UPDATE paper_variables SET variable_id = $1 WHERE variable_id = $2",
    "UPDATE relationships SET from_variable_id = $1 WHERE from_variable_id = $2",
    "UPDATE relationships SET to_variable_id = $1 WHERE to_variable_id = $2",
    "UPDATE model_nodes SET variable_id = $1 WHERE variable_id = $2",
    "UPDATE variable_aliases SET variable_id = $1 WHERE variable_id = $2",
    "UPDATE variables SET definition = coalesce(nullif(definition, ''), (SELECT definition FROM variables "
    "WHERE id = $2)), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
    "DELETE FROM variables WHERE id = $2",
};
// Links are the same when paper and detail agree. The detail is compared with IS because it may be
// null: two null details are equal under IS, whereas = would yield null and leave both links
// standing. nullif makes an empty category or description count as missing, so the merged method's
// value can fill it.
constexpr const char* kMergeMethodLinks[] = {
    "UPDATE paper_methods SET evidence_id = coalesce(evidence_id, (SELECT o.evidence_id FROM paper_methods o "
    "WHERE o.paper_id = paper_methods.paper_id AND o.detail IS paper_methods.detail AND o.method_id = $2)) "
    "WHERE method_id = $1",
    "DELETE FROM paper_methods WHERE method_id = $2 AND EXISTS (SELECT 1 FROM paper_methods k WHERE "
    "k.method_id = $1 AND k.paper_id = paper_methods.paper_id AND k.detail IS paper_methods.detail)",
    "UPDATE paper_methods SET method_id = $1 WHERE method_id = $2",
    "UPDATE methods SET category = coalesce(nullif(category, ''), (SELECT category FROM methods WHERE id = "
    "$2)), "
    "description = coalesce(nullif(description, ''), (SELECT description FROM methods WHERE id = $2)) WHERE "
    "id = $1",
    "DELETE FROM methods WHERE id = $2",
};
// Follows the method statements, with detail again compared by IS. There is no step that fills in
// fields of the context itself: the kept context's kind and name stand, and the merged row is
// deleted.
constexpr const char* kMergeContextLinks[] = {
    "UPDATE paper_contexts SET evidence_id = coalesce(evidence_id, (SELECT o.evidence_id FROM paper_contexts "
    "o "
    "WHERE o.paper_id = paper_contexts.paper_id AND o.detail IS paper_contexts.detail AND o.context_id = "
    "$2)) "
    "WHERE context_id = $1",
    "DELETE FROM paper_contexts WHERE context_id = $2 AND EXISTS (SELECT 1 FROM paper_contexts k WHERE "
    "k.context_id = $1 AND k.paper_id = paper_contexts.paper_id AND k.detail IS paper_contexts.detail)",
    "UPDATE paper_contexts SET context_id = $1 WHERE context_id = $2",
    "DELETE FROM contexts WHERE id = $2",
};
// A conflicting alias is skipped instead of failing the transaction. mergeEntities reads the
// affected row count to learn whether the alias was really added.
constexpr const char* kInsertTheoryAlias =
    "INSERT INTO theory_aliases (id, theory_id, alias) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
constexpr const char* kInsertVariableAlias =
    "INSERT INTO variable_aliases (id, variable_id, alias) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";

// The second parameter is the theory's id in the first statement and the link's or record's own id
// in the rest. The paper id is part of each condition, so an id belonging to another paper deletes
// nothing. Only the paper's row goes; the shared theory, variable, method or context stays.
constexpr const char* kRemoveLinks[] = {
    "DELETE FROM paper_theories WHERE paper_id = $1 AND theory_id = $2",
    "DELETE FROM paper_variables WHERE paper_id = $1 AND id = $2",
    "DELETE FROM paper_methods WHERE paper_id = $1 AND id = $2",
    "DELETE FROM paper_contexts WHERE paper_id = $1 AND id = $2",
    "DELETE FROM findings WHERE paper_id = $1 AND id = $2",
    "DELETE FROM relationships WHERE paper_id = $1 AND id = $2",
};
// Parallel to kRemoveLinks: removePaperEntity uses a word's position here as the index there, so
// the two lists must change together. Finding and relationship appear only here, since they belong
// to one paper and cannot be merged or renamed.
constexpr const char* kLinkKinds[] = {"theory", "variable", "method", "context", "finding", "relationship"};

// Renaming: another entity of the kind with the name or alias, the entity's own alias of that name, the
// rename, and the description.
constexpr const char* kNameTaken[] = {
    "SELECT id FROM theories WHERE canonical_name = $1 COLLATE NOCASE AND id <> $2",
    "SELECT id FROM variables WHERE canonical_name = $1 COLLATE NOCASE AND id <> $2",
    "SELECT id FROM methods WHERE canonical_name = $1 COLLATE NOCASE AND id <> $2",
    "SELECT id FROM contexts WHERE canonical_name = $1 COLLATE NOCASE AND id <> $2 AND kind = $3",
};
// Holds entries for theories and variables only, the kinds with alias tables here. It may be
// indexed only when the kind number is 0 or 1, as updateEntity checks; the same goes for
// kDropOwnAlias.
constexpr const char* kAliasTaken[] = {
    "SELECT theory_id AS owner FROM theory_aliases WHERE alias = $1 COLLATE NOCASE",
    "SELECT variable_id AS owner FROM variable_aliases WHERE alias = $1 COLLATE NOCASE",
};
// Used when an entity is renamed to one of its own aliases, which would otherwise remain as an
// alias equal to the name.
constexpr const char* kDropOwnAlias[] = {
    "DELETE FROM theory_aliases WHERE theory_id = $2 AND alias = $1 COLLATE NOCASE",
    "DELETE FROM variable_aliases WHERE variable_id = $2 AND alias = $1 COLLATE NOCASE",
};
// Only theories and variables have an updated_at stamp set here; the method and context statements
// change the name alone.
constexpr const char* kRename[] = {
    "UPDATE theories SET canonical_name = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = "
    "$2",
    "UPDATE variables SET canonical_name = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = "
    "$2",
    "UPDATE methods SET canonical_name = $1 WHERE id = $2",
    "UPDATE contexts SET canonical_name = $1 WHERE id = $2",
};
// Has no entry for contexts, so index 3 would read past the end. updateEntity guards this with k
// <= 2. For a variable the description is stored as its definition.
constexpr const char* kDescribe[] = {
    "UPDATE theories SET description = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $2",
    "UPDATE variables SET definition = $1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $2",
    "UPDATE methods SET description = $1 WHERE id = $2",
};

// Turns the optional project into the value bound as $1. JSON null stands for the whole Library
// and makes the scope condition true for each row. A given project goes through requireProject
// first, before its id is used as a filter.
json scopeValue(db::Executor& db, const std::optional<std::string>& projectId) {
  if (!projectId) return nullptr;
  requireProject(db, *projectId);
  return *projectId;
}

// Keeps a missing value as JSON null in the output, for columns that may be unset; columns read
// with rows::text directly are given as plain text.
ordered_json nullable(const json& row, const char* key) {
  return rows::orNull(rows::optText(row, key));
}

// Expects the column names set by QUORVEL_RELATIONSHIP_COLUMNS. Only the hypothesis code and the
// evidence are passed on as null when absent.
ordered_json relationshipRecord(const json& row) {
  return ordered_json{
      {"id", rows::text(row, "id")},
      {"paperId", rows::text(row, "paper_id")},
      {"paperTitle", rows::text(row, "title")},
      {"fromId", rows::text(row, "from_variable_id")},
      {"fromName", rows::text(row, "from_name")},
      {"toId", rows::text(row, "to_variable_id")},
      {"toName", rows::text(row, "to_name")},
      {"relationshipType", rows::text(row, "relationship_type")},
      {"direction", rows::text(row, "direction")},
      {"significance", rows::text(row, "significance")},
      {"hypothesisCode", nullable(row, "hypothesis_code")},
      {"evidenceId", nullable(row, "evidence_id")},
  };
}

// Reads the whole alias table once and groups it by the column named in owner. Rows are appended
// in query order, so each list stays alphabetical without a further sort. An entity without
// aliases has no entry, and callers must look it up with find.
std::map<std::string, std::vector<std::string>> aliasesById(db::Executor& db, const char* sql,
                                                            const char* owner) {
  std::map<std::string, std::vector<std::string>> aliases;
  for (const json& row : db.select(sql)) aliases[rows::text(row, owner)].push_back(rows::text(row, "alias"));
  return aliases;
}

// Puts the most used first, then goes by name with ASCII case ignored: a count of 3 comes before a
// count of 1, and at equal counts "Agency" before "trust". Both records must already have
// paperCount and name.
bool lessByUse(const ordered_json& a, const ordered_json& b) {
  const auto countA = a.at("paperCount").get<std::int64_t>();
  const auto countB = b.at("paperCount").get<std::int64_t>();
  if (countA != countB) return countA > countB;
  return library::lowerAscii(a.at("name").get<std::string>()) <
         library::lowerAscii(b.at("name").get<std::string>());
}

// The theories with their papers: full records (Theory) or the matrix's short ones.
ordered_json theoryRecords(db::Executor& db, const json& scope, bool withPapers) {
  // Links are read first and gathered by theory id, then each theory row picks up its share. Doing
  // it in this order keeps the number of statements at three however many theories there are.
  const auto aliases = aliasesById(db, kTheoryAliases, "theory_id");
  std::map<std::string, ordered_json> uses;
  std::map<std::string, std::set<std::string>> papersOf;
  std::map<std::string, std::map<std::string, std::int64_t>> usage;
  for (const json& row : db.select(kTheoryUses, {scope})) {
    const std::string theory = rows::text(row, "theory_id");
    papersOf[theory].insert(rows::text(row, "paper_id"));
    std::string type = rows::text(row, "usage_type");
    // Whatever is not one of the four known words, an unset type included, is counted under
    // "other", so the five counts add up to the theory's links in scope. The paper's own entry
    // below still shows the stored type unchanged.
    if (type != "used" && type != "extended" && type != "tested" && type != "contradicted") type = "other";
    ++usage[theory][type];
    if (!withPapers) continue;
    if (!uses.count(theory)) uses[theory] = ordered_json::array();
    uses[theory].push_back(ordered_json{{"paperId", rows::text(row, "paper_id")},
                                        {"title", rows::text(row, "title")},
                                        {"year", rows::orNull(rows::optInteger(row, "year"))},
                                        {"usageType", nullable(row, "usage_type")},
                                        {"evidenceId", nullable(row, "evidence_id")}});
  }
  std::vector<ordered_json> list;
  for (const json& row : db.select(kTheories)) {
    const std::string id = rows::text(row, "id");
    const auto count = static_cast<std::int64_t>(papersOf[id].size());
    // A project's list holds only theories its papers use. For the whole Library, theories with no
    // paper stay in with a count of 0, so they can still be found and merged or edited.
    if (!scope.is_null() && count == 0) continue;
    const auto found = aliases.find(id);
    ordered_json record{{"id", id},
                        {"name", rows::text(row, "canonical_name")},
                        {"description", nullable(row, "description")},
                        {"aliases", found == aliases.end() ? std::vector<std::string>() : found->second},
                        {"paperCount", count}};
    if (withPapers) {
      // Reading a missing key from the map creates it with 0, so all five counts are present even
      // for a theory without links.
      auto& counts = usage[id];
      record["usage"] = ordered_json{{"used", counts["used"]},
                                     {"extended", counts["extended"]},
                                     {"tested", counts["tested"]},
                                     {"contradicted", counts["contradicted"]},
                                     {"other", counts["other"]}};
      // A theory without papers gets an empty array, not null, so a reader of the record can loop
      // over it unconditionally.
      record["papers"] = uses.count(id) ? uses[id] : ordered_json::array();
    }
    list.push_back(std::move(record));
  }
  // With a stable sort, theories equal in both count and name stay in the order the table gave
  // them.
  std::stable_sort(list.begin(), list.end(), lessByUse);
  ordered_json out = ordered_json::array();
  for (auto& record : list) out.push_back(std::move(record));
  return out;
}

// Converts the kind's word into the index used by the per-kind statement tables. This relies on
// EntityKind having the order theory 0, variable 1, method 2, context 3; the tests k <= 1, k <= 2
// and k == 3 further down rest on the same order. An unknown word throws with the caller's own
// message.
int kindIndex(const std::string& kind, const char* message) {
  const auto parsed = entityKindNamed(kind);
  if (!parsed) throw AppError(message);
  return static_cast<int>(*parsed);
}

}  // namespace

ordered_json listTheories(db::Executor& db, const std::optional<std::string>& projectId) {
  return theoryRecords(db, scopeValue(db, projectId), true);
}

ordered_json listRelationships(db::Executor& db, const std::optional<std::string>& projectId,
                               const std::optional<std::string>& variableId) {
  const json scope = scopeValue(db, projectId);
  ordered_json list = ordered_json::array();
  // Binding JSON null for an absent variable turns off the second filter, so one statement serves
  // both forms of the call.
  for (const json& row : db.select(kRelationships, {scope, variableId ? json(*variableId) : json()})) {
    list.push_back(relationshipRecord(row));
  }
  return list;
}

ordered_json listVariables(db::Executor& db, const std::optional<std::string>& projectId) {
  const json scope = scopeValue(db, projectId);
  const auto aliases = aliasesById(db, kVariableAliases, "variable_id");
  // What the scoped queries tell about one variable, collected before the variables themselves are
  // read. Papers are kept both as output entries, one per role, and as a set of ids, because only
  // the set gives a correct paper count.
  struct Uses {
    ordered_json papers = ordered_json::array();
    std::set<std::string> paperIds;
    std::map<std::string, std::int64_t> roles;
    std::vector<std::string> scales;
    ordered_json contexts = ordered_json::array();
    ordered_json relationships = ordered_json::array();
  };
  std::unordered_map<std::string, Uses> uses;
  for (const json& row : db.select(kVariableUses, {scope})) {
    Uses& use = uses[rows::text(row, "variable_id")];
    use.paperIds.insert(rows::text(row, "paper_id"));
    ++use.roles[rows::text(row, "role")];
    const std::string scale = rows::text(row, "measurement_scale");
    // Keeps each scale text once, in order of first appearance. The comparison is exact, so two
    // spellings of the same scale are listed separately.
    if (!scale.empty() && std::find(use.scales.begin(), use.scales.end(), scale) == use.scales.end()) {
      use.scales.push_back(scale);
    }
    use.papers.push_back(ordered_json{{"paperId", rows::text(row, "paper_id")},
                                      {"title", rows::text(row, "title")},
                                      {"year", rows::orNull(rows::optInteger(row, "year"))},
                                      {"role", rows::text(row, "role")},
                                      {"definition", nullable(row, "paper_definition")},
                                      {"scale", nullable(row, "measurement_scale")},
                                      {"evidenceId", nullable(row, "evidence_id")}});
  }
  for (const json& row : db.select(kVariableContexts, {scope})) {
    uses[rows::text(row, "variable_id")].contexts.push_back(
        ordered_json{{"id", rows::text(row, "id")},
                     {"contextKind", rows::text(row, "kind")},
                     {"name", rows::text(row, "canonical_name")},
                     {"paperCount", rows::integer(row, "papers")}});
  }
  // One query with no variable filter fetches all relationships in scope, which are then shared
  // out to the variables at their ends.
  for (const json& row : db.select(kRelationships, {scope, nullptr})) {
    const ordered_json record = relationshipRecord(row);
    uses[rows::text(row, "from_variable_id")].relationships.push_back(record);
    // A relationship is listed under both of its variables, but only once when both ends are the
    // same one. That can happen after a merge: with X to Y stored, merging Y into X leaves X to X.
    if (rows::text(row, "to_variable_id") != rows::text(row, "from_variable_id")) {
      uses[rows::text(row, "to_variable_id")].relationships.push_back(record);
    }
  }
  std::vector<ordered_json> list;
  for (const json& row : db.select(kVariables)) {
    const std::string id = rows::text(row, "id");
    Uses& use = uses[id];
    // Within a project a variable also stays when it is only an end of a relationship there and
    // has no role of its own; its paperCount is then 0.
    if (!scope.is_null() && use.paperIds.empty() && use.relationships.empty()) continue;
    const auto found = aliases.find(id);
    ordered_json roles = ordered_json::object();
    // Fixes the keys and their order, giving 0 for a role the variable never has.
    for (const char* role : {"iv", "dv", "mediator", "moderator", "control", "other"})
      roles[role] = use.roles[role];
    // The collected arrays are moved out of the entry, which is sound only because each variable
    // id comes up once in this loop; a second visit would find them emptied.
    list.push_back(
        ordered_json{{"id", id},
                     {"name", rows::text(row, "canonical_name")},
                     {"definition", nullable(row, "definition")},
                     {"aliases", found == aliases.end() ? std::vector<std::string>() : found->second},
                     {"paperCount", static_cast<std::int64_t>(use.paperIds.size())},
                     {"roles", std::move(roles)},
                     {"scales", use.scales},
                     {"contexts", std::move(use.contexts)},
                     {"papers", std::move(use.papers)},
                     {"relationships", std::move(use.relationships)}});
  }
  std::stable_sort(list.begin(), list.end(), lessByUse);
  ordered_json out = ordered_json::array();
  for (auto& record : list) out.push_back(std::move(record));
  return out;
}

ordered_json loadTheoryMatrix(db::Executor& db, const std::optional<std::string>& projectId) {
  const json scope = scopeValue(db, projectId);
  // The choice of query decides which papers appear: all of a project's papers, or, for the whole
  // Library, only those linked to a theory.
  ordered_json papers = ordered_json::array();
  for (const json& row :
       scope.is_null() ? db.select(kMatrixTheoryPapers) : db.select(kMatrixProjectPapers, {scope})) {
    papers.push_back(ordered_json{{"paperId", rows::text(row, "id")},
                                  {"title", rows::text(row, "title")},
                                  {"year", rows::orNull(rows::optInteger(row, "year"))}});
  }
  // Cells exist only for pairs that are linked and name their theory and paper by id. A reader
  // matches them to the other two lists and treats an absent pair as unused.
  ordered_json cells = ordered_json::array();
  for (const json& row : db.select(kMatrixCells, {scope})) {
    cells.push_back(ordered_json{{"theoryId", rows::text(row, "theory_id")},
                                 {"paperId", rows::text(row, "paper_id")},
                                 {"usageType", nullable(row, "usage_type")},
                                 {"evidenceId", nullable(row, "evidence_id")},
                                 {"pageNumber", rows::orNull(rows::optInteger(row, "page_number"))},
                                 {"snippet", nullable(row, "snippet")}});
  }
  return ordered_json{{"theories", theoryRecords(db, scope, false)},
                      {"papers", std::move(papers)},
                      {"cells", std::move(cells)}};
}

ordered_json listPaperEntities(db::Executor& db, const std::string& paperId) {
  // Checked before the lists are read, so a deleted paper is reported as an error and does not
  // look like one with nothing recorded.
  if (db.select(kPaperExists, {paperId}).empty())
    throw AppError("The paper is no longer in the local Library.");
  ordered_json theories = ordered_json::array();
  for (const json& row : db.select(kPaperTheories, {paperId})) {
    theories.push_back(ordered_json{{"theoryId", rows::text(row, "theory_id")},
                                    {"name", rows::text(row, "canonical_name")},
                                    {"usageType", nullable(row, "usage_type")},
                                    {"evidenceId", nullable(row, "evidence_id")}});
  }
  ordered_json variables = ordered_json::array();
  for (const json& row : db.select(kPaperVariables, {paperId})) {
    variables.push_back(ordered_json{{"id", rows::text(row, "id")},
                                     {"variableId", rows::text(row, "variable_id")},
                                     {"name", rows::text(row, "canonical_name")},
                                     {"role", rows::text(row, "role")},
                                     {"definition", nullable(row, "paper_definition")},
                                     {"scale", nullable(row, "measurement_scale")},
                                     {"evidenceId", nullable(row, "evidence_id")}});
  }
  ordered_json methods = ordered_json::array();
  for (const json& row : db.select(kPaperMethods, {paperId})) {
    methods.push_back(ordered_json{{"id", rows::text(row, "id")},
                                   {"methodId", rows::text(row, "method_id")},
                                   {"name", rows::text(row, "canonical_name")},
                                   {"category", nullable(row, "category")},
                                   {"detail", nullable(row, "detail")},
                                   {"evidenceId", nullable(row, "evidence_id")}});
  }
  ordered_json contexts = ordered_json::array();
  for (const json& row : db.select(kPaperContexts, {paperId})) {
    contexts.push_back(ordered_json{{"id", rows::text(row, "id")},
                                    {"contextId", rows::text(row, "context_id")},
                                    {"contextKind", rows::text(row, "kind")},
                                    {"name", rows::text(row, "canonical_name")},
                                    {"detail", nullable(row, "detail")},
                                    {"evidenceId", nullable(row, "evidence_id")}});
  }
  ordered_json findings = ordered_json::array();
  for (const json& row : db.select(kPaperFindings, {paperId})) {
    findings.push_back(ordered_json{{"id", rows::text(row, "id")},
                                    {"statement", rows::text(row, "statement")},
                                    {"outcome", rows::text(row, "outcome")},
                                    {"evidenceId", nullable(row, "evidence_id")}});
  }
  ordered_json relationships = ordered_json::array();
  for (const json& row : db.select(kPaperRelationships, {paperId}))
    relationships.push_back(relationshipRecord(row));
  return ordered_json{{"theories", std::move(theories)}, {"variables", std::move(variables)},
                      {"methods", std::move(methods)},   {"contexts", std::move(contexts)},
                      {"findings", std::move(findings)}, {"relationships", std::move(relationships)}};
}

void removePaperEntity(db::Executor& db, const std::string& paperId, const std::string& kind,
                       const std::string& id) {
  // The position of the word picks the delete statement; an unknown kind is refused before the
  // database is touched.
  const auto found = std::find(std::begin(kLinkKinds), std::end(kLinkKinds), kind);
  if (found == std::end(kLinkKinds)) {
    throw AppError("A paper's entity is a theory, variable, method, context, finding or relationship.");
  }
  const auto index = static_cast<std::size_t>(found - std::begin(kLinkKinds));
  // No affected row means the link was already gone or belongs to another paper. Both are reported
  // to the caller and not passed over as success.
  if (db.execute(kRemoveLinks[index], {paperId, id}).rowsAffected == 0) {
    throw AppError("That entity is no longer linked to this paper.");
  }
}

ordered_json mergeEntities(db::Database& db, const std::string& kind, const std::string& keepId,
                           const std::vector<std::string>& mergeIds) {
  const int k = kindIndex(kind, "Only theories, variables, methods and contexts can be merged.");
  // Repeated ids are dropped, since the second merge of the same id would act on an entity already
  // deleted. The order given is kept, and it matters: when the kept entity has no description, the
  // first merged one that has one supplies it.
  std::vector<std::string> merged;
  for (const std::string& id : mergeIds) {
    if (id == keepId) throw AppError("An entity cannot be merged into itself.");
    if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
  }
  if (merged.empty()) throw AppError("Choose at least one entity to merge.");
  // Declared outside the transaction because the result is built after it. It lists only the names
  // newly added as aliases, not the aliases the merged entities already had, which move over
  // within the merge statements.
  ordered_json aliases = ordered_json::array();
  db.runInTransaction([&](db::Executor& tx) {
    const json keep = tx.select(kEntityById[k], {keepId});
    if (keep.empty()) throw AppError("The entity to keep no longer exists.");
    const std::string keepName = rows::text(keep.front(), "canonical_name");
    // All entities are checked and their names read before the first change, because the merge
    // statements delete the rows the names come from. names[i] belongs to merged[i].
    std::vector<std::string> names;
    for (const std::string& id : merged) {
      const json found = tx.select(kEntityById[k], {id});
      if (found.empty()) throw AppError("An entity to merge no longer exists.");
      names.push_back(rows::text(found.front(), "canonical_name"));
    }
    // Runs one kind's statements in their written order, with $1 the entity to keep and $2 the one
    // merged into it. The parameter is generic because the tables differ in length and so in type.
    const auto run = [&](const auto& statements, const std::string& id) {
      for (const char* sql : statements) tx.execute(sql, {keepId, id});
    };
    // Entities are merged one after another in the same transaction, so an exception at a later
    // one must leave it before anything is committed.
    for (std::size_t i = 0; i < merged.size(); ++i) {
      switch (static_cast<EntityKind>(k)) {
        case EntityKind::Theory:
          run(kMergeTheoryLinks, merged[i]);
          break;
        case EntityKind::Variable:
          run(kMergeVariableLinks, merged[i]);
          break;
        case EntityKind::Method:
          run(kMergeMethodLinks, merged[i]);
          break;
        case EntityKind::Context:
          run(kMergeContextLinks, merged[i]);
          break;
      }
      // The merged name finds the kept entity from now on.
      if (k <= 1 && library::lowerAscii(names[i]) != library::lowerAscii(keepName)) {
        const auto added = tx.execute(k == 0 ? kInsertTheoryAlias : kInsertVariableAlias,
                                      {library::newRowId(), keepId, names[i]});
        // An alias skipped because of a conflict affects no row and is left out of the reported
        // list.
        if (added.rowsAffected > 0) aliases.push_back(names[i]);
      }
    }
  });
  return ordered_json{
      {"keepId", keepId}, {"merged", static_cast<std::int64_t>(merged.size())}, {"aliases", aliases}};
}

void updateEntity(db::Database& db, const std::string& kind, const std::string& id,
                  const std::optional<std::string>& name, const std::optional<std::string>& description) {
  // An absent name or description means leave it as it is. An empty description is a real value
  // and clears the stored one, whereas an empty name is refused.
  const int k = kindIndex(kind, "An entity is a theory, variable, method or context.");
  std::string newName;
  if (name) {
    newName = tidyName(*name);
    if (newName.empty()) throw AppError("A name cannot be empty.");
    if (utf16Length(newName) > kMaxName) throw AppError("An entity name must be 300 characters or fewer.");
  }
  std::string text;
  if (description) {
    text = std::string(trimWhiteSpace(*description));
    if (utf16Length(text) > kMaxDescription)
      throw AppError("A description must be 10,000 characters or fewer.");
  }
  db.runInTransaction([&](db::Executor& tx) {
    const json found = tx.select(kEntityById[k], {id});
    if (found.empty()) throw AppError(std::string("The ") + kKindWords[k] + " no longer exists.");
    const std::string oldName = rows::text(found.front(), "canonical_name");
    // The comparison is exact, so changing only the case, "trust" to "Trust", still counts as a
    // rename; passing the current name unchanged skips all checks.
    if (name && newName != oldName) {
      // Only contexts bind a third value: their names need to be unique within a kind, so the same
      // name may serve both as a region and as a setting. The other statements take two values.
      const json kindValue = k == 3 ? json(rows::text(found.front(), "kind")) : json();
      if (!tx.select(kNameTaken[k],
                     k == 3 ? std::vector<json>{newName, id, kindValue} : std::vector<json>{newName, id})
               .empty()) {
        throw AppError(std::string("Another ") + kKindWords[k] +
                       " already has this name. Merge them instead.");
      }
      if (k <= 1) {
        const json owner = tx.select(kAliasTaken[k], {newName});
        // Owning the alias already is no obstacle. Renaming "Technology Acceptance Model" to its
        // own alias "TAM" passes here, drops the alias "TAM" below, and then stores the old name
        // as an alias in its place.
        if (!owner.empty() && rows::text(owner.front(), "owner") != id) {
          throw AppError(std::string("Another ") + kKindWords[k] + " already has this name as an alias.");
        }
        tx.execute(kDropOwnAlias[k], {newName, id});
      }
      tx.execute(kRename[k], {newName, id});
      // The old name keeps leading to the entity. After a change of case alone no alias is added,
      // because it would equal the new name in comparisons that ignore case.
      if (k <= 1 && library::lowerAscii(oldName) != library::lowerAscii(newName)) {
        tx.execute(k == 0 ? kInsertTheoryAlias : kInsertVariableAlias, {library::newRowId(), id, oldName});
      }
    }
    // An empty text is stored as null, which the merge statements treat as missing. Contexts have
    // no describing statement, so for them a description changes nothing.
    if (description && k <= 2) tx.execute(kDescribe[k], {text.empty() ? json() : json(text), id});
  });
}

}  // namespace quorvel::intelligence
