// A model is drafted from a few whole-scope statements (the scope's relationships, variable roles and
// accepted gaps) grouped in memory; a version is written in one transaction and read back with three
// statements plus the scope's relationships for the support counts.
#include "app/intelligence/model.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/intelligence/card_lines.h"
#include "app/intelligence/projects.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rows = library::rows;

constexpr const char* kPaperExists = "SELECT 1 AS found FROM papers WHERE id = $1";

// Shared by the project and the paper query, so both return the columns groupRelationships and
// judgePair read by name. The joins are inner ones: a relationship whose paper or whose variable
// row is gone drops out. The text ends with a space because the WHERE clause is joined on by plain
// literal concatenation.
#define QUORVEL_MODEL_RELATIONSHIPS                                                                     \
  "SELECT r.paper_id, p.title, r.from_variable_id, vf.canonical_name AS from_name, r.to_variable_id, "  \
  "vt.canonical_name AS to_name, r.relationship_type, r.direction, r.significance, r.hypothesis_code, " \
  "r.evidence_id FROM relationships r JOIN papers p ON p.id = r.paper_id "                              \
  "JOIN variables vf ON vf.id = r.from_variable_id JOIN variables vt ON vt.id = r.to_variable_id "
// This order is more than cosmetic. Pairs are grouped in first-seen order, so it decides how nodes
// and edges are numbered in a draft, which hypothesis code a pair gets when papers differ, and
// which direction wins a tie in judgePair. The row id at the end keeps the order the same from one
// read to the next.
#define QUORVEL_MODEL_RELATIONSHIP_ORDER " ORDER BY p.title COLLATE NOCASE, p.id, r.hypothesis_code, r.rowid"
constexpr const char* kProjectRelationships = QUORVEL_MODEL_RELATIONSHIPS
    "WHERE r.paper_id IN (SELECT paper_id FROM project_papers WHERE project_id = "
    "$1)" QUORVEL_MODEL_RELATIONSHIP_ORDER;
constexpr const char* kPaperRelationships =
    QUORVEL_MODEL_RELATIONSHIPS "WHERE r.paper_id = $1" QUORVEL_MODEL_RELATIONSHIP_ORDER;

constexpr const char* kProjectRoles =
    "SELECT pv.variable_id, v.canonical_name, pv.role, pv.evidence_id FROM paper_variables pv "
    "JOIN variables v ON v.id = pv.variable_id "
    "WHERE pv.paper_id IN (SELECT paper_id FROM project_papers WHERE project_id = $1)";
constexpr const char* kPaperRoles =
    "SELECT pv.variable_id, v.canonical_name, pv.role, pv.evidence_id FROM paper_variables pv "
    "JOIN variables v ON v.id = pv.variable_id WHERE pv.paper_id = $1 ORDER BY pv.rowid";
constexpr const char* kAcceptedGaps =
    "SELECT id, title, related_entities_json FROM gaps WHERE project_id = $1 AND status = 'accepted' "
    "ORDER BY created_at, id";
constexpr const char* kGapEvidence =
    "SELECT gap_id, evidence_id FROM gap_evidence WHERE gap_id IN "
    "(SELECT id FROM gaps WHERE project_id = $1 AND status = 'accepted')";
// The ids arrive as one JSON array in a single parameter, so a model with many nodes needs neither
// a statement built to size nor one parameter per id. Ids that match no variable are simply
// missing from the result, which is how the callers notice them.
constexpr const char* kVariableNames =
    "SELECT id, canonical_name FROM variables WHERE id IN (SELECT value FROM json_each($1))";
constexpr const char* kExistingModelField =
    "SELECT json_extract(content_json, '$.existingModel') AS text FROM research_cards "
    "WHERE paper_id = $1 AND is_current = 1";
// One list of the names a variable can be found under: its canonical name and its aliases, each
// with the variable's id. draftPaperModel folds these names to match the ends written on a
// research card.
constexpr const char* kVariableAliasNames =
    "SELECT v.id, v.canonical_name AS name FROM variables v UNION ALL "
    "SELECT a.variable_id AS id, a.alias AS name FROM variable_aliases a";

// Ends in a space and without a WHERE clause, because modelRowOrThrow and listModels append their
// own. The versions and latest columns are subqueries that modelRecord needs, so a row read any
// other way cannot be passed to it.
constexpr const char* kModelRow =
    "SELECT m.id, m.project_id, m.paper_id, m.name, m.scope, m.strategy, m.created_at, m.updated_at, "
    "(SELECT COUNT(*) FROM model_versions v WHERE v.model_id = m.id) AS versions, "
    "(SELECT MAX(version) FROM model_versions v WHERE v.model_id = m.id) AS latest FROM models m ";
constexpr const char* kInsertModel =
    "INSERT INTO models (id, project_id, paper_id, name, scope, strategy) VALUES ($1, $2, $3, $4, $5, $6)";
// MAX is NULL for a model without versions, and COALESCE turns that into 0, so the first number is
// 1. With versions 1 to 4 stored the next is 5. saveModelVersion reads it in the transaction that
// inserts the version, so the number and the row belong together.
constexpr const char* kNextVersion =
    "SELECT COALESCE(MAX(version), 0) + 1 AS next FROM model_versions WHERE model_id = $1";
constexpr const char* kInsertVersion =
    "INSERT INTO model_versions (id, model_id, version, label, viewport_json) VALUES ($1, $2, $3, $4, $5)";
constexpr const char* kInsertNode =
    "INSERT INTO model_nodes (id, model_version_id, variable_id, label, role, position_x, position_y, "
    "researcher_defined, evidence_ids_json) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";
constexpr const char* kInsertEdge =
    "INSERT INTO model_edges (id, model_version_id, from_node_id, to_node_id, relationship_type, direction, "
    "hypothesis, researcher_defined, evidence_ids_json, basis, gap_id) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
constexpr const char* kTouchModel =
    "UPDATE models SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";
// A NULL second parameter lets through all versions of the model, and the descending order with
// LIMIT 1 then picks the newest. With a number given, the same statement finds that version or
// nothing.
constexpr const char* kVersionRow =
    "SELECT id, model_id, version, label, viewport_json, created_at FROM model_versions "
    "WHERE model_id = $1 AND ($2 IS NULL OR version = $2) ORDER BY version DESC LIMIT 1";
constexpr const char* kVersionNodes =
    "SELECT id, variable_id, label, role, position_x, position_y, researcher_defined, evidence_ids_json "
    "FROM model_nodes WHERE model_version_id = $1 ORDER BY rowid";
constexpr const char* kVersionEdges =
    "SELECT id, from_node_id, to_node_id, relationship_type, direction, hypothesis, researcher_defined, "
    "evidence_ids_json, basis, gap_id FROM model_edges WHERE model_version_id = $1 ORDER BY rowid";
constexpr const char* kVersionList =
    "SELECT v.version, v.label, v.created_at, "
    "(SELECT COUNT(*) FROM model_nodes n WHERE n.model_version_id = v.id) AS nodes, "
    "(SELECT COUNT(*) FROM model_edges e WHERE e.model_version_id = v.id) AS edges "
    "FROM model_versions v WHERE v.model_id = $1 ORDER BY v.version DESC";
constexpr const char* kKnownGaps = "SELECT id FROM gaps WHERE id IN (SELECT value FROM json_each($1))";

// The values saveModelVersion accepts, here and in the three sets below. Its error messages spell
// the same lists out by hand, so a value added here has to be added to the message too.
// draftPaperModel also uses the relationship types, to turn a type it does not know into "other".
const std::set<std::string> kRoles = {"iv", "dv", "mediator", "moderator", "control", "other"};
const std::set<std::string> kRelationshipTypes = {"direct",  "mediation",   "moderation",
                                                  "control", "association", "other"};
const std::set<std::string> kDirections = {"positive", "negative", "mixed", "none", "unknown"};
const std::set<std::string> kBases = {"evidence", "gap", "researcher"};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The form in which names are compared: white space collapsed and ASCII letters lowered, so "Job
// Stress" and "job stress" are one name. Letters outside ASCII keep their case. It is used for
// keys and sorting, while the label itself is stored as written.
std::string folded(std::string_view text) {
  return library::lowerAscii(library::collapseWhiteSpace(text));
}

// ---- support ----------------------------------------------------------------------------------------

