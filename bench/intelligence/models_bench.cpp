// Prints how long the model builder takes on a project of 500 papers with 5,000 relationships, and the peak
// memory each step adds: drafting by each strategy, creating a model (draft, layout and version 1 written),
// reading a version with its support, saving a second version, comparing the two, and the SVG and CSV
// exports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/intelligence/model.h"
#include "app/intelligence/model_export.h"
#include "bench/intelligence/bench_steps.h"
#include "db/database.h"

namespace {

using quorvel::db::Json;
using namespace quorvel::intelligence;
using quorvel::bench::skewed;
using quorvel::bench::step;

// Fills a new database with a reproducible random project, then runs the model builder over it as
// a chain of measured steps. Each step is a lambda whose returned string describes its result. The
// steps depend on one another through variables of main: creating the model yields the id, loading
// version 1 yields the data that is edited into version 2 and exported, and the comparison needs
// both versions stored. Their order therefore can't be changed freely.
constexpr int kPapers = 500;
constexpr int kRelationshipsPerPaper = 10;
constexpr int kVariables = 300;
constexpr int kAcceptedGaps = 40;

void buildProject(quorvel::db::Database& db) {
  // Repeated entries act as weights for a uniform draw: "direct" fills three of five places, so
  // about 60% of the relationships get it.
  const char* types[] = {"direct", "direct", "direct", "mediation", "moderation"};
  const char* directions[] = {"positive", "positive", "positive", "negative", "none"};
  const char* significances[] = {"significant", "significant", "significant", "non_significant",
                                 "not_reported"};
  const char* roles[] = {"iv", "iv", "dv", "mediator", "moderator", "control"};
  // The fixed seed makes the generator give the same sequence in every run, so results can be
  // compared. Adding, removing or moving a draw changes the rows that follow it.
  std::mt19937 random(7);
  db.runInTransaction([&](quorvel::db::Executor& tx) {
    tx.execute("INSERT INTO projects (id, title) VALUES ('bench', 'Bench project')");
    for (int v = 0; v < kVariables; ++v) {
      // Every seventh variable, starting with v0, has a Chinese name, 43 of the 300, so the steps
      // also handle text outside ASCII.
      tx.execute("INSERT INTO variables (id, canonical_name) VALUES ($1, $2)",
                 {"v" + std::to_string(v), (v % 7 == 0 ? "變項 " : "Variable ") + std::to_string(v)});
    }
    int serial = 0;
    for (int p = 0; p < kPapers; ++p) {
      const std::string paper = "p" + std::to_string(p);
      tx.execute("INSERT INTO papers (id, title, year) VALUES ($1, $2, 2020)",
                 {paper, "Paper " + std::to_string(p)});
      tx.execute("INSERT INTO project_papers (project_id, paper_id) VALUES ('bench', $1)", {paper});
      for (int r = 0; r < kRelationshipsPerPaper; ++r) {
        const int from = skewed(random, kVariables);
        int to = skewed(random, kVariables);
        // Keeps a variable from being related to itself by moving on to the next one; the modulo
        // wraps the last, so 299 becomes 0 and the id still exists.
        if (to == from) to = (to + 1) % kVariables;
        // The three draws sit in a braced list, which C++ evaluates from left to right, so the
        // sequence of random numbers doesn't depend on the compiler.
        tx.execute(
            "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
            "direction, significance) VALUES ($1, $2, $3, $4, $5, $6, $7)",
            {"r" + std::to_string(++serial), paper, "v" + std::to_string(from), "v" + std::to_string(to),
             types[random() % 5], directions[random() % 5], significances[random() % 5]});
        // A paper can draw the same source variable more than once. OR IGNORE skips a row that
        // would break a uniqueness constraint instead of ending the transaction with an error.
        tx.execute(
            "INSERT OR IGNORE INTO paper_variables (id, paper_id, variable_id, role) VALUES ($1, $2, $3, $4)",
            {"pv" + std::to_string(++serial), paper, "v" + std::to_string(from), roles[random() % 6]});
      }
    }
    for (int g = 0; g < kAcceptedGaps; ++g) {
      const std::string from = "v" + std::to_string(random() % kVariables);
      const std::string to = "v" + std::to_string(random() % kVariables);
      // The JSON names the two variables by id under params, for example from v12 to v80, next to
      // the rule "relationship.sparse".
      tx.execute(
          "INSERT INTO gaps (id, project_id, title, gap_type, description, status, related_entities_json) "
          "VALUES ($1, 'bench', 'Gap', 'relationship', 'Not studied', 'accepted', $2)",
          {"g" + std::to_string(g),
           Json{{"rule", "relationship.sparse"}, {"params", {{"from", {{"id", from}}}, {"to", {{"id", to}}}}}}
               .dump()});
    }
  });
}

std::string sizeOf(const ModelDraft& draft) {
  return std::to_string(draft.nodes.size()) + " nodes, " + std::to_string(draft.edges.size()) + " edges";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "models-bench";
  std::filesystem::create_directories(folder);
  // The project and variable ids are fixed, so the file of an earlier run has to go before the
  // rows are inserted again.
  std::filesystem::remove(folder / "models.db");
  auto db = quorvel::db::Database::open(folder / "models.db");
  buildProject(*db);
  std::printf("model builder: %d papers, %d relationships, %d variables, %d accepted gaps\n", kPapers,
              kPapers * kRelationshipsPerPaper, kVariables, kAcceptedGaps);
  std::printf("%-34s %12s %12s   %s\n", "step", "time", "peak added", "result");

  for (const ModelStrategy strategy :
       {ModelStrategy::Conservative, ModelStrategy::Balanced, ModelStrategy::Exploratory}) {
    const std::string name = std::string("draft ") + modelStrategyName(strategy);
    step(name.c_str(), [&] { return sizeOf(draftProjectModel(*db, "bench", strategy)); });
  }
  // Declared outside the step because the load, save and compare steps need the id that creation
  // returns.
  std::string modelId;
  step("create model (balanced)", [&] {
    const auto model =
        createModel(*db, {std::string("bench"), std::nullopt, "Bench model", ModelStrategy::Balanced});
    modelId = model.at("id").get<std::string>();
    return std::string("version 1 written");
  });
  // Kept for the rest of main: version 2 is derived from it, and both exports draw it.
  ModelVersion first;
  step("load version 1 with support", [&] {
    first = loadModelVersion(*db, modelId, 1);
    return std::to_string(first.edges.size()) + " edges counted";
  });
  // Converted outside any step, so its time counts neither as loading nor as saving.
  const auto asJson = toJson(first);
  step("save version 2", [&] {
    // Going through text gives an editable `Json` copy and leaves `asJson` unchanged; this copying
    // is part of the measured save.
    Json nodes = Json::parse(asJson.at("nodes").dump());
    nodes.erase(nodes.begin());  // drops a node and its edges
    Json edges = Json::array();
    // Still the id of the node just erased, because it is read from the untouched `asJson` and not
    // from `nodes`.
    const std::string gone = asJson.at("nodes").at(0).at("id");
    for (const auto& edge : asJson.at("edges")) {
      // An edge stays only if neither end is the dropped node: with A gone, A to B and C to A are
      // left out and B to C is kept.
      if (edge.at("from") != gone && edge.at("to") != gone) edges.push_back(Json::parse(edge.dump()));
    }
    const ModelVersion second =
        saveModelVersion(*db, modelId, nodes, edges, {{"x", 0}, {"y", 0}, {"zoom", 1}}, "b");
    return std::to_string(second.nodes.size()) + " nodes stored";
  });
  step("compare versions 1 and 2", [&] {
    const auto diff = compareModelVersions(*db, modelId, 1, 2);
    return std::to_string(diff.at("removedNodes").size()) + " node, " +
           std::to_string(diff.at("removedEdges").size()) + " edges removed";
  });
  // Integer division rounds the size down to whole KiB: 2,047 bytes print as 1.
  step("SVG of version 1",
       [&] { return std::to_string(modelSvg(first, ModelLabels()).size() / 1024) + " KiB"; });
  step("hypothesis CSV of version 1",
       [&] { return std::to_string(modelHypothesesCsv(first, ModelLabels()).size() / 1024) + " KiB"; });
  return 0;
}
