// Research models: a proposed model of a project built from its relationships by a strategy, or the
// existing model of one paper read from its relationships and its card's existing-model field. Each save is
// a new version (nodes bound to variables with positions, edges with type, direction and hypothesis code,
// the diagram's viewport); the support of an edge is counted from the relationships when a version is read,
// so it follows the papers as they change. Record shapes: commands/intelligence_commands.cpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::intelligence {

inline constexpr std::size_t kMaxModelNodes = 2'000;
inline constexpr std::size_t kMaxModelEdges = 10'000;
inline constexpr std::size_t kMaxModelText = 500;  // a name, label or hypothesis code, in UTF-16 units

enum class ModelStrategy { Conservative, Balanced, Exploratory };

// "conservative", "balanced" or "exploratory"; AppError for anything else.
ModelStrategy modelStrategyNamed(const std::string& name);
const char* modelStrategyName(ModelStrategy strategy);

struct ModelNode {
  std::string id;  // the caller's id within one version; stored rows get ids of their own
  std::optional<std::string> variableId;
  std::string label;
  std::string role = "other";  // iv, dv, mediator, moderator, control, other
  double x = 0;
  double y = 0;
  bool researcherDefined = false;
  std::vector<std::string> evidenceIds;
};

// How the papers back an edge, counted per paper.
struct EdgeSupport {
  std::int64_t papers = 0;
  std::int64_t significant = 0;
  std::int64_t contradicting = 0;  // non-significant, mixed, or against the direction the others found
  std::vector<std::string> paperIds;
  std::vector<std::string> paperTitles;
};

struct ModelEdge {
  std::string id;
  std::string from;  // node ids of the same version
  std::string to;
  std::string relationshipType = "direct";
  std::optional<std::string> direction;
  std::optional<std::string> hypothesis;  // "H1"
  bool researcherDefined = false;
  std::string basis = "evidence";  // evidence, gap (a hypothesis an accepted gap suggests), researcher
  std::optional<std::string> gapId;
  std::vector<std::string> evidenceIds;
  EdgeSupport support;  // filled when read, never stored
};

struct ModelVersion {
  std::string id;
  std::string modelId;
  std::int64_t version = 0;
  std::optional<std::string> label;
  nlohmann::json viewport = nlohmann::json::object();
  std::string createdAt;
  std::vector<ModelNode> nodes;
  std::vector<ModelEdge> edges;
};

// The nodes and edges a strategy takes from a project's relationships, laid out, edges numbered H1, H2, ...
struct ModelDraft {
  std::vector<ModelNode> nodes;
  std::vector<ModelEdge> edges;
};
ModelDraft draftProjectModel(db::Executor& db, const std::string& projectId, ModelStrategy strategy);
ModelDraft draftPaperModel(db::Executor& db, const std::string& paperId);

struct NewModel {
  std::optional<std::string> projectId;  // exactly one of the two
  std::optional<std::string> paperId;
  std::string name;
  std::optional<ModelStrategy> strategy;  // projects only; balanced when not given
};

// Creates the model with its version 1 (label "Initial model") and returns the Model record.
nlohmann::ordered_json createModel(db::Database& db, const NewModel& request);

nlohmann::ordered_json listModels(db::Executor& db, const std::optional<std::string>& projectId,
                                  const std::optional<std::string>& paperId);

void deleteModel(db::Executor& db, const std::string& modelId);

// Checks the caller's nodes and edges (ModelVersion record shapes) and stores them as the next version.
ModelVersion saveModelVersion(db::Database& db, const std::string& modelId, const nlohmann::json& nodes,
                              const nlohmann::json& edges, const nlohmann::json& viewport,
                              const std::optional<std::string>& label);

// The version asked for, or the latest; support counted over the model's papers.
ModelVersion loadModelVersion(db::Executor& db, const std::string& modelId,
                              std::optional<std::int64_t> version);

nlohmann::ordered_json listModelVersions(db::Executor& db, const std::string& modelId);

// What version `to` added and removed against version `from`: nodes matched by variable (else label),
// edges by their two ends and type.
nlohmann::ordered_json compareModelVersions(db::Executor& db, const std::string& modelId, std::int64_t from,
                                            std::int64_t to);

nlohmann::ordered_json toJson(const ModelVersion& version);

// Positions for a layered layout, left to right: independent variables and controls, then mediators by the
// longest path that reaches them, then dependent variables; moderators in a row above, over the edge they
// moderate. No two node boxes overlap (sizes from modelNodeSize).
void layoutModel(std::vector<ModelNode>& nodes, const std::vector<ModelEdge>& edges);

struct NodeSize {
  double width = 0;
  double height = 0;
  std::vector<std::string> lines;  // the label wrapped to the width
};
// The box a node's label needs at 13 px (wide characters count twice), wrapped at 200 px.
NodeSize modelNodeSize(const std::string& label);

}  // namespace quorvel::intelligence