struct PairRows {
  std::string fromId, toId, fromName, toName, type;
  // Points into GroupedRelationships::rows and owns nothing, so a PairRows must not outlive the
  // group it came from.
  std::vector<const json*> rows;
};

// The unit separator between the parts keeps different splits apart: "ab" with "c" and "a" with
// "bc" would otherwise give the same key. The order of the ends matters, so a relationship and its
// reverse are two pairs. draftPaperModel calls this with node ids instead of variable ids; the two
// kinds of key must not be mixed in one set.
std::string pairKey(const std::string& from, const std::string& to, const std::string& type) {
  return from + '\x1F' + to + '\x1F' + type;
}

struct PairVerdict {
  EdgeSupport support;
  std::string direction = "unknown";
  std::string hypothesisCode;
  std::vector<std::string> evidenceIds;
};

// Per paper: significant when any of its results is; contradicting when any result is non-significant or
// mixed, or significant against the direction most papers found.
PairVerdict judgePair(const PairRows& pair) {
  PairVerdict verdict;
  std::map<std::string, std::int64_t> directionPapers;
  // The map of rows by paper has no order of its own; this list keeps the papers in the order the
  // query returned them, so titles, ids and the tie-break come out the same each time.
  std::vector<std::string> paperOrder;
  std::unordered_map<std::string, std::vector<const json*>> byPaper;
  for (const json* row : pair.rows) {
    const std::string paper = rows::text(*row, "paper_id");
    auto [it, added] = byPaper.try_emplace(paper);
    if (added) {
      paperOrder.push_back(paper);
      verdict.support.paperIds.push_back(paper);
      verdict.support.paperTitles.push_back(rows::text(*row, "title"));
    }
    it->second.push_back(row);
    if (const auto evidence = rows::optText(*row, "evidence_id")) verdict.evidenceIds.push_back(*evidence);
    // The first non-empty code in query order stays; later papers that number the same
    // relationship differently do not replace it.
    if (verdict.hypothesisCode.empty()) verdict.hypothesisCode = rows::text(*row, "hypothesis_code");
  }
  std::string firstDirection;
  for (const std::string& paper : paperOrder) {
    // A set, so a paper with several significant results in one direction gives that direction one
    // vote. A paper with significant results both ways votes once for each.
    std::set<std::string> found;
    for (const json* row : byPaper[paper]) {
      const std::string direction = rows::text(*row, "direction");
      if (rows::text(*row, "significance") == "significant" &&
          (direction == "positive" || direction == "negative")) {
        found.insert(direction);
        if (firstDirection.empty()) firstDirection = direction;
      }
    }
    for (const std::string& direction : found) ++directionPapers[direction];
  }
  const std::int64_t positive = directionPapers["positive"];
  const std::int64_t negative = directionPapers["negative"];
  // The direction with more papers wins. On a tie, say one paper each, it is the first significant
  // direction met in query order. It stays empty when no significant result is positive or
  // negative, and then no paper can contradict by direction.
  std::string dominant = positive > negative ? "positive" : negative > positive ? "negative" : firstDirection;
  for (const std::string& paper : paperOrder) {
    bool significant = false;
    bool contradicting = false;
    for (const json* row : byPaper[paper]) {
      const std::string significance = rows::text(*row, "significance");
      const std::string direction = rows::text(*row, "direction");
      if (significance == "significant") {
        significant = true;
        // A significant result whose direction is neither positive nor negative is not held
        // against the main direction; it still makes the paper count as significant.
        if (!dominant.empty() && (direction == "positive" || direction == "negative") &&
            direction != dominant) {
          contradicting = true;
        }
      } else if (significance == "non_significant" || significance == "mixed") {
        contradicting = true;
      }
    }
    ++verdict.support.papers;
    if (significant) ++verdict.support.significant;
    if (contradicting) ++verdict.support.contradicting;
  }
  if (!dominant.empty()) {
    verdict.direction = dominant;
  } else {
    // No significant result gave a direction, so the first row that states something other than
    // "unknown" supplies it. If none does, the verdict keeps its starting value "unknown".
    for (const json* row : pair.rows) {
      const std::string direction = rows::text(*row, "direction");
      if (direction != "unknown") {
        verdict.direction = direction;
        break;
      }
    }
  }
  return verdict;
}

// The relationships of the scope grouped by their two variables and type, in first-seen order.
struct GroupedRelationships {
  json rows;
  std::vector<PairRows> pairs;
  std::unordered_map<std::string, std::size_t> index;
};

GroupedRelationships groupRelationships(json relationshipRows) {
  GroupedRelationships grouped;
  // The rows are taken over before the loop below collects their addresses. Adding to or replacing
  // this array afterwards would leave the pointers in the pairs dangling.
  grouped.rows = std::move(relationshipRows);
  for (const json& row : grouped.rows) {
    const std::string key = pairKey(rows::text(row, "from_variable_id"), rows::text(row, "to_variable_id"),
                                    rows::text(row, "relationship_type"));
    // The index stored for a new key is the position the pair is about to take at the end of the
    // list, so the push below has to follow directly. For a known key nothing is inserted and the
    // iterator leads to the existing pair.
    auto [it, added] = grouped.index.try_emplace(key, grouped.pairs.size());
    if (added) {
      grouped.pairs.push_back({rows::text(row, "from_variable_id"),
                               rows::text(row, "to_variable_id"),
                               rows::text(row, "from_name"),
                               rows::text(row, "to_name"),
                               rows::text(row, "relationship_type"),
                               {}});
    }
    grouped.pairs[it->second].rows.push_back(&row);
  }
  return grouped;
}

// ---- roles and nodes -----------------------------------------------------------------------------------

// On a tie the more telling role wins: a variable some papers call an IV and others a mediator stands
// between two others in the model.
constexpr std::string_view kRolePreference[] = {"mediator", "moderator", "iv", "dv", "control"};

// The strict comparison is what makes the preference order decide ties: a later role replaces an
// earlier one only with a higher count. Mediator 2 and iv 2 gives mediator; mediator 2 and iv 3
// gives iv. "other" is not in the list, so a variable with no more telling role gets an empty
// string and the caller leaves its node as it was.
std::string preferredRole(const std::map<std::string, std::int64_t>& counts) {
  std::string best;
  std::int64_t bestCount = 0;
  for (const std::string_view role : kRolePreference) {
    const auto found = counts.find(std::string(role));
    if (found != counts.end() && found->second > bestCount) {
      best = role;
      bestCount = found->second;
    }
  }
  return best;
}

// A role from where the node stands when the papers give none.
void fillStructuralRoles(std::vector<ModelNode>& nodes, const std::vector<ModelEdge>& edges) {
  for (ModelNode& node : nodes) {
    if (node.role != "other") continue;
    bool out = false, in = false, moderates = false;
    for (const ModelEdge& edge : edges) {
      if (edge.from == node.id) {
        out = true;
        moderates = moderates || edge.relationshipType == "moderation";
      }
      if (edge.to == node.id) in = true;
    }
    if (moderates && !in) {
      node.role = "moderator";
    } else if (out && in) {
      node.role = "mediator";
    } else if (out) {
      node.role = "iv";
    } else if (in) {
      node.role = "dv";
    }
  }
}

// Collects a draft's nodes so that each variable, or each label without a variable, becomes one
// node however many edges name it. The ids n1, n2 and so on hold within the draft; writeVersion
// replaces them with row ids.
struct NodeBuilder {
  std::vector<ModelNode> nodes;
  std::unordered_map<std::string, std::size_t> byKey;  // variable id, or "label:" + folded label

  // Returns the node's id whether it was just made or already there. The first call for a key
  // fixes the label, and a label passed later for the same variable is ignored. For a node without
  // a variable the key is the folded label, so two spellings that differ in ASCII case or spacing
  // share a node.
  std::string add(const std::optional<std::string>& variableId, const std::string& label) {
    const std::string key = variableId ? *variableId : "label:" + folded(label);
    auto [it, added] = byKey.try_emplace(key, nodes.size());
    if (added) {
      ModelNode node;
      node.id = "n" + std::to_string(nodes.size() + 1);
      node.variableId = variableId;
      node.label = label;
      nodes.push_back(std::move(node));
    }
    return nodes[it->second].id;
  }
};

