// Suggesting entities from a real card with its evidence, accepting them into the tables, merging,
// renaming and removing, and what the schema's cascades do to them when a paper leaves the Library.
#include "app/intelligence/entities.h"

#include <gtest/gtest.h>

#include "app/intelligence/projects.h"
#include "app/intelligence/suggestions.h"
#include "app/library/file_upkeep.h"
#include "common/errors.h"
#include "intelligence_fixture.h"

namespace quorvel::intelligence {
namespace {

using testing::IntelligenceTest;
using testing::Json;

// Checks how entity suggestions are read from a paper's card, accepted into the entity and link
// tables, and later merged, renamed or removed. The first fixture seeds a card whose lines each
// show one parsing case, and its tests pass suggestions, edited or not, to the acceptance. The
// second fixture skips the card text and inserts entities and links directly, so that merges and
// cascades start from known rows. Results are mostly read back with SQL, which shows the stored
// state and not just the returned JSON.
class EntitiesTest : public IntelligenceTest {
 protected:
  // The evidence texts repeat card lines word for word, so that suggestions can be tied to them.
  // The variables line gets no evidence, which gives the tests a suggestion without any.
  void SetUp() override {
    IntelligenceTest::SetUp();
    addPaper("p1", "Trust and adoption of AI tools", R"(["Ada Li"])", 2021);
    // The stored name is plural and cased differently from the card's, so a match proves that
    // names are compared by a normalized key and not by their text.
    database->execute(
        "INSERT INTO theories (id, canonical_name) VALUES ('t-tam', 'Technology acceptance models')");
    putCard("p1",
            Json{
                {"theories", "• Technology Acceptance Model (TAM)\n• Institutional theory"},
                {"variables", "Trust (IV): belief that the tool is reliable; measured with a 5-item scale"},
                {"hypotheses",
                 "• H1: Trust positively affects adoption intention\n"
                 "• H2: Perceived risk has no significant effect on adoption intention"},
                {"keyFindings", "• H1 was supported"},
                {"methodology", "Survey"},
                {"sample", "412 bank employees in China"},
                {"limitations", "Trust positively affects adoption"},
            });
    putEvidence("e-tam", "p1", "theories", "Technology Acceptance Model (TAM)");
    // The rejected status on this item is what must keep the second theory line out of the
    // suggestions.
    putEvidence("e-inst", "p1", "theories", "Institutional theory", "ai", "rejected");
    putEvidence("e-h1", "p1", "hypotheses", "H1: Trust positively affects adoption intention", "ai",
                "verified");
    // The snippet is the card line without its "H2: " prefix, so the link to this item does not
    // need the whole line to be equal.
    putEvidence("e-h2", "p1", "hypotheses",
                "H2: Perceived risk has no significant effect on adoption intention", "user", "verified", 4,
                "Perceived risk has no significant effect on adoption intention");
  }

  // Computed anew from the database on each call, so a call after an acceptance sees the rows that
  // were written.
  Json suggestions() { return suggestCardEntities(*database, "p1").at("suggestions"); }

