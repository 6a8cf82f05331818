// Research models: what each strategy takes from a project's relationships, versions saved and read back,
// the layered layout, and the SVG and hypothesis-table exports (SVG read back with libxml2).
#include "app/intelligence/model.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app/intelligence/model_export.h"
#include "common/errors.h"
#include "intelligence_fixture.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;

// The base is taken by value, so a shared node or edge can be passed in and stays unchanged for
// the next case. Keys in the patch overwrite those of the base, and a null is stored as null
// rather than removing the key: with(other, {{"x", nullptr}}) still has an "x", but no number in
// it.
json with(json base, const json& patch) {
  base.update(patch);
  return base;
}

// Plants rows straight through SQL, so a test controls exactly what the draft code finds in the
// tables. The ids of variables are short letters, which lets the tests write an edge as "A>B".
class ModelTest : public testing::IntelligenceTest {
 protected:
  void addProject(const std::string& id, const std::vector<std::string>& papers) {
    database->execute("INSERT INTO projects (id, title) VALUES ($1, $2)", {id, "Project " + id});
    for (const std::string& paper : papers) {
      database->execute("INSERT INTO project_papers (project_id, paper_id) VALUES ($1, $2)", {id, paper});
    }
  }
  void addVariable(const std::string& id, const std::string& name) {
    database->execute("INSERT INTO variables (id, canonical_name) VALUES ($1, $2)", {id, name});
  }
  // The row id is the three values run together, for example "p1Aiv", so one paper can give a
  // variable several roles but the same call made twice repeats an id.
  void addRole(const std::string& paper, const std::string& variable, const std::string& role) {
    database->execute("INSERT INTO paper_variables (id, paper_id, variable_id, role) VALUES ($1, $2, $3, $4)",
                      {paper + variable + role, paper, variable, role});
  }
  // Direction and significance are part of the row id, so one paper can report the same pair twice
  // with different results. No hypothesis code is set here; a test that needs one writes its own
  // INSERT.
  void relate(const std::string& paper, const std::string& from, const std::string& to,
              const std::string& direction, const std::string& significance,
              const std::string& type = "direct") {
    database->execute(
        "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
        "direction, significance) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        {paper + from + to + type + direction + significance, paper, from, to, type, direction,
         significance});
  }
  // The gap_type is the same for all gaps planted here. What tells them apart is their status and
  // the rule and params inside the related JSON, which is stored as text.
  void addGap(const std::string& id, const std::string& project, const std::string& status,
              const json& related) {
    database->execute(
        "INSERT INTO gaps (id, project_id, title, gap_type, description, status, related_entities_json) "
        "VALUES ($1, $2, $3, 'relationship', 'Not studied', $4, $5)",
        {id, project, "Gap " + id, status, related.dump()});
  }

  // Project "r" over four papers; a fifth paper outside it. Variables A..F and M.
  void plantProject() {
    // p5 gets a paper row like the others but is not listed in the project below. Its E to A
    // relationship must therefore never show up in a draft of "r".
    for (const char* paper : {"p1", "p2", "p3", "p4", "p5"}) addPaper(paper, std::string("Paper ") + paper);
    addProject("r", {"p1", "p2", "p3", "p4"});
    putCard("p1", json::object());
    for (const char* v : {"A", "B", "C", "D", "E", "F", "M"}) addVariable(v, std::string("Var ") + v);
    relate("p1", "A", "B", "positive", "significant");  // two papers, never contradicted
    relate("p2", "A", "B", "positive", "significant");
    relate("p1", "A", "C", "positive", "significant");  // one paper only
    // The report from p3 agrees in direction but is not significant, and that is enough to count
    // as a contradiction: 3 papers, 2 significant, 1 contradicting.
    relate("p1", "C", "D", "positive", "significant");  // two significant, one not
    relate("p2", "C", "D", "positive", "significant");
    relate("p3", "C", "D", "positive", "non_significant");
    // Here the contradiction comes from the sign instead. All three reports are significant, so
    // the counts are 3 papers, 3 significant, 1 contradicting, and positive wins by two to one.
    relate("p1", "D", "E", "positive", "significant");  // two positive, one negative
    relate("p2", "D", "E", "positive", "significant");
    relate("p3", "D", "E", "negative", "significant");
    relate("p1", "B", "E", "positive", "non_significant");  // never significant
    relate("p2", "B", "E", "positive", "non_significant");
    // No strategy is expected to take this pair, not even Exploratory, so F must not appear as a
    // node either.
    relate("p4", "A", "F", "unknown", "not_reported");  // not tested
    relate("p5", "E", "A", "positive", "significant");  // outside the project
    // B and D are left without a role on purpose, so that a draft has to work theirs out from
    // their place in the model.
    addRole("p1", "A", "iv");
    addRole("p2", "A", "iv");
    addRole("p1", "C", "mediator");
    addRole("p1", "E", "dv");
    // As the gap finder records them: the rule and its parameters.
    const auto pair = [](const char* rule, const char* from, const char* to) {
      return json{{"rule", rule},
                  {"params", {{"from", {{"id", from}, {"name", from}}}, {"to", {{"id", to}}}}}};
    };
    // M has no relationship in any paper, so this gap is its sole way into a model. Exploratory is
    // expected to turn it into M>E; the other two strategies leave it out.
    addGap("g1", "r", "accepted", pair("relationship.sparse", "M", "E"));
    // Same rule as g1 but rejected. Without a check on the status, Exploratory would gain an edge
    // B>C that the test does not expect.
    addGap("g2", "r", "rejected", pair("relationship.sparse", "B", "C"));
    // This rule names one variable and no pair, so there is nothing to draw an edge between,
    // although the gap is accepted.
    addGap("g3", "r", "accepted",
           {{"rule", "variable.onlyIndependent"}, {"params", {{"variable", {{"id", "F"}}}}}});
    // The params run from A to B, but the expected edge is B>A, so the draft has to turn the pair
    // round for this rule. The edge A>B from the papers stays beside it.
    addGap("g4", "r", "accepted", pair("relationship.oneDirection", "A", "B"));   // suggests B -> A
    addGap("g5", "r", "accepted", pair("contradiction.significance", "C", "D"));  // already in the model
    // An accepted gap with neither rule nor params has to be passed over without an error.
    addGap("g6", "r", "accepted", json::object());                                // written by the researcher
    // g1 alone gets evidence, so the strategy test can tell an edge that carries its gap's
    // evidence ids (M>E) from one whose list must be empty (B>A).
    database->execute("INSERT INTO gap_evidence (gap_id, evidence_id) VALUES ('g1', $1)",
                      {putEvidence("ev-g1", "p1", "futureResearch", "M may drive E")});
  }

  // The pointers refer into draft.nodes, so the draft must outlive the map and its node list must
  // not change meanwhile. Pass a named draft, not a temporary.
  static std::map<std::string, const ModelNode*> nodesById(const ModelDraft& draft) {
    std::map<std::string, const ModelNode*> byId;
    for (const ModelNode& node : draft.nodes) byId[node.id] = &node;
    return byId;
  }
};