// The edge the relationships of one pair of variables make, numbered after the draft's edges so far.
ModelEdge pairEdge(NodeBuilder& builder, const ModelDraft& draft, const PairRows& pair,
                   const PairVerdict& verdict) {
  ModelEdge edge;
  edge.from = builder.add(pair.fromId, pair.fromName);
  edge.to = builder.add(pair.toId, pair.toName);
  edge.id = "e" + std::to_string(draft.edges.size() + 1);
  edge.relationshipType = pair.type;
  edge.direction = verdict.direction;
  edge.evidenceIds = verdict.evidenceIds;
  edge.support = verdict.support;
  return edge;
}

// Has to run while the builder still holds its nodes, so before they are moved into the draft.
// Nodes without a variable are passed over, as the papers' role rows name variables. For the
// others the evidence of all their role rows is taken, not just that of the role that won.
void applyRoles(NodeBuilder& builder, const json& roleRows) {
  std::unordered_map<std::string, std::map<std::string, std::int64_t>> counts;
  std::unordered_map<std::string, std::vector<std::string>> evidence;
  for (const json& row : roleRows) {
    const std::string variable = rows::text(row, "variable_id");
    ++counts[variable][rows::text(row, "role")];
    if (const auto id = rows::optText(row, "evidence_id")) evidence[variable].push_back(*id);
  }
  for (ModelNode& node : builder.nodes) {
    if (!node.variableId) continue;
    const std::string role = preferredRole(counts[*node.variableId]);
    if (!role.empty()) node.role = role;
    node.evidenceIds = evidence[*node.variableId];
  }
}

// Hypothesis codes in reading order of the laid-out diagram (by the source's column, then its row) for the
// edges without a code of their own, skipping the codes already in use.
void numberHypotheses(ModelDraft& draft) {
  std::unordered_map<std::string, const ModelNode*> byId;
  // Pointers into the draft's own vectors, here and in the list of edges to sort. They hold
  // because neither vector changes size in this function, and they let the codes be written
  // straight into the draft.
  for (const ModelNode& node : draft.nodes) byId[node.id] = &node;
  std::set<std::string> taken;
  std::vector<ModelEdge*> order;
  for (ModelEdge& edge : draft.edges) {
    if (edge.hypothesis) {
      taken.insert(*edge.hypothesis);
    } else {
      order.push_back(&edge);
    }
  }
  // Compares the source's x and y first, then the target's, so edges that leave the same node are
  // numbered by where they lead. The sort is stable: edges that share both ends keep the order
  // they were drafted in.
  std::stable_sort(order.begin(), order.end(), [&](const ModelEdge* a, const ModelEdge* b) {
    const ModelNode* fa = byId[a->from];
    const ModelNode* fb = byId[b->from];
    const ModelNode* ta = byId[a->to];
    const ModelNode* tb = byId[b->to];
    return std::tie(fa->x, fa->y, ta->x, ta->y) < std::tie(fb->x, fb->y, tb->x, tb->y);
  });
  int number = 0;
  for (ModelEdge* edge : order) {
    std::string code;
    do {
      code = "H" + std::to_string(++number);
    } while (taken.contains(code));
    edge->hypothesis = code;
  }
}

// The edge an accepted gap suggests, from the gap finder's record in related_entities_json: {rule, params:
// {from: {id, name}, to: {id, name}, ...}}. A relationship studied in one direction only suggests the reverse
// one; any other pair rule suggests the pair itself. A gap about one variable or a theory, or one the
// researcher wrote, suggests none.
std::optional<std::pair<std::string, std::string>> gapVariablePair(const json& related) {
  if (!related.is_object()) return std::nullopt;
  const auto params = related.find("params");
  if (params == related.end() || !params->is_object()) return std::nullopt;
  const auto idOf = [&](const char* key) -> std::optional<std::string> {
    const auto it = params->find(key);
    if (it == params->end() || !it->is_object()) return std::nullopt;
    const auto id = it->find("id");
    if (id == it->end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    return id->get<std::string>();
  };
  const auto from = idOf("from");
  const auto to = idOf("to");
  // A pair needs two known and different ends. Equal ids would give an edge from a node to itself,
  // which saveModelVersion refuses.
  if (!from || !to || *from == *to) return std::nullopt;
  const auto rule = related.find("rule");
  if (rule != related.end() && rule->is_string() && rule->get<std::string>() == "relationship.oneDirection") {
    return std::make_pair(*to, *from);
  }
  return std::make_pair(*from, *to);
}

json stringArray(const std::vector<std::string>& items) {
  json list = json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Lenient on purpose of reading: text that does not parse, or is not an array, gives an empty list
// instead of an exception, and items that are not text are left out. One bad column therefore does
// not stop a version from loading.
std::vector<std::string> parseIdList(const std::string& text) {
  std::vector<std::string> ids;
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_array()) return ids;
  for (const json& item : parsed) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
  }
  return ids;
}

// A missing key and an explicit null both mean "not given", which lets the output of toJson be
// sent back as it is. Any other value that is not text is refused.
std::optional<std::string> optField(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw AppError(std::string("A model's ") + key + " must be text.");
  return it->get<std::string>();
}

// Returns the trimmed text, so a label of blanks counts as missing. The length is counted in
// UTF-16 units after trimming, not in bytes, so 500 Chinese characters from the basic plane fit
// although they take 1,500 bytes in UTF-8.
std::string modelText(const json& object, const char* key, const char* refusal) {
  const std::string value = trimmed(optField(object, key).value_or(""));
  if (value.empty() || utf16Length(value) > kMaxModelText) throw AppError(refusal);
  return value;
}

ordered_json modelRecord(const json& row) {
  return ordered_json{{"id", rows::text(row, "id")},
                      {"projectId", rows::orNull(rows::optText(row, "project_id"))},
                      {"paperId", rows::orNull(rows::optText(row, "paper_id"))},
                      {"name", rows::text(row, "name")},
                      {"scope", rows::text(row, "scope")},
                      {"strategy", rows::orNull(rows::optText(row, "strategy"))},
                      {"versionCount", rows::integer(row, "versions")},
                      {"latestVersion", rows::integer(row, "latest")},
                      {"createdAt", rows::text(row, "created_at")},
                      {"updatedAt", rows::text(row, "updated_at")}};
}

json modelRowOrThrow(db::Executor& db, const std::string& modelId) {
  const json found = db.select(std::string(kModelRow) + "WHERE m.id = $1", {modelId});
  if (found.empty()) throw AppError("The model no longer exists.");
  return found.at(0);
}

// Runs inside the caller's transaction, because a version is spread over many rows. Nodes are
// written before edges: each node gets a fresh row id, and the edges are translated from the ids
// used in the draft or the request to those row ids. An edge that names a node outside the list
// makes the lookup throw and so abandons the write.
void writeVersion(db::Executor& tx, const std::string& modelId, std::int64_t number,
                  const std::optional<std::string>& label, const json& viewport,
                  const std::vector<ModelNode>& nodes, const std::vector<ModelEdge>& edges) {
  const std::string versionId = library::newRowId();
  tx.execute(kInsertVersion, {versionId, modelId, number, label ? json(*label) : json(), viewport.dump()});
  std::unordered_map<std::string, std::string> rowIds;
  for (const ModelNode& node : nodes) {
    const std::string rowId = library::newRowId();
    rowIds[node.id] = rowId;
    tx.execute(kInsertNode,
               {rowId, versionId, node.variableId ? json(*node.variableId) : json(), node.label, node.role,
                node.x, node.y, node.researcherDefined ? 1 : 0, stringArray(node.evidenceIds).dump()});
  }
  for (const ModelEdge& edge : edges) {
    tx.execute(kInsertEdge,
               {library::newRowId(), versionId, rowIds.at(edge.from), rowIds.at(edge.to),
                edge.relationshipType, edge.direction ? json(*edge.direction) : json(),
                edge.hypothesis ? json(*edge.hypothesis) : json(), edge.researcherDefined ? 1 : 0,
                stringArray(edge.evidenceIds).dump(), edge.basis, edge.gapId ? json(*edge.gapId) : json()});
  }
  // Saving a version changes no other column of the model row. This update moves the model up in
  // listModels, which sorts by the time of the last change.
  tx.execute(kTouchModel, {modelId});
}

// The identity of a node across versions. Row ids cannot serve, since writeVersion makes new ones
// for each version. The prefixes keep a variable id and a label that happen to be the same text
// apart.
std::string nodeKey(const ModelNode& node) {
  return node.variableId ? "v:" + *node.variableId : "l:" + folded(node.label);
}

}  // namespace