  // Returns a copy of the first match, which callers may edit before accepting it. A missing key
  // fails the test without stopping it and gives an empty object.
  static Json find(const Json& list, const std::string& key) {
    for (const Json& s : list) {
      if (s.at("key") == key) return s;
    }
    ADD_FAILURE() << "no suggestion " << key << " in " << list.dump(1);
    return Json::object();
  }
};

TEST_F(EntitiesTest, SuggestionsMatchStoredNamesCarryTheirEvidenceAndSkipRejectedLines) {
  const Json list = suggestions();
  // The key is the name in lower case without spaces, with the plural removed: "Technology
  // Acceptance Model (TAM)" gives technologyacceptancemodel, and the bracketed part becomes an
  // alias.
  const Json tam = find(list, "theory:technologyacceptancemodel");
  EXPECT_EQ(tam["matchId"], "t-tam");  // plural and case blind
  EXPECT_EQ(tam["evidenceId"], "e-tam");
  EXPECT_EQ(tam["source"], "ai");
  EXPECT_EQ(tam["aliases"], Json::array({"TAM"}));
  // A match to a stored theory is not enough for existing to be true: this paper has no link to
  // t-tam yet.
  EXPECT_EQ(tam["existing"], false);
  for (const Json& s : list)
    EXPECT_NE(s.at("line"), "Institutional theory") << "a rejected line was suggested";

  // One line is split into its parts: "(IV)" gives the role in the key, the text after the colon
  // gives the definition, and the text after "measured with" gives the scale.
  const Json trust = find(list, "variable:trust:iv");
  EXPECT_EQ(trust["definition"], "belief that the tool is reliable");
  EXPECT_EQ(trust["scale"], "a 5-item scale");
  EXPECT_EQ(trust["source"], "own");
  EXPECT_TRUE(trust["evidenceId"].is_null());

  // A relationship key joins the two ends, the type and the hypothesis code, so the same pair
  // under H1 and H2 would give two keys.
  const Json h1 = find(list, "relationship:trust>adoptionintention:direct:H1");
  EXPECT_EQ(h1["evidenceId"], "e-h1");
  EXPECT_EQ(h1["direction"], "positive");
  EXPECT_EQ(h1["significance"], "significant") << "the findings line settles H1";
  const Json h2 = find(list, "relationship:perceivedrisk>adoptionintention:direct:H2");
  EXPECT_EQ(h2["evidenceId"], "e-h2") << "own evidence found by its snippet";
  EXPECT_EQ(h2["source"], "own");
  // "No significant effect" settles both values from the hypothesis line alone: no direction, and
  // non_significant.
  EXPECT_EQ(h2["direction"], "none");
  EXPECT_EQ(h2["significance"], "non_significant");

  // The returned values are dropped on purpose; find itself reports a failure when a key is
  // absent.
  find(list, "method:survey");
  find(list, "context:country:china");
  // The sample line "412 bank employees in China" gives several contexts. The number is left out
  // of the population and its plural is removed, hence bankemployee.
  find(list, "context:population:bankemployee");
  // The limitations line reads like a hypothesis, so this shows that the field is skipped and not
  // merely that nothing in it could be parsed.
  for (const Json& s : list) EXPECT_NE(s.at("fieldKey"), "limitations");
  // Suggesting writes nothing.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM variables"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM paper_theories"), 0);
}

TEST_F(EntitiesTest, AcceptingWritesEveryRowWithItsEvidenceOnceAndMarksThemExisting) {
  const Json result = acceptEntitySuggestions(*database, "p1", suggestions());
  // The one accepted theory was matched to the seeded t-tam, so it is linked to the paper without
  // a new theory being created.
  EXPECT_EQ(result["created"]["theory"], 0) << result.dump();
  EXPECT_EQ(result["linked"]["relationship"], 2);

  EXPECT_EQ(rows("SELECT theory_id, evidence_id, usage_type FROM paper_theories WHERE paper_id = 'p1'"),
            (Json::parse(R"([{"theory_id": "t-tam", "evidence_id": "e-tam", "usage_type": "used"}])")));
  // The abbreviation finds the theory from now on; the card's spelling already meets its name by key.
  EXPECT_EQ(rows("SELECT alias FROM theory_aliases WHERE theory_id = 't-tam'"),
            Json::parse(R"([{"alias": "TAM"}])"));
  // Trust is one variable, linked by the variables line and the hypothesis.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM variables WHERE canonical_name = 'Trust'"), 1);
  // Joining the variables twice turns both end ids into names, since the ids are generated.
  // Sorting by hypothesis code fixes the row order for the comparison.
  const Json relationships = rows(
      "SELECT vf.canonical_name AS f, vt.canonical_name AS t, r.relationship_type, r.direction, "
      "r.significance, "
      "r.hypothesis_code, r.evidence_id FROM relationships r JOIN variables vf ON vf.id = r.from_variable_id "
      "JOIN variables vt ON vt.id = r.to_variable_id ORDER BY r.hypothesis_code");
  EXPECT_EQ(relationships, Json::parse(R"([
    {"f": "Trust", "t": "adoption intention", "relationship_type": "direct", "direction": "positive",
     "significance": "significant", "hypothesis_code": "H1", "evidence_id": "e-h1"},
    {"f": "Perceived risk", "t": "adoption intention", "relationship_type": "direct", "direction": "none",
     "significance": "non_significant", "hypothesis_code": "H2", "evidence_id": "e-h2"}])"));
  // Trust is the independent variable both on the variables line and in H1, yet there is a single
  // link row, and it keeps the definition and scale that only the first source has.
  EXPECT_EQ(
      rows("SELECT role, paper_definition, measurement_scale FROM paper_variables pv JOIN variables v ON "
           "v.id = pv.variable_id WHERE v.canonical_name = 'Trust'"),
      Json::parse(R"([{"role": "iv", "paper_definition": "belief that the tool is reliable",
                             "measurement_scale": "a 5-item scale"}])"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM paper_contexts"), 3);

  // Suggested again: all there; accepted again: nothing doubles.
  for (const Json& s : suggestions()) EXPECT_EQ(s.at("existing"), true) << s.dump();
  // The counts taken here are compared with those after a second acceptance. Findings are included
  // although no other check in this test covers them.
  const auto before = rows(
      "SELECT (SELECT COUNT(*) FROM paper_variables) AS v, (SELECT COUNT(*) FROM relationships) AS r, "
      "(SELECT COUNT(*) FROM paper_methods) AS m, (SELECT COUNT(*) FROM paper_contexts) AS c, "
      "(SELECT COUNT(*) FROM findings) AS f, (SELECT COUNT(*) FROM variables) AS vars");
  acceptEntitySuggestions(*database, "p1", suggestions());
  EXPECT_EQ(
      rows("SELECT (SELECT COUNT(*) FROM paper_variables) AS v, (SELECT COUNT(*) FROM relationships) AS r, "
           "(SELECT COUNT(*) FROM paper_methods) AS m, (SELECT COUNT(*) FROM paper_contexts) AS c, "
           "(SELECT COUNT(*) FROM findings) AS f, (SELECT COUNT(*) FROM variables) AS vars"),
      before);
}