TEST_F(ModelTest, EachStrategyTakesTheRelationshipsItsRuleAllows) {
  plantProject();
  struct Case {
    ModelStrategy strategy;
    std::set<std::string> edges;         // "from>to", by variable id
    std::set<std::string> contradicted;  // of those, the ones marked
    std::set<std::string> hypotheses;    // of those, suggested by an accepted gap
  };
  // Conservative keeps A>B alone: A>C rests on one paper, while C>D and D>E are contradicted.
  // Balanced admits those three and marks the last two. Exploratory adds the edges suggested by
  // accepted gaps. B>E, never found significant, is refused by all three.
  const Case cases[] = {
      {ModelStrategy::Conservative, {"A>B"}, {}, {}},
      {ModelStrategy::Balanced, {"A>B", "A>C", "C>D", "D>E"}, {"C>D", "D>E"}, {}},
      {ModelStrategy::Exploratory,
       {"A>B", "A>C", "C>D", "D>E", "M>E", "B>A"},
       {"C>D", "D>E"},
       {"M>E", "B>A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(modelStrategyName(c.strategy));
    const ModelDraft draft = draftProjectModel(*database, "r", c.strategy);
    const auto byId = nodesById(draft);
    std::set<std::string> edges, contradicted, hypotheses;
    for (const ModelEdge& edge : draft.edges) {
      // Edges refer to nodes by node id, so both ends are translated to variable ids before
      // comparing. The at() call throws if an edge names a node that the draft does not hold,
      // which fails the test.
      const std::string key = *byId.at(edge.from)->variableId + ">" + *byId.at(edge.to)->variableId;
      edges.insert(key);
      if (edge.support.contradicting > 0) contradicted.insert(key);
      if (edge.basis == "gap") {
        hypotheses.insert(key);
        // The expected gap edges are M>E and B>A, so a key other than M>E is taken to come from
        // g4. An unexpected key still fails on the comparison of the hypotheses set below.
        EXPECT_EQ(edge.gapId, key == "M>E" ? "g1" : "g4");
        EXPECT_EQ(edge.evidenceIds,
                  key == "M>E" ? std::vector<std::string>{"ev-g1"} : std::vector<std::string>{});
      }
      // The planted relationships carry no hypothesis code, so these labels are made by the draft.
      // The has_value check comes first because starts_with needs a string to look at.
      EXPECT_TRUE(edge.hypothesis.has_value() && edge.hypothesis->starts_with("H"));
    }
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(contradicted, c.contradicted);
    EXPECT_EQ(hypotheses, c.hypotheses);
    // Every node is an end of an edge; none is left over from a relationship the strategy refused.
    std::set<std::string> ends;
    for (const ModelEdge& edge : draft.edges) ends.insert({edge.from, edge.to});
    // Comparing sizes is enough because the lookups above already showed that each end is a known
    // node. For Balanced, the four edges touch A, B, C, D and E, so five nodes are expected;
    // Exploratory adds M and makes six.
    EXPECT_EQ(ends.size(), draft.nodes.size());
  }
}

TEST_F(ModelTest, SupportCountsPapersAndTheDirectionMostFound) {
  plantProject();
  const ModelDraft draft = draftProjectModel(*database, "r", ModelStrategy::Balanced);
  const auto byId = nodesById(draft);
  std::map<std::string, const ModelEdge*> byPair;
  for (const ModelEdge& edge : draft.edges) {
    // Keeps pointers into draft.edges, so the draft must stay unchanged while byPair is in use.
    byPair[*byId.at(edge.from)->variableId + ">" + *byId.at(edge.to)->variableId] = &edge;
  }
  struct Case {
    std::string pair;
    std::int64_t papers, significant, contradicting;
    std::string direction;
  };
  // The significant count ignores the sign: D>E has 3 although one of its papers found the
  // opposite direction. The contradicting count covers both kinds of disagreement, a
  // non-significant result in C>D and a negative one in D>E.
  for (const Case& c : {Case{"A>B", 2, 2, 0, "positive"}, Case{"C>D", 3, 2, 1, "positive"},
                        Case{"D>E", 3, 3, 1, "positive"}, Case{"A>C", 1, 1, 0, "positive"}}) {
    SCOPED_TRACE(c.pair);
    const ModelEdge& edge = *byPair.at(c.pair);
    EXPECT_EQ(edge.support.papers, c.papers);
    EXPECT_EQ(edge.support.significant, c.significant);
    EXPECT_EQ(edge.support.contradicting, c.contradicting);
    EXPECT_EQ(edge.direction, c.direction);
  }
  // Roles come from the papers where they name one, else from where the node stands.
  std::map<std::string, std::string> roles;
  for (const ModelNode& node : draft.nodes) roles[*node.variableId] = node.role;
  // A, C and E keep the roles their papers give. B has an edge coming in and none going out, so it
  // becomes a dv; D has C>D in and D>E out, so it becomes a mediator. B>E would have given B an
  // outgoing edge, but Balanced leaves it out.
  EXPECT_EQ(roles, (std::map<std::string, std::string>{
                       {"A", "iv"}, {"B", "dv"}, {"C", "mediator"}, {"D", "mediator"}, {"E", "dv"}}));
}

TEST_F(ModelTest, AnEmptyProjectGivesAnEmptyModelAndUnknownScopesAreRefused) {
  addProject("empty", {});
  // Exploratory takes the most of the three strategies, so an empty result here comes from the
  // lack of papers and not from a strict rule.
  const ModelDraft draft = draftProjectModel(*database, "empty", ModelStrategy::Exploratory);
  EXPECT_TRUE(draft.nodes.empty());
  EXPECT_TRUE(draft.edges.empty());
  EXPECT_THROW(draftProjectModel(*database, "nope", ModelStrategy::Balanced), AppError);
  // The first two fields are the project and the paper. A model needs one of them, so leaving out
  // both is refused; the next line has a project but a title of nothing but spaces.
  EXPECT_THROW(createModel(*database, {std::nullopt, std::nullopt, "M", std::nullopt}), AppError);
  EXPECT_THROW(createModel(*database, {std::string("empty"), std::nullopt, "  ", std::nullopt}), AppError);
  EXPECT_THROW(modelStrategyNamed("bold"), AppError);
}

TEST_F(ModelTest, APapersModelJoinsItsRelationshipsAndItsCardsExistingModel) {
  addPaper("p1", "Trust paper");
  addVariable("T", "Trust");
  addVariable("U", "Usage");
  addVariable("S", "Satisfaction");
  // The card below says "User satisfaction" while the variable is stored as "Satisfaction". This
  // alias is what joins the two; without it the draft could not know that they are one variable.
  database->execute(
      "INSERT INTO variable_aliases (id, variable_id, alias) VALUES ('a1', 'S', 'User satisfaction')");
  addRole("p1", "T", "iv");
  addRole("p1", "U", "dv");
  addRole("p1", "S", "mediator");
  // Written out rather than through relate(), because this row needs a hypothesis code and
  // relate() sets none.
  database->execute(
      "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
      "direction, "
      "significance, hypothesis_code) VALUES ('r1', 'p1', 'T', 'U', 'direct', 'positive', 'significant', "
      "'H1')");
  // Each line of the card tests a different join: the first repeats the stored T to U
  // relationship, the second reaches S through its alias, and the third names Habit, which has no
  // variable row at all.
  putCard("p1", {{"existingModel",
                  "Trust positively affects usage\nUser satisfaction positively affects usage\n"
                  "Habit positively affects usage"}});
  const ModelDraft draft = draftPaperModel(*database, "p1");
  std::map<std::string, std::string> labels;  // label -> role
  for (const ModelNode& node : draft.nodes) labels[node.label] = node.role;
  EXPECT_TRUE(labels.contains("Trust"));
  EXPECT_TRUE(labels.contains("Usage"));
  // The one edge planted for this variable goes out to Usage, so the mediator role comes from the
  // role row and not from its place in the model.
  EXPECT_EQ(labels.at("Satisfaction"), "mediator");  // found by its alias, keeps its stored name
  EXPECT_TRUE(labels.contains("Habit"));             // named by the card only
  std::set<std::string> pairs;
  std::map<std::string, std::string> labelOf;
  for (const ModelNode& node : draft.nodes) labelOf[node.id] = node.label;
  for (const ModelEdge& edge : draft.edges) pairs.insert(labelOf[edge.from] + ">" + labelOf[edge.to]);
  EXPECT_TRUE(pairs.contains("Trust>Usage"));
  EXPECT_TRUE(pairs.contains("Satisfaction>Usage"));
  EXPECT_TRUE(pairs.contains("Habit>Usage"));
  // The card's "Trust affects usage" is the stored relationship, not a second edge.
  EXPECT_EQ(std::count_if(draft.edges.begin(), draft.edges.end(),
                          [&](const ModelEdge& e) { return labelOf[e.from] == "Trust"; }),
            1);
  // The stored relationship comes first and keeps the code H1 from its row instead of getting a
  // newly made label.
  EXPECT_EQ(draft.edges.front().hypothesis, "H1");
  // A strategy chooses among a project's relationships, so giving one together with a paper is
  // refused. The same request without a strategy succeeds below, with scope "existing" and a null
  // strategy.
  EXPECT_THROW(createModel(*database, {std::nullopt, std::string("p1"), "M", ModelStrategy::Balanced}),
               AppError);
  const json model = createModel(*database, {std::nullopt, std::string("p1"), "Existing", std::nullopt});
  EXPECT_EQ(model.at("scope"), "existing");
  EXPECT_TRUE(model.at("strategy").is_null());
}

// The JSON form of a loaded version has the shape that saveModelVersion accepts, so a test can
// load, edit and save again, which is the round trip used below.
json nodesJson(const ModelVersion& version) {
  return toJson(version).at("nodes");
}

TEST_F(ModelTest, AVersionSavedIsReadBackAsItWasAndComparedWithTheOneBefore) {
  plantProject();
  const json model =
      createModel(*database, {std::string("r"), std::nullopt, "Trust model", ModelStrategy::Balanced});
  const std::string modelId = model.at("id");
  EXPECT_EQ(model.at("latestVersion"), 1);
  // Leaving out the version number loads the latest one, which is version 1 at this point.
  const ModelVersion first = loadModelVersion(*database, modelId, std::nullopt);
  ASSERT_EQ(first.edges.size(), 4u);
  EXPECT_GT(first.edges[0].support.papers, 0);

  json nodes = nodesJson(first);
  json edges = toJson(first).at("edges");
  // Both numbers are exact in binary, so they can be compared for equality after the trip through
  // the database. The negative y also shows that a position left of or above the origin is
  // accepted.
  nodes[0]["x"] = 999.5;
  nodes[0]["y"] = -12.25;
  nodes.push_back({{"id", "new"},
                   {"label", "信任 <&> \"quoted\""},
                   {"role", "moderator"},
                   {"x", 10},
                   {"y", 20},
                   {"researcherDefined", true}});
  // The ends are copied before the erase below removes the edge. They are node ids, and are turned
  // into labels later because the comparison of versions names ends by label.
  const std::string removedFrom = edges[0].at("from");
  const std::string removedTo = edges[0].at("to");
  edges.erase(edges.begin());
  // Neither basis nor support is given. When read back, the edge must have the basis "researcher"
  // and a support of 0 papers, filled in by the save or the load.
  edges.push_back({{"id", "e-new"},
                   {"from", "new"},
                   {"to", nodes[1].at("id")},
                   {"relationshipType", "moderation"},
                   {"direction", "negative"},
                   {"hypothesis", "H9"},
                   {"researcherDefined", true}});
  const ModelVersion second = saveModelVersion(
      *database, modelId, nodes, edges, {{"x", 12.5}, {"y", -3}, {"zoom", 0.8}}, std::string("  Moved  "));
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.label, "Moved");
  EXPECT_EQ(second.viewport, (json{{"x", 12.5}, {"y", -3}, {"zoom", 0.8}}));

  // Reads from the database again instead of trusting the object that the save returned, so the
  // checks below cover what was really stored.
  const ModelVersion read = loadModelVersion(*database, modelId, 2);
  ASSERT_EQ(read.nodes.size(), first.nodes.size() + 1);
  EXPECT_EQ(read.nodes[0].x, 999.5);
  EXPECT_EQ(read.nodes[0].y, -12.25);
  EXPECT_EQ(read.nodes[0].variableId, first.nodes[0].variableId);
  EXPECT_EQ(read.nodes[0].role, first.nodes[0].role);
  const ModelNode& added = read.nodes.back();
  EXPECT_EQ(added.label, "信任 <&> \"quoted\"");
  EXPECT_TRUE(added.researcherDefined);
  EXPECT_FALSE(added.variableId.has_value());
  // One edge was erased and one added, so the count is 4 again. The order is kept too, which is
  // why back() gives the newly drawn edge.
  ASSERT_EQ(read.edges.size(), 4u);
  const ModelEdge& drawn = read.edges.back();
  // Compares with the id of the node as read back, so it checks that edge and node still belong
  // together.
  EXPECT_EQ(drawn.from, added.id);
  EXPECT_EQ(drawn.basis, "researcher");
  EXPECT_EQ(drawn.hypothesis, "H9");
  EXPECT_EQ(drawn.direction, "negative");
  EXPECT_EQ(drawn.support.papers, 0);
  // The first version is untouched.
  EXPECT_EQ(toJson(loadModelVersion(*database, modelId, 1)).at("edges").size(), 4u);

  const json versions = listModelVersions(*database, modelId);
  ASSERT_EQ(versions.size(), 2u);
  // The list runs from newest to oldest, so index 0 is version 2.
  EXPECT_EQ(versions[0].at("version"), 2);
  EXPECT_EQ(versions[0].at("nodeCount"), static_cast<std::int64_t>(read.nodes.size()));

  const json diff = compareModelVersions(*database, modelId, 1, 2);
  // The node moved to 999.5, -12.25 is not reported: a change of position alone counts as neither
  // an addition nor a removal.
  EXPECT_EQ(diff.at("addedNodes"), json::array({"信任 <&> \"quoted\""}));
  EXPECT_EQ(diff.at("removedNodes"), json::array());
  ASSERT_EQ(diff.at("addedEdges").size(), 1u);
  EXPECT_EQ(diff.at("addedEdges")[0].at("relationshipType"), "moderation");
  ASSERT_EQ(diff.at("removedEdges").size(), 1u);
  std::map<std::string, std::string> labelOf;
  for (const ModelNode& node : first.nodes) labelOf[node.id] = node.label;
  EXPECT_EQ(diff.at("removedEdges")[0].at("from"), labelOf[removedFrom]);
  EXPECT_EQ(diff.at("removedEdges")[0].at("to"), labelOf[removedTo]);
  EXPECT_EQ(compareModelVersions(*database, modelId, 2, 2).at("addedEdges"), json::array());

  EXPECT_EQ(listModels(*database, std::string("r"), std::nullopt).at(0).at("versionCount"), 2);
  deleteModel(*database, modelId);
  // This test creates a single model, so a count of 0 over the whole table means that the nodes of
  // both its versions went with it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM model_nodes"), 0);
  EXPECT_THROW(loadModelVersion(*database, modelId, std::nullopt), AppError);
}

TEST_F(ModelTest, ASaveThatDoesNotHoldTogetherIsRefusedAndWritesNothing) {
  addProject("r", {});
  addVariable("A", "A");
  const std::string modelId =
      createModel(*database, {std::string("r"), std::nullopt, "M", std::nullopt}).at("id");
  // A valid node and a valid edge to start from. Variable "A" was planted above, so the reference
  // holds. The second node has neither role nor variable, which is allowed: the export test below
  // saves one with the same four fields.
  const json good = {{"id", "a"}, {"label", "A"}, {"role", "iv"}, {"x", 0}, {"y", 0}, {"variableId", "A"}};
  const json other = {{"id", "b"}, {"label", "B"}, {"x", 0}, {"y", 0}};
  const json edge = {{"id", "e"}, {"from", "a"}, {"to", "b"}, {"relationshipType", "direct"}};
  struct Case {
    const char* what;
    json nodes, edges, viewport;
  };
  // Each case departs from the valid pieces in one point, so a refusal can be put down to that
  // point. For the edge to "b", for instance, the node "b" is simply left out of the list.
  const Case cases[] = {
      {"edge to a missing node", json::array({good}), json::array({edge}), json::object()},
      {"edge to itself", json::array({good, other}), json::array({with(edge, {{"to", "a"}})}),
       json::object()},
      {"two nodes with one id", json::array({good, with(other, {{"id", "a"}})}), json::array(),
       json::object()},
      {"unknown role", json::array({with(good, {{"role", "boss"}})}), json::array(), json::object()},
      {"no position", json::array({with(other, {{"x", nullptr}})}), json::array(), json::object()},
      {"empty label", json::array({with(other, {{"label", "  "}})}), json::array(), json::object()},
      {"variable gone", json::array({with(good, {{"variableId", "Z"}})}), json::array(), json::object()},
      {"unknown type", json::array({good, other}),
       json::array({with(edge, {{"relationshipType", "causes"}})}), json::object()},
      {"unknown direction", json::array({good, other}), json::array({with(edge, {{"direction", "up"}})}),
       json::object()},
      {"viewport text", json::array({good}), json::array(), {{"zoom", "big"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(saveModelVersion(*database, modelId, c.nodes, c.edges, c.viewport, std::nullopt), AppError);
  }
  // The one version left is the one that createModel wrote. A refused save that had already stored
  // its version row would raise this count.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM model_versions"), 1);
  EXPECT_THROW(
      saveModelVersion(*database, "nope", json::array(), json::array(), json::object(), std::nullopt),
      AppError);
}

// A box given by its top left corner and its size, in the coordinates of the layout, where a
// smaller y is higher up.
struct Rect {
  double x, y, w, h;
};

// Two boxes overlap when their ranges cross on both axes. The comparisons are strict, so boxes
// that merely touch pass: with x 0 and width 10 beside x 10, the test 10 < 10 is false.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(ModelLayout, ColumnsRunFromCausesToOutcomesAndNoBoxesOverlap) {
  std::vector<ModelNode> nodes;
  std::vector<ModelEdge> edges;
  const auto node = [&](const std::string& id, const std::string& role, const std::string& label) {
    ModelNode n;
    n.id = id;
    n.role = role;
    n.label = label;
    nodes.push_back(n);
  };
  const auto edge = [&](const std::string& from, const std::string& to, const std::string& type = "direct") {
    ModelEdge e;
    e.id = from + to;
    e.from = from;
    e.to = to;
    e.relationshipType = type;
    edges.push_back(e);
  };
  for (int i = 0; i < 12; ++i)
    node("iv" + std::to_string(i), "iv", "Independent variable with a long name " + std::to_string(i));
  node("m1", "mediator", "感知有用性與信任之間的中介變項");
  node("m2", "mediator", "Attitude");
  // This node has no edge at all, so nothing in the graph says where it belongs; it must still get
  // a place that covers no other box.
  node("m3", "mediator", "Loose mediator");
  node("dv", "dv", "Intention to use");
  node("dv2", "dv", "Actual use");
  node("c", "control", "Age");
  for (int i = 0; i < 6; ++i) node("mod" + std::to_string(i), "moderator", "Moderator " + std::to_string(i));
  // Odd numbers lead to m1 and even ones to m2, so iv0 points at m2, a column further on, and must
  // still stay left of m1.
  for (int i = 0; i < 12; ++i) edge("iv" + std::to_string(i), i % 2 ? "m1" : "m2");
  // Both are mediators, so their roles alone would not separate them. This edge is what requires
  // m1 to stand in an earlier column than m2.
  edge("m1", "m2");
  edge("m2", "dv");
  edge("m1", "dv");
  edge("dv", "dv2");
  node("x1", "other", "Loop one");
  node("x2", "other", "Loop two");
  edge("x1", "x2");
  edge("x2", "x1");  // a cycle does not stop the layout
  edge("c", "dv");
  // Three moderators act on dv and three on m2. They are tied to different columns, yet all six
  // are expected above the first independent variable.
  for (int i = 0; i < 6; ++i) edge("mod" + std::to_string(i), i < 3 ? "dv" : "m2", "moderation");
  layoutModel(nodes, edges);

  std::map<std::string, Rect> boxes;
  for (const ModelNode& n : nodes) {
    // Sizes come from modelNodeSize, which depends on the label, so a long name is checked with
    // the larger box it needs.
    const NodeSize size = modelNodeSize(n.label);
    boxes[n.id] = {n.x, n.y, size.width, size.height};
    EXPECT_GE(n.x, 0);
    EXPECT_GE(n.y, 0);
  }
  // Starting b just after a visits each pair once and never compares a box with itself. With 26
  // nodes that makes 325 pairs.
  for (auto a = boxes.begin(); a != boxes.end(); ++a) {
    for (auto b = std::next(a); b != boxes.end(); ++b) {
      EXPECT_FALSE(overlaps(a->second, b->second)) << a->first << " overlaps " << b->first;
    }
  }
  EXPECT_LT(boxes["iv0"].x, boxes["m1"].x);
  EXPECT_LT(boxes["m1"].x, boxes["m2"].x);  // m1 feeds m2
  EXPECT_LT(boxes["m2"].x, boxes["dv"].x);
  EXPECT_LT(boxes["dv"].x, boxes["dv2"].x);
  EXPECT_NE(boxes["x1"].x, boxes["x2"].x);
  EXPECT_EQ(boxes["c"].x, boxes["iv0"].x);
  for (int i = 0; i < 6; ++i) EXPECT_LT(boxes["mod" + std::to_string(i)].y, boxes["iv0"].y);
}

// An edge that skips a column keeps a lane beside that column's nodes: the straight line the SVG draws from
// the skipping IV to the DV runs past the mediator, whichever side of the other IV the skipping one sorts.
TEST(ModelLayout, AnEdgeOverAColumnRunsBesideItsNodes) {
  // The edge that skips the column always starts at n0. Swapping the two labels changes which of
  // the independent variables sorts first, so the free lane is needed on the other side.
  for (const auto& [direct, viaMediator] : {std::pair{"Alpha", "Beta"}, std::pair{"Beta", "Alpha"}}) {
    SCOPED_TRACE(direct);
    std::vector<ModelNode> nodes(4);
    const std::string labels[] = {direct, viaMediator, "Mediator", "Outcome"};
    const std::string roles[] = {"iv", "iv", "mediator", "dv"};
    for (std::size_t i = 0; i < 4; ++i) {
      nodes[i].id = "n" + std::to_string(i);
      nodes[i].label = labels[i];
      nodes[i].role = roles[i];
    }
    std::vector<ModelEdge> edges(3);
    const std::pair<const char*, const char*> ends[] = {{"n0", "n3"}, {"n1", "n2"}, {"n2", "n3"}};
    for (std::size_t i = 0; i < 3; ++i) {
      edges[i].id = "e" + std::to_string(i);
      edges[i].from = ends[i].first;
      edges[i].to = ends[i].second;
    }
    layoutModel(nodes, edges);
    // Positions are top left corners, so half the size is added to reach the middle, where the
    // line between two nodes starts and ends.
    const auto centre = [&](const ModelNode& node) {
      const NodeSize size = modelNodeSize(node.label);
      return std::pair{node.x + size.width / 2, node.y + size.height / 2};
    };
    const auto [x1, y1] = centre(nodes[0]);
    const auto [x2, y2] = centre(nodes[3]);
    const NodeSize mediator = modelNodeSize("Mediator");
    // Walks the line in 201 points, from t = 0 at the first centre to t = 1 at the last. The fatal
    // assertion ends the test at the first point inside the box instead of reporting a run of
    // neighbouring ones.
    for (int step = 0; step <= 200; ++step) {
      const double t = step / 200.0;
      const double x = x1 + (x2 - x1) * t;
      const double y = y1 + (y2 - y1) * t;
      const bool inside = x > nodes[2].x && x < nodes[2].x + mediator.width && y > nodes[2].y &&
                          y < nodes[2].y + mediator.height;
      ASSERT_FALSE(inside) << "the edge runs through the mediator at " << x << ", " << y;
    }
  }
}

// Every text node of the document, joined.
void collectText(xmlNode* node, std::string& out) {
  // Goes through the siblings in a loop and through the children by recursion, so the pieces of
  // text are joined in document order with nothing put between them. A null node ends the walk at
  // once.
  for (xmlNode* at = node; at != nullptr; at = at->next) {
    if (at->type == XML_TEXT_NODE && at->content != nullptr)
      out += reinterpret_cast<const char*>(at->content);
    collectText(at->children, out);
  }
}

TEST_F(ModelTest, TheSvgParsesAsXmlAndHoldsEveryLabelAndTheTablesListEveryHypothesis) {
  addProject("r", {});
  const std::string modelId =
      createModel(*database, {std::string("r"), std::nullopt, "M", std::nullopt}).at("id");
  // One label for each hard case: XML markup characters, a long name without spaces, both kinds of
  // quotes, and a control character. That last literal is split in two because a hex escape takes
  // in all hex digits that follow, and the "c" of "char" would be one of them.
  const std::vector<std::string> labels = {
      "Trust & <safety>", "信任與使用意圖之間非常長的一個變項名稱需要換行", "Quote \" and ' apostrophe",
      "Control\x01"
      "char",
      "Usage"};
  json nodes = json::array();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    nodes.push_back({{"id", "n" + std::to_string(i)},
                     {"label", labels[i]},
                     {"role", i == 0 ? "iv" : "dv"},
                     {"x", 260.0 * i},
                     {"y", 0}});
  }
  json edges = {{{"id", "e1"},
                 {"from", "n0"},
                 {"to", "n4"},
                 {"relationshipType", "direct"},
                 {"direction", "positive"},
                 {"hypothesis", "H1"}},
                {{"id", "e2"},
                 {"from", "n1"},
                 {"to", "n4"},
                 {"relationshipType", "moderation"},
                 {"researcherDefined", true}}};
  const ModelVersion version =
      saveModelVersion(*database, modelId, nodes, edges, json::object(), std::nullopt);
  const std::string svg = modelSvg(version, ModelLabels(json{{"role.iv", "自變項"}}));

  // A null result means that the text is not well-formed XML. The NONET flag keeps the parser from
  // fetching anything over the network.
  xmlDocPtr doc =
      xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "model.svg", "UTF-8", XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << svg;
  // Takes ownership only after the null check, so the document is freed even when a later fatal
  // assertion leaves the test early. The root node belongs to the document and must not be freed
  // separately.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
  xmlNode* root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  std::string text;
  collectText(root, text);
  for (const std::string& label : labels) {
    std::string expected;
    for (const char c : label) {
      // XML 1.0 cannot hold a character such as 0x01, so the export is expected to drop it and the
      // label reads "Controlchar". The cast matters: where char is signed, the bytes of the
      // Chinese labels are negative and would be dropped as well.
      if (static_cast<unsigned char>(c) >= 0x20) expected += c;
    }
    // The collected text has no separators, so a label that the drawing breaks over several text
    // elements is still found as one string.
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(text.find("自變項"), std::string::npos);
  EXPECT_NE(text.find("H1 (+)"), std::string::npos);
  EXPECT_NE(svg.find("Noto Sans CJK TC"), std::string::npos);

  const std::string csv = modelHypothesesCsv(version, ModelLabels(json{{"column.path", "路徑"}}));
  // Searching backwards from position 0 can match only at the start, which makes this a
  // starts-with test. It pins the UTF-8 byte order mark, the one column title that was replaced,
  // and the default titles of the others.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFHypothesis,路徑,Type,Support,Papers\r\n", 0), 0u) << csv;
  // The support field is quoted because it contains a comma. The label with "&" and "<" stays as
  // it is, since these need no escaping in CSV.
  EXPECT_NE(csv.find("H1,Trust & <safety> \xE2\x86\x92 Usage (+),direct,\"0 papers, 0 contradicting\""),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("Researcher-defined"), std::string::npos);
  const std::string markdown = modelHypothesesMarkdown(version, "M|odel", ModelLabels());
  EXPECT_EQ(markdown.rfind("# M\\|odel\n", 0), 0u);
  // The last 2 stands for the two saved edges, one row each, so the edge without a hypothesis code
  // is listed as well.
  EXPECT_EQ(std::count(markdown.begin(), markdown.end(), '\n'), 2 + 2 + 2);
}

TEST_F(ModelTest, ExportsWriteTheFileAndRefuseAWrongPathOrAnImageThatIsNoPng) {
  addProject("r", {});
  const std::string modelId =
      createModel(*database, {std::string("r"), std::nullopt, "M", std::nullopt}).at("id");
  // createModel already wrote version 1, so this save makes version 2. That is why the PNG export
  // below can ask for 2, while 7 does not exist.
  saveModelVersion(*database, modelId, {{{"id", "a"}, {"label", "A"}, {"x", 0}, {"y", 0}}}, json::array(),
                   json::object(), std::nullopt);
  // Binary mode on both the stream and the comparison keeps every byte, with no translation of
  // line ends, so the size can be held against the byte count that the export reports.
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The ending is in capitals on purpose: the check of the path against the format must not depend
  // on case.
  const std::string svgPath = (folder.path() / "model.SVG").string();
  const ModelExportResult svg =
      exportModel(*database, {modelId, std::nullopt, ModelFormat::Svg, svgPath, "", {}});
  EXPECT_EQ(static_cast<std::size_t>(svg.bytes), read(svgPath).size());
  EXPECT_NE(read(svgPath).find(">A<"), std::string::npos);

  // "\x89PNG\r\n\x1a\n" and four more bytes.
  const std::string pngPath = (folder.path() / "model.png").string();
  // Sixteen Base64 characters carry 96 bits, so the decoded image is 12 bytes long: the signature
  // of 8 and then 4 zeros. The check looks at the signature, as this is no complete picture.
  exportModel(*database, {modelId, 2, ModelFormat::Png, pngPath, "iVBORw0KGgoAAAAA", {}});
  // The length is given because the data contains zero bytes; without it the string would stop at
  // the first of them and hold 8 bytes.
  EXPECT_EQ(read(pngPath), std::string("\x89PNG\r\n\x1A\n\0\0\0\0", 12));

  struct Case {
    const char* what;
    ModelExport request;
  };
  const Case cases[] = {
      {"relative path", {modelId, std::nullopt, ModelFormat::Svg, "model.svg", "", {}}},
      {"wrong ending", {modelId, std::nullopt, ModelFormat::Csv, (folder.path() / "m.svg").string(), "", {}}},
      {"not a png",
       {modelId, std::nullopt, ModelFormat::Png, (folder.path() / "x.png").string(), "R0lGODlh", {}}},
      {"not base64",
       {modelId, std::nullopt, ModelFormat::Png, (folder.path() / "y.png").string(), "@@@@", {}}},
      {"no such version", {modelId, 7, ModelFormat::Svg, (folder.path() / "z.svg").string(), "", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(exportModel(*database, c.request), AppError);
  }
  // A refused export must leave no file behind, so the checks have to come before the file is
  // created. The relative path is not in this list because it does not point into the test folder.
  for (const char* name : {"m.svg", "x.png", "y.png", "z.svg"})
    EXPECT_FALSE(std::filesystem::exists(folder.path() / name));
}

}  // namespace
}  // namespace quorvel::intelligence