ModelStrategy modelStrategyNamed(const std::string& name) {
  if (name == "conservative") return ModelStrategy::Conservative;
  if (name == "balanced") return ModelStrategy::Balanced;
  if (name == "exploratory") return ModelStrategy::Exploratory;
  throw AppError("A model strategy is conservative, balanced or exploratory.");
}

const char* modelStrategyName(ModelStrategy strategy) {
  switch (strategy) {
    case ModelStrategy::Conservative:
      return "conservative";
    case ModelStrategy::Balanced:
      return "balanced";
    case ModelStrategy::Exploratory:
      return "exploratory";
  }
  // Not reached for the three named values. It gives the function a result for a number cast to
  // the enum from elsewhere.
  return "balanced";
}

// Relationships come first, then for the exploratory strategy the accepted gaps, then roles,
// layout and codes. Nothing is written to the database; createModel stores the result.
ModelDraft draftProjectModel(db::Executor& db, const std::string& projectId, ModelStrategy strategy) {
  requireProject(db, projectId);
  const GroupedRelationships grouped = groupRelationships(db.select(kProjectRelationships, {projectId}));
  NodeBuilder builder;
  ModelDraft draft;
  // The ordered pairs of variables that already have an edge, whatever its type. It keeps a gap
  // from adding a second edge beside a studied one. A pair that the strategy turned down is not
  // entered, so a gap can still bring it in.
  std::set<std::pair<std::string, std::string>> linked;
  for (const PairRows& pair : grouped.pairs) {
    const PairVerdict verdict = judgePair(pair);
    // Example: two papers find a significant positive effect and a third finds none. That is 2
    // significant and 1 contradicting, so the balanced and exploratory strategies take the pair
    // and the conservative one does not. A single significant paper is likewise enough for the
    // first two and too little for the last.
    const bool taken = strategy == ModelStrategy::Conservative
                           ? verdict.support.significant >= 2 && verdict.support.contradicting == 0
                           : verdict.support.significant >= 1;
    if (!taken) continue;
    ModelEdge edge = pairEdge(builder, draft, pair, verdict);
    linked.emplace(pair.fromId, pair.toId);
    draft.edges.push_back(std::move(edge));
  }
  if (strategy == ModelStrategy::Exploratory) {
    const json gaps = db.select(kAcceptedGaps, {projectId});
    std::unordered_map<std::string, std::vector<std::string>> gapEvidence;
    for (const json& row : db.select(kGapEvidence, {projectId})) {
      gapEvidence[rows::text(row, "gap_id")].push_back(rows::text(row, "evidence_id"));
    }
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> suggested;
    json variableIds = json::array();
    for (const json& gap : gaps) {
      // Parsed without exceptions: a broken record gives a value that is not an object, and
      // gapVariablePair then suggests nothing for that gap.
      const json related = json::parse(rows::text(gap, "related_entities_json", "{}"), nullptr, false);
      const auto pair = gapVariablePair(related);
      if (!pair || linked.contains(*pair)) continue;
      // Entered at once, so two gaps that suggest the same pair give one edge. The gaps are read
      // by creation time, so the oldest one is the one linked.
      linked.insert(*pair);
      suggested.emplace_back(rows::text(gap, "id"), *pair);
      variableIds.push_back(pair->first);
      variableIds.push_back(pair->second);
    }
    std::unordered_map<std::string, std::string> names;
    if (!suggested.empty()) {
      for (const json& row : db.select(kVariableNames, {variableIds.dump()})) {
        names[rows::text(row, "id")] = rows::text(row, "canonical_name");
      }
    }
    for (const auto& [gapId, pair] : suggested) {
      // The record in a gap is a snapshot, and a variable it names may have been deleted since.
      // Without a stored name for both ends the suggestion is dropped, before a node is made for
      // either.
      if (!names.contains(pair.first) || !names.contains(pair.second)) continue;
      ModelEdge edge;
      edge.from = builder.add(pair.first, names[pair.first]);
      edge.to = builder.add(pair.second, names[pair.second]);
      edge.id = "e" + std::to_string(draft.edges.size() + 1);
      edge.basis = "gap";
      edge.gapId = gapId;
      edge.evidenceIds = gapEvidence[gapId];
      draft.edges.push_back(std::move(edge));
    }
  }
  // The order of these steps matters. Roles from the papers go onto the builder's nodes before
  // they are moved out; roles by position then fill what is left; the layout reads the roles to
  // find moderators and dependent variables; and the numbering reads the positions the layout
  // sets.
  applyRoles(builder, db.select(kProjectRoles, {projectId}));
  draft.nodes = std::move(builder.nodes);
  fillStructuralRoles(draft.nodes, draft.edges);
  layoutModel(draft.nodes, draft.edges);
  numberHypotheses(draft);
  return draft;
}

ModelDraft draftPaperModel(db::Executor& db, const std::string& paperId) {
  if (db.select(kPaperExists, {paperId}).empty()) throw AppError("The paper no longer exists.");
  const GroupedRelationships grouped = groupRelationships(db.select(kPaperRelationships, {paperId}));
  const json roleRows = db.select(kPaperRoles, {paperId});
  NodeBuilder builder;
  // Every variable of the paper belongs to its model, also one no relationship names.
  for (const json& row : roleRows)
    builder.add(rows::text(row, "variable_id"), rows::text(row, "canonical_name"));
  ModelDraft draft;
  // Holds node ids, not variable ids, so that ends found on the card that have no variable can be
  // compared in the same way.
  std::set<std::string> seen;
  for (const PairRows& pair : grouped.pairs) {
    const PairVerdict verdict = judgePair(pair);
    ModelEdge edge = pairEdge(builder, draft, pair, verdict);
    // Here the code printed in the paper is kept. Edges without one are numbered at the end by
    // numberHypotheses, which steps around the codes taken here.
    if (!verdict.hypothesisCode.empty()) edge.hypothesis = verdict.hypothesisCode;
    seen.insert(pairKey(edge.from, edge.to, edge.relationshipType));
    draft.edges.push_back(std::move(edge));
  }
  // The card's existing-model field may state paths not yet accepted as relationships: a named end is
  // matched to a stored variable by name or alias, else it stays a node of its own without a variable.
  const json field = db.select(kExistingModelField, {paperId});
  const std::string text = field.empty() ? "" : rows::text(field.at(0), "text");
  if (!text.empty()) {
    std::unordered_map<std::string, std::pair<std::string, std::string>> known;
    for (const json& row : db.select(kVariableAliasNames)) {
      // The first row with a given folded name keeps it, so an alias shared by two variables leads
      // to one of them and does not switch halfway through the card.
      known.try_emplace(folded(rows::text(row, "name")),
                        std::make_pair(rows::text(row, "id"), rows::text(row, "name")));
    }
    // Turns a name from the card into a node id. A known variable that has a node reuses it with
    // its label. A known variable without one gets a node labelled as the card writes it, not by
    // its stored name. An unknown name becomes a node without a variable.
    const auto end = [&](const std::string& name) {
      const auto found = known.find(folded(name));
      if (found == known.end()) return builder.add(std::nullopt, name);
      return builder.add(found->second.first, builder.byKey.contains(found->second.first)
                                                  ? builder.nodes[builder.byKey[found->second.first]].label
                                                  : name);
    };
    for (const CardLine& line : splitCardLines(text)) {
      for (const RelationshipMention& mention : readRelationships(line.text)) {
        if (trimmed(mention.from).empty() || trimmed(mention.to).empty()) continue;
        ModelEdge edge;
        edge.from = end(trimmed(mention.from));
        edge.to = end(trimmed(mention.to));
        if (edge.from == edge.to) continue;
        edge.relationshipType = kRelationshipTypes.contains(mention.type) ? mention.type : "other";
        // Skips a statement already drawn from the relationships or from an earlier line. The type
        // is part of the key, so the same two nodes can be joined by, say, a direct and a
        // moderation edge.
        if (!seen.insert(pairKey(edge.from, edge.to, edge.relationshipType)).second) continue;
        edge.id = "e" + std::to_string(draft.edges.size() + 1);
        edge.direction = mention.direction;
        if (!mention.hypothesisCode.empty()) edge.hypothesis = mention.hypothesisCode;
        draft.edges.push_back(std::move(edge));
      }
    }
  }
  applyRoles(builder, roleRows);
  draft.nodes = std::move(builder.nodes);
  fillStructuralRoles(draft.nodes, draft.edges);
  layoutModel(draft.nodes, draft.edges);
  numberHypotheses(draft);
  return draft;
}