TEST_F(EntitiesTest, AnEditedSuggestionMergedIntoAnEntityKeepsItsNameAsAnAlias) {
  // The seeded name shares no key with "adoption intention", so the merge below happens only
  // because matchId is set by hand.
  database->execute("INSERT INTO variables (id, canonical_name) VALUES ('v-bi', 'Behavioural intention')");
  Json trust = find(suggestions(), "variable:trust:iv");
  trust["name"] = "Trust in AI";
  // A null matchId asks for a new entity, so the edited name is stored as it stands and counts as
  // the one variable created.
  trust["matchId"] = nullptr;
  // This suggestion comes from the hypotheses, where adoption intention is the affected end and so
  // has the role dv.
  Json intention = find(suggestions(), "variable:adoptionintention:dv");
  intention["matchId"] = "v-bi";
  const Json result = acceptEntitySuggestions(*database, "p1", Json::array({trust, intention}));
  EXPECT_EQ(result["created"]["variable"], 1);
  EXPECT_EQ(
      rows("SELECT canonical_name FROM variables ORDER BY canonical_name"),
      Json::parse(R"([{"canonical_name": "Behavioural intention"}, {"canonical_name": "Trust in AI"}])"));
  // The suggested name is kept as an alias of the entity it was merged into, so the card's wording
  // is not lost.
  EXPECT_EQ(rows("SELECT alias FROM variable_aliases WHERE variable_id = 'v-bi'"),
            Json::parse(R"([{"alias": "adoption intention"}])"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM paper_variables WHERE variable_id = 'v-bi' AND role = 'dv'"), 1);
}

TEST_F(EntitiesTest, AFaultySuggestionRefusesTheWholeAcceptance) {
  Json list = suggestions();
  // Each case changes one field of the suggestion with the given key and leaves the rest of the
  // list valid, so the expected message can have a single cause.
  struct Case {
    const char* name;
    const char* key;
    const char* field;
    Json value;
    const char* message;
  };
  const Case kCases[] = {
      {"evidence of another paper", "method:survey", "evidenceId", "e-elsewhere",
       "The evidence of a suggestion is not an item of this paper."},
      {"unknown role", "variable:trust:iv", "role", "cause", "Invalid variable role."},
      {"empty name", "method:survey", "name", " ", "A suggestion needs a name."},
      {"merged into nothing", "variable:trust:iv", "matchId", "v-none",
       "The entity a suggestion is merged into no longer exists."},
      {"unknown kind", "method:survey", "kind", "model",
       "Each suggestion needs a kind: theory, variable, method, context, finding or relationship."},
  };
  addPaper("p2", "Other");
  putCard("p2", Json::object());
  // The evidence item really exists but belongs to p2, so the first case tests ownership and not a
  // missing id.
  putEvidence("e-elsewhere", "p2", "methodology", "Survey");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's fault from reaching the next.
    Json edited = list;
    for (Json& s : edited) {
      if (s.at("key") == c.key) s[c.field] = c.value;
    }
    try {
      acceptEntitySuggestions(*database, "p1", edited);
      ADD_FAILURE() << "accepted";
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The list holds valid suggestions besides the faulty one, so a sum of zero shows that none of
    // them left a row in these tables. Theories are not counted because the fixture seeds one.
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM variables) + (SELECT COUNT(*) FROM paper_theories) + "
                    "(SELECT COUNT(*) FROM methods) + (SELECT COUNT(*) FROM theory_aliases) AS n"),
              0);
  }
  Json loop = find(list, "relationship:trust>adoptionintention:direct:H1");
  // With "trust" as its target the relationship would run from Trust to itself. The names differ
  // only in case and both ends mean the same variable, so it is refused.
  loop["to"] = Json{{"name", "trust"}, {"matchId", nullptr}};
  EXPECT_THROW(acceptEntitySuggestions(*database, "p1", Json::array({loop})), AppError);
}

