// Projects, the literature matrix, and the theories, variables, methods, contexts, findings and relationships
// built from Research Cards, over app/intelligence.
//
// | command                    | arguments                                        | result |
// |----------------------------|--------------------------------------------------|--------------------------|
// | create_project             | title, description?, researchQuestion?           | Project | | list_projects
// | includeArchived? (true)                          | Project[]                | | load_project | projectId
// | Project                  | | update_project             | projectId, title?, description?, | Project | |
// |   researchQuestion?, matrixLayout?               |                          | | archive_project |
// projectId, archived? (true; false restores)      | Project                  | | delete_project | projectId
// (its papers stay in the Library)       | null                     | | set_project_papers         |
// projectId, add? [paperIds], remove? [paperIds]   | {added, removed,         | | | |   paperCount} | |
// list_project_papers        | projectId                                        | ProjectPaper[]           |
// | list_project_notes         | projectId                                        | ProjectNote[] | |
// add_project_note           | projectId, content, title?                       | ProjectNote              |
// | update_project_note        | noteId, content?, title?                         | ProjectNote | |
// delete_project_note        | noteId                                           | null                     |
// | list_matrix_columns        |                                                  | MatrixColumn[] | |
// save_matrix_layout         | projectId, layout (MatrixLayout)                 | MatrixLayout (as stored) |
// | load_literature_matrix     | projectId? | collectionId?, columns? [keys]      | LiteratureMatrix | |
// export_literature_matrix   | projectId? | collectionId?, columns?, paperIds?, | {path, rows, columns,    |
// |                            |   format (csv|xlsx|markdown), path, headers?     |   bytes} | |
// suggest_card_entities      | paperId                                          | {paperId, suggestions:   |
// |                            |                                                  |   Suggestion[]} | |
// accept_entity_suggestions  | paperId, suggestions [Suggestion]                | AcceptedEntities         |
// | list_paper_entities        | paperId                                          | PaperEntities | |
// remove_paper_entity        | paperId, kind, id                                | null                     |
// | merge_entities             | kind (theory|variable|method|context), keepId,   | {keepId, merged, | | |
// mergeIds [ids]                                 |   aliases}               | | update_entity              |
// kind, id, name?, description?                    | null                     | | list_theories | projectId?
// | Theory[]                 | | list_variables             | projectId? | Variable[]               | |
// list_relationships         | projectId?, variableId?                          | Relationship[]           |
// | load_theory_matrix         | projectId?                                       | TheoryMatrix |
//
// Records (keys in this order; "?" marks a value that may be null):
//   Project       {id, title, description?, researchQuestion?, archived, paperCount, noteCount,
//                  matrixLayout, createdAt, updatedAt}; list_projects orders active projects first, then by
//                  updatedAt, newest first.
//   ProjectPaper  {paperId, title, year?, addedAt}, oldest addition first.
//   ProjectNote   {id, projectId, title?, content, createdAt, updatedAt}, newest change first.
//   MatrixColumn  {key, kind ("metadata"|"card"), section? ("scope"|"concepts"|"method"|"outcomes")}: title,
//                 authors, year, venue, then the sixteen card fields in card order (labels: the catalogue's
//                 "card.field.<key>" for card fields).
//   MatrixLayout  {columns: [{key, width?}]}: column order and widths in pixels (40 to 2000). Unknown keys
//   and
//                 repeats are refused. A project never saved has {columns: []}: the screen shows its
//                 defaults.
//   LiteratureMatrix {columns: [keys], rows: [{paperId, title, cells: {<key>: Cell}}]}
//                 columns: the asked ones, else the project's saved layout, else title, authors, year,
//                 researchQuestions, theories, methodology, sample, keyFindings. Rows: the project's or the
//                 collection's papers, or the whole Library when neither is given (both: refused), ordered
//                 by title without regard to case.
//     Cell        {text, evidence?, evidenceIds}: text is the metadata value (authors joined by "; ") or
//                 the card field's text ("" when empty). evidence is null for metadata columns, else
//                 {total, verified, unverified, ai, own} over the field's items that are not rejected
//                 (ai: extraction_source 'ai'; own: every other source); evidenceIds lists those items,
//                 verified first. A cell's evidence list (page, snippet) is list_paper_evidence filtered by
//                 evidenceIds. A cell is edited with save_card_field {paperId, fieldKey, value}, the card's
//                 own command.
//   Export writes what load_literature_matrix would give, rows limited to and ordered as paperIds when
//     given, to the absolute path from the save dialog, which must end in .csv, .xlsx or .md. The file is
//     replaced through a temporary file and a rename. CSV: UTF-8 with a byte-order mark, RFC 4180 quoting,
//     CRLF rows. XLSX: sheet "Matrix" (bold header row, wrapped cells, first row and the title column
//     frozen) and sheet "Evidence" (paper, field, page, snippet, claim, status, source). Markdown: the
//     table, then one "## " section of evidence per paper. headers {<column key>: label, ...} names the
//     columns in the researcher's language (default: English), and may name the evidence sheet's columns
//     with the keys evidence.paper, evidence.field, evidence.page, evidence.snippet, evidence.claim,
//     evidence.status, evidence.source and the two sheets with sheet.matrix and sheet.evidence.
//   Suggestion    {key, kind ("theory"|"variable"|"method"|"context"|"finding"|"relationship"), fieldKey,
//                  line, evidenceId?, source ("ai"|"own"), inferred, existing, ...kind's own keys}:
//       theory       name, aliases [text], description?, usageType ("used"|"extended"|"tested"|
//                    "contradicted"), matchId?, matchName?
//       variable     name, aliases [text], role ("iv"|"dv"|"mediator"|"moderator"|"control"|"other"),
//                    definition?, scale?, matchId?, matchName?
//       method       name, category? ("design"|"analysis"), detail?, matchId?, matchName?
//       context      contextKind ("country"|"region"|"industry"|"population"|"setting"|"other"), name,
//                    detail?, matchId?, matchName?
//       finding      statement, outcome ("supported"|"non_significant"|"contradictory"|"qualitative"|
//                    "other")
//       relationship from {name, matchId?}, to {name, matchId?}, relationshipType ("direct"|"mediation"|
//                    "moderation"|"control"|"association"|"other"), direction ("positive"|"negative"|
//                    "mixed"|"none"|"unknown"), significance ("significant"|"non_significant"|"mixed"|
//                    "not_reported"), hypothesisCode?
//     matchId names the existing entity the name or one of its aliases matched (case, spaces, hyphens and a
//     plural -s ignored; Chinese names as written); existing is true when the paper already holds that
//     link. "X moderates the effect of Y on Z" is a moderation from X to Z (Y is suggested as an IV);
//     "M mediates X and Y" is two mediation relationships, X to M and M to Y.
//   accept_entity_suggestions takes suggestions as suggest_card_entities gave them, edited or not; to merge
//     one into an existing entity, set its matchId (from.matchId / to.matchId) to that entity's id. A
//     suggestion without matchId finds an entity by name or alias, else creates it. The evidenceId must be
//     an item of this paper. Everything is written in one transaction, or nothing.
//   AcceptedEntities {linked: {theory, variable, method, context, finding, relationship}, created: {theory,
//                  variable, method, context}}: how many links were written and entities made.
//   PaperEntities {theories: [{theoryId, name, usageType?, evidenceId?}], variables: [{id, variableId, name,
//                  role, definition?, scale?, evidenceId?}], methods: [{id, methodId, name, category?,
//                  detail?, evidenceId?}], contexts: [{id, contextId, contextKind, name, detail?,
//                  evidenceId?}], findings: [{id, statement, outcome, evidenceId?}], relationships:
//                  [Relationship]}
//   remove_paper_entity kind and id: theory (the theory's id), variable, method, context (the id of the
//     paper's link row in PaperEntities), finding, relationship (the row's id). The entity itself stays.
//   merge_entities moves every link of mergeIds to keepId (a paper holding both keeps one link) and deletes
//     them; for theories and variables their names and aliases become aliases of keepId.
//   update_entity renames (a theory's or variable's old name stays as an alias) and sets the description
//     (a variable's definition; a method's description). kind as in merge_entities.
//   Theory        {id, name, description?, aliases, paperCount, usage: {used, extended, tested,
//                  contradicted, other}, papers: [{paperId, title, year?, usageType?, evidenceId?}]}, most
//                  used first. With projectId only the project's papers count, and unused theories are left
//                  out.
//   Variable      {id, name, definition?, aliases, paperCount, roles: {iv, dv, mediator, moderator, control,
//                  other}, scales [text], contexts: [{id, contextKind, name, paperCount}], papers: [{paperId,
//                  title, year?, role, definition?, scale?, evidenceId?}], relationships: [Relationship]},
//                  most used first; projectId as for Theory.
//   Relationship  {id, paperId, paperTitle, fromId, fromName, toId, toName, relationshipType, direction,
//                  significance, hypothesisCode?, evidenceId?}
//   TheoryMatrix  {theories: [{id, name, description?, aliases, paperCount}], papers: [{paperId, title,
//                  year?}], cells: [{theoryId, paperId, usageType?, evidenceId?, pageNumber?, snippet?}]}:
//                  theories most used first; papers: the project's, or every paper using a theory.
//
// Failures: application errors carry a fixed English sentence; anything else is a bare failure with the
// prefix "Intelligence task failed: ".

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/intelligence/entities.h"
#include "app/intelligence/gaps_export.h"
#include "app/intelligence/gaps_store.h"
#include "app/intelligence/matrix.h"
#include "app/intelligence/matrix_export.h"
#include "app/intelligence/model.h"
#include "app/intelligence/model_export.h"
#include "app/intelligence/projects.h"
#include "app/intelligence/suggestions.h"
#include "commands/command_args.h"
#include "commands/register_commands.h"
#include "common/errors.h"