ordered_json createModel(db::Database& db, const NewModel& request) {
  const std::string name = trimmed(request.name);
  if (name.empty() || utf16Length(name) > kMaxModelText) {
    throw AppError("A model needs a name of at most 500 characters.");
  }
  // The two flags are equal when both owners are given or neither is, so this one test refuses
  // both cases.
  if (request.projectId.has_value() == request.paperId.has_value()) {
    throw AppError("A model belongs to either a project or a paper.");
  }
  if (request.paperId && request.strategy) throw AppError("A paper's existing model has no strategy.");
  const ModelStrategy strategy = request.strategy.value_or(ModelStrategy::Balanced);
  // The draft is read and laid out before the transaction starts, which keeps the write short. If
  // drafting throws, for instance because the paper is gone, no model row has been made.
  const ModelDraft draft = request.projectId ? draftProjectModel(db, *request.projectId, strategy)
                                             : draftPaperModel(db, *request.paperId);
  const std::string modelId = library::newRowId();
  db.runInTransaction([&](db::Executor& tx) {
    tx.execute(kInsertModel, {modelId, request.projectId ? json(*request.projectId) : json(),
                              request.paperId ? json(*request.paperId) : json(), name,
                              request.projectId ? "proposed" : "existing",
                              request.projectId ? json(modelStrategyName(strategy)) : json()});
    // The first version is number 1 with no label and an empty viewport. It is written in the same
    // transaction as the model row, so a model does not appear without its first version.
    writeVersion(tx, modelId, 1, std::nullopt, json::object(), draft.nodes, draft.edges);
  });
  return modelRecord(modelRowOrThrow(db, modelId));
}

// A filter that is not given is bound as NULL and switches its condition off, so with neither
// filter the list holds all models. Given both, a model would have to match both, and createModel
// makes none that belongs to a project and a paper at once.
ordered_json listModels(db::Executor& db, const std::optional<std::string>& projectId,
                        const std::optional<std::string>& paperId) {
  ordered_json list = ordered_json::array();
  const json found =
      db.select(std::string(kModelRow) +
                    "WHERE ($1 IS NULL OR m.project_id = $1) AND ($2 IS NULL OR m.paper_id = $2) "
                    "ORDER BY m.updated_at DESC, m.name COLLATE NOCASE",
                {projectId ? json(*projectId) : json(), paperId ? json(*paperId) : json()});
  for (const json& row : found) list.push_back(modelRecord(row));
  return list;
}

void deleteModel(db::Executor& db, const std::string& modelId) {
  if (db.execute("DELETE FROM models WHERE id = $1", {modelId}).rowsAffected == 0) {
    throw AppError("The model no longer exists.");
  }
}

// Checks and copies the whole request first and opens the transaction last, so a refused request
// writes nothing. Earlier versions are left as they are; the content becomes a new one. The result
// is read back from the database and carries new ids for the version, its nodes and its edges, so
// a caller has to go on with those and not with the ids it sent.
ModelVersion saveModelVersion(db::Database& db, const std::string& modelId, const json& nodesJson,
                              const json& edgesJson, const json& viewport,
                              const std::optional<std::string>& label) {
  modelRowOrThrow(db, modelId);
  if (!nodesJson.is_array() || !edgesJson.is_array())
    throw AppError("A model version needs nodes and edges.");
  if (nodesJson.size() > kMaxModelNodes || edgesJson.size() > kMaxModelEdges) {
    throw AppError("A model holds at most 2,000 nodes and 10,000 edges.");
  }
  if (!viewport.is_object()) throw AppError("A model's viewport must be an object.");
  // Only x, y and zoom are copied, so other keys in the caller's object are not stored. A missing
  // one is left out, not set to a default.
  json cleanViewport = json::object();
  for (const char* key : {"x", "y", "zoom"}) {
    if (!viewport.contains(key)) continue;
    if (!viewport.at(key).is_number() || !std::isfinite(viewport.at(key).get<double>())) {
      throw AppError("A model's viewport holds numbers.");
    }
    cleanViewport[key] = viewport.at(key);
  }
  std::optional<std::string> cleanLabel;
  if (label) {
    const std::string text = trimmed(*label);
    if (utf16Length(text) > kMaxModelText) throw AppError("A version label has at most 500 characters.");
    // A label of blanks is stored as no label, not as an empty text.
    if (!text.empty()) cleanLabel = text;
  }
  // Tests for a finite number as well as for a number, because a JSON value built in memory can
  // hold infinity or NaN, and the layout and the drawing compare and subtract these positions.
  const auto numberAt = [](const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
      throw AppError("A model node needs a position.");
    }
    return it->get<double>();
  };
  // A missing flag and one that is not a boolean both read as false; unlike the positions, this
  // does not refuse the request.
  const auto flagAt = [](const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  const auto idsAt = [](const json& object) {
    std::vector<std::string> ids;
    const auto it = object.find("evidenceIds");
    if (it == object.end() || it->is_null()) return ids;
    if (!it->is_array()) throw AppError("Evidence ids must be a list of ids.");
    for (const json& id : *it) {
      if (!id.is_string()) throw AppError("Evidence ids must be a list of ids.");
      ids.push_back(id.get<std::string>());
    }
    return ids;
  };
  // Every node and edge is an object with an id no other of its kind has.
  const auto ownId = [](const json& item, std::set<std::string>& taken, const char* notObject,
                        const char* needsId) {
    if (!item.is_object()) throw AppError(notObject);
    std::string id = optField(item, "id").value_or("");
    if (id.empty() || !taken.insert(id).second) throw AppError(needsId);
    return id;
  };
  // The ids of the list the query finds, as it takes them: one JSON array.
  const auto foundIds = [&db](const char* sql, const json& ids) {
    std::set<std::string> found;
    for (const json& row : db.select(sql, {ids.dump()})) found.insert(rows::text(row, "id"));
    return found;
  };
  std::vector<ModelNode> nodes;
  std::set<std::string> nodeIds;
  json variableIds = json::array();
  for (const json& item : nodesJson) {
    ModelNode node;
    node.id =
        ownId(item, nodeIds, "A model node must be an object.", "Each model node needs an id of its own.");
    node.variableId = optField(item, "variableId");
    if (node.variableId) variableIds.push_back(*node.variableId);
    node.label = modelText(item, "label", "A model node needs a label of at most 500 characters.");
    node.role = optField(item, "role").value_or("other");
    if (!kRoles.contains(node.role))
      throw AppError("A node's role is iv, dv, mediator, moderator, control or other.");
    node.x = numberAt(item, "x");
    node.y = numberAt(item, "y");
    node.researcherDefined = flagAt(item, "researcherDefined");
    node.evidenceIds = idsAt(item);
    nodes.push_back(std::move(node));
  }
  // One query for all nodes after the loop instead of one per node. The node is refused, not
  // quietly stripped of its variable, because its support counts and its identity in
  // compareModelVersions rest on that id.
  if (!variableIds.empty()) {
    const std::set<std::string> found = foundIds(kVariableNames, variableIds);
    for (const ModelNode& node : nodes) {
      if (node.variableId && !found.contains(*node.variableId)) {
        throw AppError("A model node names a variable that no longer exists.");
      }
    }
  }
  std::vector<ModelEdge> edges;
  std::set<std::string> edgeIds;
  json gapIds = json::array();
  for (const json& item : edgesJson) {
    ModelEdge edge;
    edge.id =
        ownId(item, edgeIds, "A model edge must be an object.", "Each model edge needs an id of its own.");
    edge.from = optField(item, "from").value_or("");
    edge.to = optField(item, "to").value_or("");
    // The nodes are all read by now, so an edge can be checked against the complete set of ids.
    // writeVersion depends on this when it translates both ends into row ids.
    if (!nodeIds.contains(edge.from) || !nodeIds.contains(edge.to)) {
      throw AppError("A model edge must join two nodes of the model.");
    }
    if (edge.from == edge.to) throw AppError("A model edge must join two different nodes.");
    edge.relationshipType = optField(item, "relationshipType").value_or("direct");
    if (!kRelationshipTypes.contains(edge.relationshipType)) {
      throw AppError("An edge's type is direct, mediation, moderation, control, association or other.");
    }
    edge.direction = optField(item, "direction");
    if (edge.direction && !kDirections.contains(*edge.direction)) {
      throw AppError("An edge's direction is positive, negative, mixed, none or unknown.");
    }
    edge.hypothesis = optField(item, "hypothesis");
    if (edge.hypothesis) {
      *edge.hypothesis = trimmed(*edge.hypothesis);
      if (utf16Length(*edge.hypothesis) > kMaxModelText)
        throw AppError("A hypothesis code has at most 500 characters.");
      if (edge.hypothesis->empty()) edge.hypothesis.reset();
    }
    edge.researcherDefined = flagAt(item, "researcherDefined");
    // The flag and the basis say the same thing, and these lines make them agree. A set flag
    // overrides whatever basis was sent, and the line below sets the flag when the basis alone
    // says "researcher".
    edge.basis = edge.researcherDefined ? "researcher" : optField(item, "basis").value_or("evidence");
    if (!kBases.contains(edge.basis)) throw AppError("An edge's basis is evidence, gap or researcher.");
    if (edge.basis == "researcher") edge.researcherDefined = true;
    edge.gapId = optField(item, "gapId");
    if (edge.gapId) gapIds.push_back(*edge.gapId);
    edge.evidenceIds = idsAt(item);
    edges.push_back(std::move(edge));
  }
  // A gap removed since the version was loaded leaves the edge a hypothesis without its link.
  if (!gapIds.empty()) {
    const std::set<std::string> found = foundIds(kKnownGaps, gapIds);
    for (ModelEdge& edge : edges) {
      if (edge.gapId && !found.contains(*edge.gapId)) edge.gapId.reset();
    }
  }
  std::int64_t number = 0;
  db.runInTransaction([&](db::Executor& tx) {
    number = rows::integer(tx.select(kNextVersion, {modelId}).at(0), "next");
    writeVersion(tx, modelId, number, cleanLabel, cleanViewport, nodes, edges);
  });
  return loadModelVersion(db, modelId, number);
}