// Starts from two theories that mean the same, spread over three papers so that a merge meets each
// situation: both links on one paper, only the duplicate's, and only the kept one's.
class MergeTest : public IntelligenceTest {
 protected:
  void SetUp() override {
    IntelligenceTest::SetUp();
    for (const char* id : {"p1", "p2", "p3"}) addPaper(id, std::string("Paper ") + id);
    putCard("p1", Json::object());
    putEvidence("e1", "p1", "theories", "TPB");
    // The kept theory has no description and the duplicate has one, so a merge has a gap to fill.
    database->execute(
        "INSERT INTO theories (id, canonical_name, description) VALUES ('keep', 'Theory of Planned "
        "Behavior', NULL), "
        "('dup', 'Planned behaviour theory', 'Ajzen 1991')");
    database->execute("INSERT INTO theory_aliases (id, theory_id, alias) VALUES ('a1', 'dup', 'TPB')");
    // p1 holds both (its evidence only on the duplicate's link), p2 only the duplicate, p3 only the kept one.
    database->execute(
        "INSERT INTO paper_theories (paper_id, theory_id, usage_type, evidence_id) VALUES "
        "('p1', 'keep', NULL, NULL), ('p1', 'dup', 'tested', 'e1'), ('p2', 'dup', 'used', NULL), "
        "('p3', 'keep', 'extended', NULL)");
  }
};