namespace quorvel::commands {
namespace {

using bridge::ArgType;
using bridge::CommandOutput;
using nlohmann::json;

constexpr const char* kFailurePrefix = "Intelligence task failed: ";

// An optional text argument: absent or null is nothing.
std::optional<std::string> maybeText(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::vector<std::string> idList(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return {};
  return found->get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> maybeIdList(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::nullopt;
  return found->get<std::vector<std::string>>();
}

intelligence::MatrixScope scopeOf(const json& args) {
  return {maybeText(args, "projectId"), maybeText(args, "collectionId")};
}

intelligence::ProjectFields projectFields(const json& args) {
  intelligence::ProjectFields fields;
  fields.title = maybeText(args, "title");
  fields.description = maybeText(args, "description");
  fields.researchQuestion = maybeText(args, "researchQuestion");
  if (args.contains("matrixLayout") && !args.at("matrixLayout").is_null())
    fields.matrixLayout = args.at("matrixLayout");
  return fields;
}

void addProjectCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"create_project",
             {required("title"), optional("description", ArgType::String),
              optional("researchQuestion", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::createProject(db, projectFields(args)));
             },
             kFailurePrefix});
  table.add({"list_projects",
             {optional("includeArchived", ArgType::Boolean)},
             [&db](const json& args) {
               const bool archived = !args.contains("includeArchived") ||
                                     args.at("includeArchived").is_null() ||
                                     args.at("includeArchived").get<bool>();
               return CommandOutput::json(intelligence::listProjects(db, archived));
             },
             kFailurePrefix});
  table.add({"load_project",
             {required("projectId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::loadProject(db, text(args, "projectId")));
             },
             kFailurePrefix});
  table.add(
      {"update_project",
       {required("projectId"), optional("title", ArgType::String), optional("description", ArgType::String),
        optional("researchQuestion", ArgType::String), optional("matrixLayout", ArgType::Object)},
       [&db](const json& args) {
         return CommandOutput::json(
             intelligence::updateProject(db, text(args, "projectId"), projectFields(args)));
       },
       kFailurePrefix});
  table.add(
      {"archive_project",
       {required("projectId"), optional("archived", ArgType::Boolean)},
       [&db](const json& args) {
         const bool archived =
             !args.contains("archived") || args.at("archived").is_null() || args.at("archived").get<bool>();
         return CommandOutput::json(intelligence::archiveProject(db, text(args, "projectId"), archived));
       },
       kFailurePrefix});
  table.add({"delete_project",
             {required("projectId")},
             [&db](const json& args) {
               intelligence::deleteProject(db, text(args, "projectId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"set_project_papers",
             {required("projectId"), optional("add", ArgType::StringArray),
              optional("remove", ArgType::StringArray)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::toJson(intelligence::setProjectPapers(
                   db, text(args, "projectId"), idList(args, "add"), idList(args, "remove"))));
             },
             kFailurePrefix});
  table.add({"list_project_papers",
             {required("projectId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listProjectPapers(db, text(args, "projectId")));
             },
             kFailurePrefix});
  table.add({"list_project_notes",
             {required("projectId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listProjectNotes(db, text(args, "projectId")));
             },
             kFailurePrefix});
  table.add({"add_project_note",
             {required("projectId"), required("content"), optional("title", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::addProjectNote(
                   db, text(args, "projectId"), text(args, "content"), maybeText(args, "title")));
             },
             kFailurePrefix});
  table.add({"update_project_note",
             {required("noteId"), optional("content", ArgType::String), optional("title", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::updateProjectNote(
                   db, text(args, "noteId"), maybeText(args, "content"), maybeText(args, "title")));
             },
             kFailurePrefix});
  table.add({"delete_project_note",
             {required("noteId")},
             [&db](const json& args) {
               intelligence::deleteProjectNote(db, text(args, "noteId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
}

void addMatrixCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"list_matrix_columns",
             {},
             [](const json&) { return CommandOutput::json(intelligence::matrixColumnsJson()); },
             kFailurePrefix});
  table.add({"save_matrix_layout",
             {required("projectId"), required("layout", ArgType::Object)},
             [&db](const json& args) {
               return CommandOutput::json(
                   intelligence::saveMatrixLayout(db, text(args, "projectId"), args.at("layout")));
             },
             kFailurePrefix});
  table.add({"load_literature_matrix",
             {optional("projectId", ArgType::String), optional("collectionId", ArgType::String),
              optional("columns", ArgType::StringArray)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::toJson(
                   intelligence::loadLiteratureMatrix(db, scopeOf(args), maybeIdList(args, "columns"))));
             },
             kFailurePrefix});
  table.add({"export_literature_matrix",
             {optional("projectId", ArgType::String), optional("collectionId", ArgType::String),
              optional("columns", ArgType::StringArray), optional("paperIds", ArgType::StringArray),
              required("format"), required("path"), optional("headers", ArgType::Object)},
             [&db](const json& args) {
               intelligence::MatrixExport request;
               request.scope = scopeOf(args);
               request.columns = maybeIdList(args, "columns");
               request.paperIds = maybeIdList(args, "paperIds");
               request.format = intelligence::matrixFormatNamed(text(args, "format"));
               request.path = text(args, "path");
               if (args.contains("headers") && args.at("headers").is_object())
                 request.labels = args.at("headers");
               return CommandOutput::json(
                   intelligence::toJson(intelligence::exportLiteratureMatrix(db, request)));
             },
             kFailurePrefix});
}

void addEntityCommands(bridge::CommandTable& table, db::Database& db) {
  table.add({"suggest_card_entities",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::suggestCardEntities(db, text(args, "paperId")));
             },
             kFailurePrefix});
  table.add({"accept_entity_suggestions",
             {required("paperId"), required("suggestions", ArgType::Array)},
             [&db](const json& args) {
               return CommandOutput::json(
                   intelligence::acceptEntitySuggestions(db, text(args, "paperId"), args.at("suggestions")));
             },
             kFailurePrefix});
  table.add({"list_paper_entities",
             {required("paperId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listPaperEntities(db, text(args, "paperId")));
             },
             kFailurePrefix});
  table.add({"remove_paper_entity",
             {required("paperId"), required("kind"), required("id")},
             [&db](const json& args) {
               intelligence::removePaperEntity(db, text(args, "paperId"), text(args, "kind"),
                                               text(args, "id"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"merge_entities",
             {required("kind"), required("keepId"), required("mergeIds", ArgType::StringArray)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::mergeEntities(
                   db, text(args, "kind"), text(args, "keepId"), idList(args, "mergeIds")));
             },
             kFailurePrefix});
  table.add({"update_entity",
             {required("kind"), required("id"), optional("name", ArgType::String),
              optional("description", ArgType::String)},
             [&db](const json& args) {
               intelligence::updateEntity(db, text(args, "kind"), text(args, "id"), maybeText(args, "name"),
                                          maybeText(args, "description"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"list_theories",
             {optional("projectId", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listTheories(db, maybeText(args, "projectId")));
             },
             kFailurePrefix});
  table.add({"list_variables",
             {optional("projectId", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listVariables(db, maybeText(args, "projectId")));
             },
             kFailurePrefix});
  table.add({"list_relationships",
             {optional("projectId", ArgType::String), optional("variableId", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listRelationships(db, maybeText(args, "projectId"),
                                                                          maybeText(args, "variableId")));
             },
             kFailurePrefix});
  table.add({"load_theory_matrix",
             {optional("projectId", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::loadTheoryMatrix(db, maybeText(args, "projectId")));
             },
             kFailurePrefix});
}

// Research models of a project or a paper, their versions and exports.
//
//   create_model           projectId? | paperId?, name, strategy? (conservative|balanced|exploratory)
//                          -> Model
//   list_models            projectId?, paperId? -> Model[]
//   delete_model           modelId -> null
//   save_model_version     modelId, nodes [Node], edges [Edge], viewport {x, y, zoom}, label? -> Version
//   load_model_version     modelId, version? (the latest) -> Version
//   list_model_versions    modelId -> VersionInfo[]
//   compare_model_versions modelId, from, to -> Comparison
//   layout_model           nodes [Node], edges [Edge] -> [{id, x, y}]
//   render_model_svg       modelId, version?, labels? -> {svg}
//   export_model           modelId, version?, format (svg|png|csv|markdown), path, png?, labels?
//                          -> {path, bytes}
//
//   Model       {id, projectId?, paperId?, name, scope (proposed|existing), strategy?, versionCount,
//                latestVersion, createdAt, updatedAt}, newest change first.
//   Version     {id, modelId, version, label?, viewport, createdAt, nodes, edges}
//   Node        {id, variableId?, label, role, x, y, researcherDefined, evidenceIds}; saved ids are new per
//                version, so a save is answered with the version as read back.
//   Edge        {id, from, to, relationshipType, direction?, hypothesis?, researcherDefined, basis
//                (evidence|gap|researcher), gapId?, evidenceIds, support {papers, significant, contradicting,
//                paperIds, paperTitles}}; support is counted from the model's papers when read.
//   VersionInfo {version, label?, createdAt, nodeCount, edgeCount}, newest first.
//   Comparison  {from, to, addedNodes [label], removedNodes [label], addedEdges [{from, to,
//                relationshipType}], removedEdges}: nodes matched by variable, else by label.
//   export_model writes SVG and the hypothesis table (CSV, Markdown) itself; for PNG the interface draws the
//   SVG of render_model_svg and hands the image as base64 in png. labels: ModelLabels keys
//   (app/intelligence/model_export.h) in the researcher's language.
void addModelCommands(bridge::CommandTable& table, db::Database& db) {
  const auto versionOf = [](const json& args) -> std::optional<std::int64_t> {
    if (!args.contains("version") || args.at("version").is_null()) return std::nullopt;
    return integer(args, "version");
  };
  const auto labelsOf = [](const json& args) {
    return args.contains("labels") && args.at("labels").is_object() ? args.at("labels") : json::object();
  };
  table.add({"create_model",
             {optional("projectId", ArgType::String), optional("paperId", ArgType::String), required("name"),
              optional("strategy", ArgType::String)},
             [&db](const json& args) {
               intelligence::NewModel request;
               request.projectId = maybeText(args, "projectId");
               request.paperId = maybeText(args, "paperId");
               request.name = text(args, "name");
               if (const auto strategy = maybeText(args, "strategy"))
                 request.strategy = intelligence::modelStrategyNamed(*strategy);
               return CommandOutput::json(intelligence::createModel(db, request));
             },
             kFailurePrefix});
  table.add({"list_models",
             {optional("projectId", ArgType::String), optional("paperId", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(
                   intelligence::listModels(db, maybeText(args, "projectId"), maybeText(args, "paperId")));
             },
             kFailurePrefix});
  table.add({"delete_model",
             {required("modelId")},
             [&db](const json& args) {
               intelligence::deleteModel(db, text(args, "modelId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"save_model_version",
             {required("modelId"), required("nodes", ArgType::Array), required("edges", ArgType::Array),
              required("viewport", ArgType::Object), optional("label", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::toJson(intelligence::saveModelVersion(
                   db, text(args, "modelId"), args.at("nodes"), args.at("edges"), args.at("viewport"),
                   maybeText(args, "label"))));
             },
             kFailurePrefix});
  table.add({"load_model_version",
             {required("modelId"), optional("version", ArgType::Integer)},
             [&db, versionOf](const json& args) {
               return CommandOutput::json(intelligence::toJson(
                   intelligence::loadModelVersion(db, text(args, "modelId"), versionOf(args))));
             },
             kFailurePrefix});
  table.add({"list_model_versions",
             {required("modelId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listModelVersions(db, text(args, "modelId")));
             },
             kFailurePrefix});
  table.add({"compare_model_versions",
             {required("modelId"), required("from", ArgType::Integer), required("to", ArgType::Integer)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::compareModelVersions(
                   db, text(args, "modelId"), integer(args, "from"), integer(args, "to")));
             },
             kFailurePrefix});
  table.add({"layout_model",
             {required("nodes", ArgType::Array), required("edges", ArgType::Array)},
             [](const json& args) {
               if (args.at("nodes").size() > intelligence::kMaxModelNodes ||
                   args.at("edges").size() > intelligence::kMaxModelEdges) {
                 throw AppError("A model holds at most 2,000 nodes and 10,000 edges.");
               }
               std::vector<intelligence::ModelNode> nodes;
               for (const json& item : args.at("nodes")) {
                 intelligence::ModelNode node;
                 node.id = optionalText(item, "id", "");
                 node.label = optionalText(item, "label", "");
                 node.role = optionalText(item, "role", "other");
                 nodes.push_back(std::move(node));
               }
               std::vector<intelligence::ModelEdge> edges;
               for (const json& item : args.at("edges")) {
                 intelligence::ModelEdge edge;
                 edge.from = optionalText(item, "from", "");
                 edge.to = optionalText(item, "to", "");
                 edge.relationshipType = optionalText(item, "relationshipType", "direct");
                 edges.push_back(std::move(edge));
               }
               intelligence::layoutModel(nodes, edges);
               json placed = json::array();
               for (const auto& node : nodes)
                 placed.push_back({{"id", node.id}, {"x", node.x}, {"y", node.y}});
               return CommandOutput::json(placed);
             },
             kFailurePrefix});
  table.add(
      {"render_model_svg",
       {required("modelId"), optional("version", ArgType::Integer), optional("labels", ArgType::Object)},
       [&db, versionOf, labelsOf](const json& args) {
         const auto version = intelligence::loadModelVersion(db, text(args, "modelId"), versionOf(args));
         return CommandOutput::json(
             json{{"svg", intelligence::modelSvg(version, intelligence::ModelLabels(labelsOf(args)))}});
       },
       kFailurePrefix});
  table.add({"export_model",
             {required("modelId"), optional("version", ArgType::Integer), required("format"),
              required("path"), optional("png", ArgType::String), optional("labels", ArgType::Object)},
             [&db, versionOf, labelsOf](const json& args) {
               intelligence::ModelExport request;
               request.modelId = text(args, "modelId");
               request.version = versionOf(args);
               request.format = intelligence::modelFormatNamed(text(args, "format"));
               request.path = text(args, "path");
               request.pngBase64 = optionalText(args, "png", "");
               request.labels = labelsOf(args);
               return CommandOutput::json(intelligence::toJson(intelligence::exportModel(db, request)));
             },
             kFailurePrefix});
}

// A project's research gaps: the finder's candidates and the researcher's own.
//
//   find_project_gaps   projectId, staleYears?                                   -> {proposed, refreshed,
//                                                                                    removed, kept, gaps: Gap[]}
//   list_gaps           projectId                                                -> Gap[]
//   create_gap          projectId, gapType, title, description?, boundary?,
//                       whyItMatters?, confidence?, status? (saved)              -> Gap
//   update_gap          gapId, gapType?, title?, description?, boundary?,
//                       whyItMatters?, confidence?                               -> Gap
//   set_gap_status      gapId, status (candidate|saved|accepted|rejected)       -> Gap
//   delete_gap          gapId                                                    -> null
//   add_gap_evidence    gapId, evidenceId, stance? (supporting)                  -> Gap
//   remove_gap_evidence gapId, evidenceId, stance? (every stance)                -> Gap
//   export_gaps         projectId, format (markdown|csv), path, gapIds?, texts?,
//                       labels?                                                  -> {path, gaps, bytes}
//
//   Gap          {id, projectId, gapType, status, origin (rule|own), rule?, params?, boundaryFacts?
//                 {papers, yearFrom?, yearTo?, contexts}, edited, title, description, boundary?,
//                 whyItMatters?, confidence?, verificationReminder?, paperIds, evidence: [GapEvidence],
//                 createdAt, updatedAt}, strongest first. A gap of origin "rule" not edited is shown from
//                 its rule and params in the researcher's language; title and the other texts are its
//                 English. Rules and their params: app/intelligence/gaps.cpp.
//   GapEvidence  {evidenceId, stance (supporting|contradicting|boundary), paperId, paperTitle, fieldKey,
//                 pageNumber?, snippet?, claim, verificationStatus}: supporting, contradicting, boundary.
//   A run replaces only candidates: a candidate proposed again is refreshed in place (same id), one no
//   longer proposed goes, and a gap saved, accepted or rejected is never proposed again. Editing a
//   candidate or attaching evidence to it saves it. export_gaps: texts {<gapId>: {title, description,
//   boundary, whyItMatters}} as the screen renders them; labels as in app/intelligence/gaps_export.h.
void addGapCommands(bridge::CommandTable& table, db::Database& db) {
  const auto fieldsOf = [](const json& args) {
    intelligence::GapFields fields;
    fields.gapType = maybeText(args, "gapType");
    fields.title = maybeText(args, "title");
    fields.description = maybeText(args, "description");
    fields.boundary = maybeText(args, "boundary");
    fields.whyItMatters = maybeText(args, "whyItMatters");
    fields.status = maybeText(args, "status");
    if (args.contains("confidence") && args.at("confidence").is_number())
      fields.confidence = args.at("confidence").get<double>();
    return fields;
  };
  table.add({"find_project_gaps",
             {required("projectId"), optional("staleYears", ArgType::Integer)},
             [&db](const json& args) {
               intelligence::GapRules rules = intelligence::currentGapRules();
               rules.staleYears = std::max<std::int64_t>(1, integerOr(args, "staleYears", rules.staleYears));
               const std::string projectId = text(args, "projectId");
               auto result = intelligence::toJson(intelligence::findProjectGaps(db, projectId, rules));
               result["gaps"] = intelligence::listGaps(db, projectId);
               return CommandOutput::json(result);
             },
             kFailurePrefix});
  table.add({"list_gaps",
             {required("projectId")},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::listGaps(db, text(args, "projectId")));
             },
             kFailurePrefix});
  const std::vector<bridge::ArgSpec> fieldSpecs = {
      optional("gapType", ArgType::String),      optional("title", ArgType::String),
      optional("description", ArgType::String),  optional("boundary", ArgType::String),
      optional("whyItMatters", ArgType::String), optional("confidence", ArgType::Number)};
  std::vector<bridge::ArgSpec> createSpecs = {required("projectId"), optional("status", ArgType::String)};
  createSpecs.insert(createSpecs.end(), fieldSpecs.begin(), fieldSpecs.end());
  table.add({"create_gap", createSpecs,
             [&db, fieldsOf](const json& args) {
               return CommandOutput::json(
                   intelligence::createGap(db, text(args, "projectId"), fieldsOf(args)));
             },
             kFailurePrefix});
  std::vector<bridge::ArgSpec> updateSpecs = {required("gapId")};
  updateSpecs.insert(updateSpecs.end(), fieldSpecs.begin(), fieldSpecs.end());
  table.add({"update_gap", updateSpecs,
             [&db, fieldsOf](const json& args) {
               intelligence::GapFields fields = fieldsOf(args);
               fields.status.reset();
               return CommandOutput::json(intelligence::updateGap(db, text(args, "gapId"), fields));
             },
             kFailurePrefix});
  table.add({"set_gap_status",
             {required("gapId"), required("status")},
             [&db](const json& args) {
               intelligence::GapFields fields;
               fields.status = text(args, "status");
               return CommandOutput::json(intelligence::updateGap(db, text(args, "gapId"), fields));
             },
             kFailurePrefix});
  table.add({"delete_gap",
             {required("gapId")},
             [&db](const json& args) {
               intelligence::deleteGap(db, text(args, "gapId"));
               return CommandOutput::json(nullptr);
             },
             kFailurePrefix});
  table.add({"add_gap_evidence",
             {required("gapId"), required("evidenceId"), optional("stance", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(
                   intelligence::addGapEvidence(db, text(args, "gapId"), text(args, "evidenceId"),
                                                optionalText(args, "stance", "supporting")));
             },
             kFailurePrefix});
  table.add({"remove_gap_evidence",
             {required("gapId"), required("evidenceId"), optional("stance", ArgType::String)},
             [&db](const json& args) {
               return CommandOutput::json(intelligence::removeGapEvidence(
                   db, text(args, "gapId"), text(args, "evidenceId"), maybeText(args, "stance")));
             },
             kFailurePrefix});
  table.add(
      {"export_gaps",
       {required("projectId"), required("format"), required("path"), optional("gapIds", ArgType::StringArray),
        optional("texts", ArgType::Object), optional("labels", ArgType::Object)},
       [&db](const json& args) {
         intelligence::GapExport request;
         request.projectId = text(args, "projectId");
         request.format = intelligence::gapFormatNamed(text(args, "format"));
         request.path = text(args, "path");
         request.gapIds = maybeIdList(args, "gapIds");
         if (args.contains("texts") && args.at("texts").is_object()) request.texts = args.at("texts");
         if (args.contains("labels") && args.at("labels").is_object()) request.labels = args.at("labels");
         return CommandOutput::json(intelligence::toJson(intelligence::exportGaps(db, request)));
       },
       kFailurePrefix});
}
}  // namespace

void registerIntelligenceCommands(bridge::CommandTable& table, AppContext& context) {
  addProjectCommands(table, context.database);
  addMatrixCommands(table, context.database);
  addEntityCommands(table, context.database);
  addGapCommands(table, context.database);
  addModelCommands(table, context.database);
}

}  // namespace quorvel::commands