// Without a number the newest version is loaded. The support counts are not part of the stored
// version: they are worked out here from the relationships as they are now, so an old version can
// show other counts than on the day it was saved.
ModelVersion loadModelVersion(db::Executor& db, const std::string& modelId,
                              std::optional<std::int64_t> number) {
  const json model = modelRowOrThrow(db, modelId);
  const json found = db.select(kVersionRow, {modelId, number ? json(*number) : json()});
  if (found.empty()) throw AppError("This version of the model no longer exists.");
  const json& row = found.at(0);
  ModelVersion version;
  version.id = rows::text(row, "id");
  version.modelId = modelId;
  version.version = rows::integer(row, "version");
  version.label = rows::optText(row, "label");
  version.viewport = json::parse(rows::text(row, "viewport_json", "{}"), nullptr, false);
  if (!version.viewport.is_object()) version.viewport = json::object();
  version.createdAt = rows::text(row, "created_at");
  for (const json& nodeRow : db.select(kVersionNodes, {version.id})) {
    ModelNode node;
    node.id = rows::text(nodeRow, "id");
    node.variableId = rows::optText(nodeRow, "variable_id");
    node.label = rows::text(nodeRow, "label");
    node.role = rows::text(nodeRow, "role", "other");
    node.x = rows::real(nodeRow, "position_x");
    node.y = rows::real(nodeRow, "position_y");
    node.researcherDefined = rows::integer(nodeRow, "researcher_defined") != 0;
    node.evidenceIds = parseIdList(rows::text(nodeRow, "evidence_ids_json", "[]"));
    version.nodes.push_back(std::move(node));
  }
  for (const json& edgeRow : db.select(kVersionEdges, {version.id})) {
    ModelEdge edge;
    edge.id = rows::text(edgeRow, "id");
    edge.from = rows::text(edgeRow, "from_node_id");
    edge.to = rows::text(edgeRow, "to_node_id");
    edge.relationshipType = rows::text(edgeRow, "relationship_type");
    edge.direction = rows::optText(edgeRow, "direction");
    edge.hypothesis = rows::optText(edgeRow, "hypothesis");
    edge.researcherDefined = rows::integer(edgeRow, "researcher_defined") != 0;
    edge.basis = rows::text(edgeRow, "basis", "evidence");
    edge.gapId = rows::optText(edgeRow, "gap_id");
    edge.evidenceIds = parseIdList(rows::text(edgeRow, "evidence_ids_json", "[]"));
    version.edges.push_back(std::move(edge));
  }
  if (!version.edges.empty()) {
    const auto projectId = rows::optText(model, "project_id");
    // Uses the same grouping as the drafts, over the project's papers or the one paper the model
    // belongs to. It is skipped for a version without edges, as nothing would use it.
    const GroupedRelationships grouped =
        projectId ? groupRelationships(db.select(kProjectRelationships, {*projectId}))
                  : groupRelationships(db.select(kPaperRelationships, {rows::text(model, "paper_id")}));
    std::unordered_map<std::string, const ModelNode*> byId;
    for (const ModelNode& node : version.nodes) byId[node.id] = &node;
    for (ModelEdge& edge : version.edges) {
      const ModelNode* from = byId[edge.from];
      const ModelNode* to = byId[edge.to];
      // An edge to a node without a variable has no relationships to look up and keeps its empty
      // support. The same goes for an edge whose ends and type match no stored pair, so changing
      // an edge's type in the editor can change its counts.
      if (!from || !to || !from->variableId || !to->variableId) continue;
      const auto pair =
          grouped.index.find(pairKey(*from->variableId, *to->variableId, edge.relationshipType));
      if (pair != grouped.index.end()) edge.support = judgePair(grouped.pairs[pair->second]).support;
    }
  }
  return version;
}

ordered_json listModelVersions(db::Executor& db, const std::string& modelId) {
  modelRowOrThrow(db, modelId);
  ordered_json list = ordered_json::array();
  for (const json& row : db.select(kVersionList, {modelId})) {
    list.push_back(ordered_json{{"version", rows::integer(row, "version")},
                                {"label", rows::orNull(rows::optText(row, "label"))},
                                {"createdAt", rows::text(row, "created_at")},
                                {"nodeCount", rows::integer(row, "nodes")},
                                {"edgeCount", rows::integer(row, "edges")}});
  }
  return list;
}

// Compares by variable or folded label and not by row id, so a node that was moved, or a
// variable's node that was renamed, shows no change. A changed edge type appears as one edge
// removed and one added, since the type is part of the key. Direction, hypothesis, role and
// position are not compared.
ordered_json compareModelVersions(db::Executor& db, const std::string& modelId, std::int64_t from,
                                  std::int64_t to) {
  const ModelVersion older = loadModelVersion(db, modelId, from);
  const ModelVersion newer = loadModelVersion(db, modelId, to);
  struct Side {
    std::map<std::string, std::string> nodes;  // key -> label
    std::map<std::string, ordered_json> edges;
  };
  const auto sideOf = [](const ModelVersion& version) {
    Side side;
    std::unordered_map<std::string, const ModelNode*> byId;
    for (const ModelNode& node : version.nodes) {
      byId[node.id] = &node;
      side.nodes.emplace(nodeKey(node), node.label);
    }
    for (const ModelEdge& edge : version.edges) {
      const ModelNode* a = byId.at(edge.from);
      const ModelNode* b = byId.at(edge.to);
      // When two edges of a version share both ends and the type, the first one is kept. They
      // differ in nothing that the comparison reports.
      side.edges.emplace(
          nodeKey(*a) + '\x1F' + nodeKey(*b) + '\x1F' + edge.relationshipType,
          ordered_json{{"from", a->label}, {"to", b->label}, {"relationshipType", edge.relationshipType}});
    }
    return side;
  };
  const Side a = sideOf(older);
  const Side b = sideOf(newer);
  ordered_json result{{"from", from},
                      {"to", to},
                      {"addedNodes", ordered_json::array()},
                      {"removedNodes", ordered_json::array()},
                      {"addedEdges", ordered_json::array()},
                      {"removedEdges", ordered_json::array()}};
  for (const auto& [key, label] : b.nodes)
    if (!a.nodes.contains(key)) result["addedNodes"].push_back(label);
  for (const auto& [key, label] : a.nodes)
    if (!b.nodes.contains(key)) result["removedNodes"].push_back(label);
  for (const auto& [key, edge] : b.edges)
    if (!a.edges.contains(key)) result["addedEdges"].push_back(edge);
  for (const auto& [key, edge] : a.edges)
    if (!b.edges.contains(key)) result["removedEdges"].push_back(edge);
  return result;
}