TEST_F(MergeTest, MergingTheoriesMovesLinksAndKeepsEveryNameAsAnAlias) {
  const Json result = mergeEntities(*database, "theory", "keep", {"dup"});
  EXPECT_EQ(result["merged"], 1);
  // Three rows remain of four. The two links of p1 become one, which takes usage and evidence from
  // the duplicate because the kept link had neither; p2's link moves over and p3's is unchanged.
  EXPECT_EQ(rows("SELECT paper_id, theory_id, usage_type, evidence_id FROM paper_theories ORDER BY paper_id"),
            Json::parse(R"([
              {"paper_id": "p1", "theory_id": "keep", "usage_type": "tested", "evidence_id": "e1"},
              {"paper_id": "p2", "theory_id": "keep", "usage_type": "used", "evidence_id": null},
              {"paper_id": "p3", "theory_id": "keep", "usage_type": "extended", "evidence_id": null}])"));
  // Two names survive the duplicate: its own name becomes an alias, and its alias TPB moves to the
  // kept theory.
  EXPECT_EQ(rows("SELECT theory_id, alias FROM theory_aliases ORDER BY alias"),
            Json::parse(R"([{"theory_id": "keep", "alias": "Planned behaviour theory"},
                            {"theory_id": "keep", "alias": "TPB"}])"));
  EXPECT_EQ(rows("SELECT id, description FROM theories"),
            Json::parse(R"([{"id": "keep", "description": "Ajzen 1991"}])"));
  // The list shows one theory used by three papers, with its aliases.
  const Json theories = listTheories(*database, std::nullopt);
  // ASSERT stops the test here if the list has another size, so the indexing below stays in range.
  ASSERT_EQ(theories.size(), 1u);
  // The paper that held both theories counts once, so the four original links give 3.
  EXPECT_EQ(theories[0]["paperCount"], 3);
  EXPECT_EQ(theories[0]["aliases"], Json::array({"Planned behaviour theory", "TPB"}));
  EXPECT_EQ(theories[0]["usage"], Json::parse(R"({"used": 1, "extended": 1, "tested": 1, "contradicted": 0,
                                                  "other": 0})"));
}

TEST_F(MergeTest, MergingVariablesMovesRolesAndRelationshipEnds) {
  database->execute(
      "INSERT INTO variables (id, canonical_name) VALUES ('trust', 'Trust'), ('trust2', 'Trust in AI'), "
      "('use', 'Use')");
  // pv1 and pv2 share paper and role and must become one row, which takes the scale from the
  // duplicate. pv3 has no counterpart and is moved to the kept variable.
  database->execute(
      "INSERT INTO paper_variables (id, paper_id, variable_id, role, measurement_scale) VALUES "
      "('pv1', 'p1', 'trust', 'iv', NULL), ('pv2', 'p1', 'trust2', 'iv', 'Likert'), "
      "('pv3', 'p2', 'trust2', 'mediator', NULL)");
  // The duplicate is the source in r1 and the target in r2, so the merge has to rewrite both
  // columns.
  database->execute(
      "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type) VALUES "
      "('r1', 'p2', 'trust2', 'use', 'direct'), ('r2', 'p3', 'use', 'trust2', 'association')");
  mergeEntities(*database, "variable", "trust", {"trust2"});
  EXPECT_EQ(
      rows("SELECT paper_id, variable_id, role, measurement_scale FROM paper_variables ORDER BY paper_id"),
      Json::parse(R"([{"paper_id": "p1", "variable_id": "trust", "role": "iv", "measurement_scale": "Likert"},
                            {"paper_id": "p2", "variable_id": "trust", "role": "mediator",
                             "measurement_scale": null}])"));
  EXPECT_EQ(rows("SELECT from_variable_id AS f, to_variable_id AS t FROM relationships ORDER BY id"),
            Json::parse(R"([{"f": "trust", "t": "use"}, {"f": "use", "t": "trust"}])"));
  EXPECT_EQ(rows("SELECT alias FROM variable_aliases"), Json::parse(R"([{"alias": "Trust in AI"}])"));
  const Json variables = listVariables(*database, std::nullopt);
  ASSERT_EQ(variables[0]["name"], "Trust");
  EXPECT_EQ(variables[0]["roles"]["iv"], 1);
  EXPECT_EQ(variables[0]["roles"]["mediator"], 1);
  EXPECT_EQ(variables[0]["scales"], Json::array({"Likert"}));
  // Both directions count: Trust is the source of one relationship and the target of the other.
  EXPECT_EQ(variables[0]["relationships"].size(), 2u);
}

TEST_F(MergeTest, MergeAndRenameRefuseWhatWouldLoseOrCollide) {
  // The three refusals are a merge into itself, a duplicate that does not exist, and a kind that
  // is not an entity. Both theories must still be there afterwards.
  EXPECT_THROW(mergeEntities(*database, "theory", "keep", {"keep"}), AppError);
  EXPECT_THROW(mergeEntities(*database, "theory", "keep", {"gone"}), AppError);
  EXPECT_THROW(mergeEntities(*database, "paper", "keep", {"dup"}), AppError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM theories"), 2);

  try {
    // The new name differs from the duplicate's only in case, so the collision is found without
    // regard to case.
    updateEntity(*database, "theory", "keep", "planned BEHAVIOUR theory", std::nullopt);
    ADD_FAILURE() << "renamed onto another theory";
  } catch (const AppError& error) {
    EXPECT_STREQ(error.what(), "Another theory already has this name. Merge them instead.");
  }
  // "TPB theory" is accepted although "TPB" is an alias of the other theory, since the whole names
  // differ.
  updateEntity(*database, "theory", "keep", "TPB theory", "Ajzen's theory");
  EXPECT_EQ(rows("SELECT canonical_name, description FROM theories WHERE id = 'keep'"),
            Json::parse(R"([{"canonical_name": "TPB theory", "description": "Ajzen's theory"}])"));
  // A rename keeps the former name as an alias, so texts that use it can still be matched.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM theory_aliases WHERE theory_id = 'keep' AND "
                  "alias = 'Theory of Planned Behavior'"),
            1);
}

TEST_F(MergeTest, DeletingAPaperCascadesItsLinksButNotTheEntitiesOrOtherPapers) {
  // The rows below give p1 a link of each kind. Four links carry e1: the method, the relationship,
  // the finding and the duplicate theory from SetUp.
  database->execute("INSERT INTO variables (id, canonical_name) VALUES ('a', 'A'), ('b', 'B')");
  database->execute("INSERT INTO methods (id, canonical_name) VALUES ('m', 'Survey')");
  database->execute("INSERT INTO contexts (id, kind, canonical_name) VALUES ('c', 'country', 'China')");
  database->execute(
      "INSERT INTO paper_variables (id, paper_id, variable_id, role) VALUES ('pv', 'p1', 'a', 'iv')");
  database->execute(
      "INSERT INTO paper_methods (id, paper_id, method_id, evidence_id) VALUES ('pm', 'p1', 'm', 'e1')");
  database->execute("INSERT INTO paper_contexts (id, paper_id, context_id) VALUES ('pc', 'p1', 'c')");
  database->execute(
      "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
      "evidence_id) "
      "VALUES ('r', 'p1', 'a', 'b', 'direct', 'e1')");
  database->execute(
      "INSERT INTO findings (id, paper_id, statement, evidence_id) VALUES ('f', 'p1', 'x', 'e1')");

  // Deleting the evidence keeps the links, without evidence.
  database->execute("DELETE FROM evidence_items WHERE id = 'e1'");
  // One row from each of the four tables gives 4. The theory count is narrowed to p1 and the
  // duplicate because the other theory links never had evidence and would add to the sum.
  EXPECT_EQ(
      count("SELECT (SELECT COUNT(*) FROM paper_methods WHERE evidence_id IS NULL) + (SELECT COUNT(*) FROM "
            "relationships WHERE evidence_id IS NULL) + (SELECT COUNT(*) FROM findings WHERE evidence_id IS "
            "NULL) + (SELECT COUNT(*) FROM paper_theories WHERE paper_id = 'p1' AND theory_id = 'dup' AND "
            "evidence_id IS NULL) AS n"),
      4);

  // A paper in a project is refused; out of it, it goes with all its links.
  const auto project = createProject(*database, {.title = "Review"});
  // The third argument lists papers to add and the fourth papers to remove; the later call swaps
  // them to take p1 out again.
  setProjectPapers(*database, project.at("id").get<std::string>(), {"p1"}, {});
  try {
    library::removePaper(*database, "p1", false);
    ADD_FAILURE() << "removed a paper of a project";
  } catch (const AppError& error) {
    EXPECT_STREQ(error.what(), "Remove this paper from its Projects before removing it from the Library.");
  }
  // The refused removal must leave the paper in place.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM papers WHERE id = 'p1'"), 1);
  setProjectPapers(*database, project.at("id").get<std::string>(), {}, {"p1"});
  library::removePaper(*database, "p1", false);
  for (const char* table : {"paper_theories", "paper_variables", "paper_methods", "paper_contexts",
                            "relationships", "findings"}) {
    // A table name cannot be bound as an SQL parameter, so it is joined into the text from the
    // fixed list above.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE paper_id = 'p1'"), 0)
        << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM paper_theories WHERE paper_id = 'p2'"), 1);
  // Two theories, two variables, one method and one context make 6: the cascade stops at the
  // links.
  EXPECT_EQ(
      count("SELECT (SELECT COUNT(*) FROM theories) + (SELECT COUNT(*) FROM variables) + (SELECT COUNT(*) "
            "FROM methods) + (SELECT COUNT(*) FROM contexts) AS n"),
      6);
  // A theory a paper still uses cannot be deleted.
  EXPECT_ANY_THROW(database->execute("DELETE FROM theories WHERE id = 'dup'"));
}

TEST_F(MergeTest, TheoryMatrixAndPaperEntitiesReadTheLinksBack) {
  const auto project = createProject(*database, {.title = "Review"});
  const std::string projectId = project.at("id").get<std::string>();
  setProjectPapers(*database, projectId, {"p1", "p3"}, {});
  const Json matrix = loadTheoryMatrix(*database, projectId);
  // Both theories appear because p1 uses both, while p3 uses just the kept one.
  ASSERT_EQ(matrix["theories"].size(), 2u);
  EXPECT_EQ(matrix["theories"][0]["id"], "keep");  // used by both project papers
  EXPECT_EQ(matrix["papers"].size(), 2u);
  // The flag ensures the page check really ran; without it, a matrix lacking the e1 cell would
  // pass the loop unnoticed.
  bool sawEvidence = false;
  for (const Json& cell : matrix["cells"]) {
    EXPECT_NE(cell["paperId"], "p2") << "p2 is not in the project";
    if (cell["evidenceId"] == "e1") {
      sawEvidence = true;
      EXPECT_EQ(cell["pageNumber"], 3);
    }
  }
  EXPECT_TRUE(sawEvidence);
  // Without a project the matrix covers the whole Library, so p2 comes in as the third paper.
  EXPECT_EQ(loadTheoryMatrix(*database, std::nullopt)["papers"].size(), 3u);

  const Json entities = listPaperEntities(*database, "p1");
  EXPECT_EQ(entities["theories"].size(), 2u);
  removePaperEntity(*database, "p1", "theory", "dup");
  EXPECT_EQ(listPaperEntities(*database, "p1")["theories"].size(), 1u);
  // The link is already gone, so removing it a second time is an error and not a silent success.
  EXPECT_THROW(removePaperEntity(*database, "p1", "theory", "dup"), AppError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM theories WHERE id = 'dup'"), 1) << "the theory itself stays";
}

}  // namespace
}  // namespace quorvel::intelligence