// The keys of nodes and edges are those saveModelVersion reads, and values not set are written as
// null, which it takes as absent. A loaded version can thus be edited and sent back. The support
// block is for display; saving does not read it.
ordered_json toJson(const ModelVersion& version) {
  ordered_json nodes = ordered_json::array();
  for (const ModelNode& node : version.nodes) {
    nodes.push_back(ordered_json{{"id", node.id},
                                 {"variableId", rows::orNull(node.variableId)},
                                 {"label", node.label},
                                 {"role", node.role},
                                 {"x", node.x},
                                 {"y", node.y},
                                 {"researcherDefined", node.researcherDefined},
                                 {"evidenceIds", node.evidenceIds}});
  }
  ordered_json edges = ordered_json::array();
  for (const ModelEdge& edge : version.edges) {
    edges.push_back(ordered_json{{"id", edge.id},
                                 {"from", edge.from},
                                 {"to", edge.to},
                                 {"relationshipType", edge.relationshipType},
                                 {"direction", rows::orNull(edge.direction)},
                                 {"hypothesis", rows::orNull(edge.hypothesis)},
                                 {"researcherDefined", edge.researcherDefined},
                                 {"basis", edge.basis},
                                 {"gapId", rows::orNull(edge.gapId)},
                                 {"evidenceIds", edge.evidenceIds},
                                 {"support", ordered_json{{"papers", edge.support.papers},
                                                          {"significant", edge.support.significant},
                                                          {"contradicting", edge.support.contradicting},
                                                          {"paperIds", edge.support.paperIds},
                                                          {"paperTitles", edge.support.paperTitles}}}});
  }
  return ordered_json{{"id", version.id},
                      {"modelId", version.modelId},
                      {"version", version.version},
                      {"label", rows::orNull(version.label)},
                      {"viewport", version.viewport},
                      {"createdAt", version.createdAt},
                      {"nodes", std::move(nodes)},
                      {"edges", std::move(edges)}};
}

// ---- layout ------------------------------------------------------------------------------------------

namespace {

constexpr double kNodeWidth = 200;
// 24 less than the node's width, which leaves room at the sides. The wrapping uses estimated
// character widths: at 7.4 each, 23 narrow characters fit on a line (170.2), and at 13 each, 13
// wide ones (169).
constexpr double kTextWidth = 176;
constexpr double kColumnGap = 160;  // room for an edge's label and a moderation meeting it
constexpr double kRowGap = 40;
constexpr double kModeratorGap = 24;
constexpr double kMargin = 40;

// Ranges of East Asian script that are drawn about twice as wide as Latin letters, among them
// Chinese characters, Japanese kana, Korean syllables and full-width forms. modelNodeSize also
// uses it to decide where a line may break.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

double charWidth(char32_t c) {
  return isWide(c) ? 13.0 : 7.4;
}

}  // namespace

// Wraps a label in two steps, first into tokens and then into lines. Height grows with the lines:
// 53 for one line, 70 for two. The width is the same for all nodes, which is what lets layoutModel
// use a fixed distance between columns.
NodeSize modelNodeSize(const std::string& label) {
  NodeSize size;
  // Words of Latin script stay whole where they fit; wide characters break anywhere.
  std::vector<std::string> tokens;
  std::string word;
  for (std::size_t i = 0; i < label.size();) {
    const Utf8Char c = decodeUtf8At(label, i);
    const std::string piece = label.substr(i, std::max<std::size_t>(c.length, 1));
    // Moves on by at least one byte, so a decoded length of 0 cannot keep the loop in place. The
    // other loops over characters in this function do the same.
    i += std::max<std::size_t>(c.length, 1);
    if (c.codePoint == ' ' || c.codePoint == '\n' || c.codePoint == '\t') {
      if (!word.empty()) tokens.push_back(word);
      tokens.push_back(" ");
      word.clear();
    } else if (isWide(c.codePoint)) {
      if (!word.empty()) tokens.push_back(word);
      word.clear();
      tokens.push_back(piece);
    } else {
      word += piece;
    }
  }
  if (!word.empty()) tokens.push_back(word);
  const auto widthOf = [](const std::string& text) {
    double width = 0;
    for (std::size_t i = 0; i < text.size();) {
      const Utf8Char c = decodeUtf8At(text, i);
      width += charWidth(c.codePoint);
      i += std::max<std::size_t>(c.length, 1);
    }
    return width;
  };
  std::string line;
  double lineWidth = 0;
  const auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) size.lines.push_back(line);
    line.clear();
    lineWidth = 0;
  };
  for (const std::string& token : tokens) {
    if (token == " ") {
      // A space at the start of a line is dropped. One at the end is counted in the width but
      // removed again when the line is flushed.
      if (!line.empty()) {
        line += ' ';
        lineWidth += charWidth(' ');
      }
      continue;
    }
    double tokenWidth = widthOf(token);
    // The check for an empty line keeps an overlong word from flushing nothing. Such a word starts
    // on a line of its own and is cut below: 30 narrow letters become a line of 23 and a line of
    // 7, and the next word can follow on that second line.
    if (lineWidth + tokenWidth > kTextWidth && !line.empty()) flush();
    if (tokenWidth <= kTextWidth) {
      line += token;
      lineWidth += tokenWidth;
      continue;
    }
    // A word longer than a line is cut where the line ends.
    for (std::size_t i = 0; i < token.size();) {
      const Utf8Char c = decodeUtf8At(token, i);
      const std::size_t length = std::max<std::size_t>(c.length, 1);
      if (lineWidth + charWidth(c.codePoint) > kTextWidth) flush();
      line += token.substr(i, length);
      lineWidth += charWidth(c.codePoint);
      i += length;
    }
  }
  flush();
  // An empty label still takes the height of one line, so the node keeps the size of a one-line
  // node.
  if (size.lines.empty()) size.lines.push_back("");
  size.width = kNodeWidth;
  size.height = 36 + 17.0 * static_cast<double>(size.lines.size());
  return size;
}

// Places nodes in columns from left to right by the longest path that leads to them, with the
// moderators in a row above. The steps build on each other: split off the moderators, rank the
// rest, order each column, set coordinates, place the moderators over their targets, and shift
// everything to the margin. Node positions are overwritten, and edges that name an unknown node or
// join a node to itself are ignored.
void layoutModel(std::vector<ModelNode>& nodes, const std::vector<ModelEdge>& edges) {
  const std::size_t count = nodes.size();
  if (count == 0) return;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < count; ++i) index[nodes[i].id] = i;
  std::vector<NodeSize> sizes;
  for (const ModelNode& node : nodes) sizes.push_back(modelNodeSize(node.label));

  std::vector<bool> moderator(count, false);
  std::vector<std::vector<std::size_t>> moderated(count);  // a moderator's targets
  for (std::size_t i = 0; i < count; ++i) moderator[i] = nodes[i].role == "moderator";
  std::vector<std::vector<std::size_t>> successors(count), predecessors(count);
  for (const ModelEdge& edge : edges) {
    const auto a = index.find(edge.from);
    const auto b = index.find(edge.to);
    if (a == index.end() || b == index.end() || a->second == b->second) continue;
    // An edge that moderates does not push its target to the right, so it is kept out of the graph
    // that is ranked. It is remembered apart, to place the moderator later.
    if (moderator[a->second] || edge.relationshipType == "moderation") {
      moderated[a->second].push_back(b->second);
      continue;
    }
    // An edge that leads into a moderator has no column to end in, so it plays no part in the
    // ranking.
    if (moderator[b->second]) continue;
    successors[a->second].push_back(b->second);
    predecessors[b->second].push_back(a->second);
  }
  // A node whose every edge moderates another sits with the moderators.
  for (std::size_t i = 0; i < count; ++i) {
    // Catches nodes whose stored role says otherwise, for example an iv whose edges are all
    // moderation edges. A node that also has a direct effect stays in the columns.
    if (!moderated[i].empty() && successors[i].empty() && predecessors[i].empty()) moderator[i] = true;
  }

  // Longest path over the graph with the edges that close a cycle left out (found by a depth-first walk).
  std::vector<int> state(count, 0);  // 0 new, 1 on the walk, 2 done
  std::vector<std::size_t> finished;
  std::vector<std::vector<std::size_t>> forward(count);
  // Marks a node as on the walk while its successors are visited. An edge back to such a node
  // closes a cycle and is left out of forward, which therefore has no cycles. A node joins
  // finished after all its successors there, so finished read backwards has each source before its
  // targets.
  std::function<void(std::size_t)> walk = [&](std::size_t at) {
    state[at] = 1;
    for (const std::size_t next : successors[at]) {
      if (state[next] == 1) continue;
      forward[at].push_back(next);
      if (state[next] == 0) walk(next);
    }
    state[at] = 2;
    finished.push_back(at);
  };
  // Walks start at nodes nothing leads to, so that where there is such an entry the edge dropped
  // from a cycle is the one pointing back. The second loop picks up what is left, such as a pure
  // cycle: for A to B to A it starts at A and drops the edge from B to A.
  for (std::size_t i = 0; i < count; ++i) {
    if (!moderator[i] && state[i] == 0 && predecessors[i].empty()) walk(i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!moderator[i] && state[i] == 0) walk(i);
  }
  std::vector<int> rank(count, 0);
  // In this order a node's rank is final before it is passed on. With edges A to B, B to C and A
  // to C, A gives B and C rank 1, then B raises C to 2, so C stands to the right of both.
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    for (const std::size_t next : forward[*it]) rank[next] = std::max(rank[next], rank[*it] + 1);
  }
  int last = 0;
  bool anyDv = false, looseMediator = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (moderator[i]) continue;
    last = std::max(last, rank[i]);
    anyDv = anyDv || nodes[i].role == "dv";
    looseMediator =
        looseMediator || (nodes[i].role == "mediator" && successors[i].empty() && predecessors[i].empty());
  }
  // Without edges all ranks are 0. This opens a second column, so that a dependent variable does
  // not end up among the independent ones.
  if (anyDv) last = std::max(last, 1);
  if (anyDv && looseMediator) last = std::max(last, 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (moderator[i]) continue;
    const bool loose = successors[i].empty() && predecessors[i].empty();
    // A dependent variable that leads nowhere goes to the last column even if its own path is
    // shorter, so that the outcomes line up at the right. One that leads on keeps its rank, as
    // moving it could put it to the right of its successors.
    if (nodes[i].role == "dv" && successors[i].empty()) {
      rank[i] = last;
    } else if (loose && nodes[i].role == "mediator") {
      rank[i] = std::max(1, last / 2);
    } else if (loose) {
      rank[i] = 0;
    }
  }

  // Slots: the nodes of each column, and a thin stand-in in every column an edge passes over, so the edge
  // keeps a lane of its own there instead of running through a node.
  constexpr double kLaneHeight = 18;
  std::vector<int> slotRank(rank.begin(), rank.end());
  std::vector<std::vector<std::size_t>> slotPreds(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::size_t p : predecessors[i]) {
      // Only predecessors further left help to order a column. The source of an edge that closes a
      // cycle stands to the right and has no position yet when this column is sorted.
      if (rank[p] < rank[i]) slotPreds[i].push_back(p);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (moderator[i]) continue;
    for (const std::size_t next : successors[i]) {
      std::size_t previous = i;
      for (int r = rank[i] + 1; r < rank[next]; ++r) {
        slotRank.push_back(r);
        slotPreds.push_back({previous});
        previous = slotRank.size() - 1;
      }
    }
  }
  const std::size_t slots = slotRank.size();
  const auto slotHeight = [&](std::size_t slot) { return slot < count ? sizes[slot].height : kLaneHeight; };
  std::vector<std::vector<std::size_t>> columns(static_cast<std::size_t>(last) + 1);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (slot >= count || !moderator[slot]) columns[static_cast<std::size_t>(slotRank[slot])].push_back(slot);
  }
  std::vector<double> order(slots, 0);
  const auto byLabel = [&](std::size_t a, std::size_t b) {
    if (a >= count || b >= count) return a < b;
    return folded(nodes[a].label) < folded(nodes[b].label);
  };
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto& column = columns[c];
    if (c == 0) {
      std::stable_sort(column.begin(), column.end(), [&](std::size_t a, std::size_t b) {
        const int ra = nodes[a].role == "control" ? 1 : 0;
        const int rb = nodes[b].role == "control" ? 1 : 0;
        return ra != rb ? ra < rb : byLabel(a, b);
      });
    } else {
      // Beside the nodes that lead to it, so edges cross less.
      std::vector<double> centre(slots, 0);
      for (const std::size_t slot : column) {
        double sum = 0;
        for (const std::size_t p : slotPreds[slot]) sum += order[p];
        // The mean position of the predecessors in their own columns: with predecessors at
        // positions 0 and 2 the node aims for 1. A slot without predecessors gets a very large
        // value and goes to the bottom. The columns are handled from left to right because this
        // reads the order already fixed for the ones before.
        centre[slot] = slotPreds[slot].empty() ? 1e9 : sum / static_cast<double>(slotPreds[slot].size());
      }
      std::stable_sort(column.begin(), column.end(), [&](std::size_t a, std::size_t b) {
        return centre[a] != centre[b] ? centre[a] < centre[b] : byLabel(a, b);
      });
    }
    for (std::size_t k = 0; k < column.size(); ++k) order[column[k]] = static_cast<double>(k);
  }

  double x = 0;
  double minY = 0;
  std::vector<double> columnX(columns.size(), 0);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    columnX[c] = x;
    double total = 0;
    for (const std::size_t slot : columns[c]) total += slotHeight(slot);
    total += kRowGap * static_cast<double>(columns[c].empty() ? 0 : columns[c].size() - 1);
    double y = -total / 2;
    for (const std::size_t slot : columns[c]) {
      if (slot < count) {
        nodes[slot].x = x;
        nodes[slot].y = y;
        minY = std::min(minY, y);
      }
      y += slotHeight(slot) + kRowGap;
    }
    x += kNodeWidth + kColumnGap;
  }

  std::vector<std::size_t> moderators;
  double moderatorHeight = 0;
  std::vector<double> wanted(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!moderator[i]) continue;
    moderators.push_back(i);
    moderatorHeight = std::max(moderatorHeight, sizes[i].height);
    double sum = 0;
    for (const std::size_t target : moderated[i]) {
      // The gap before column 1 runs from 200 to 360, so a moderator of a node there aims for 280.
      // A target in the first column, or one that is itself a moderator, has no gap before it, and
      // the middle of the first column is used. Several targets are averaged.
      const std::size_t c = moderator[target] ? 0 : static_cast<std::size_t>(rank[target]);
      // Over the middle of the gap before the target, where the edge it moderates runs.
      sum += c == 0 ? columnX[0] + kNodeWidth / 2 : columnX[c] - kColumnGap / 2;
    }
    wanted[i] = moderated[i].empty() ? 0 : sum / static_cast<double>(moderated[i].size());
  }
  std::stable_sort(moderators.begin(), moderators.end(), [&](std::size_t a, std::size_t b) {
    return wanted[a] != wanted[b] ? wanted[a] < wanted[b] : byLabel(a, b);
  });
  double right = -1e18;
  // The row ends two row gaps above the highest node, measured with the tallest moderator. With
  // nodes from -73 and moderators of height 53 it starts at -206.
  const double rowY = minY - 2 * kRowGap - moderatorHeight;
  for (const std::size_t i : moderators) {
    // A moderator takes its wanted place unless the one before is in the way, and then moves
    // right. Two that both aim for 280 get their left edges at 180 and 404. The very low starting
    // value of right lets the first one have its place.
    const double left = std::max(wanted[i] - kNodeWidth / 2, right + kModeratorGap);
    nodes[i].x = left;
    nodes[i].y = rowY;
    right = left + kNodeWidth;
  }

  double leftMost = 1e18, topMost = 1e18;
  for (const ModelNode& node : nodes) {
    leftMost = std::min(leftMost, node.x);
    topMost = std::min(topMost, node.y);
  }
  for (ModelNode& node : nodes) {
    // Coordinates could be negative until here. The shift puts the leftmost and the topmost node
    // at the margin of 40; in the example above the moderators move from -206 to 40 and the node
    // at -73 to 173. Rounding gives whole numbers to store.
    node.x = std::round(node.x - leftMost + kMargin);
    node.y = std::round(node.y - topMost + kMargin);
  }
}

}  // namespace quorvel::intelligence
