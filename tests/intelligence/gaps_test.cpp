// The gap finder on a project whose entities plant one pattern per rule beside a control that must stay
// silent; a re-run keeping the researcher's decisions; gaps written by hand; the exports.
#include "app/intelligence/gaps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "app/intelligence/gaps_export.h"
#include "app/intelligence/gaps_store.h"
#include "app/intelligence/gaps_text.h"
#include "common/errors.h"
#include "intelligence_fixture.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;

// Seeds one project so that each gap rule has a subject it should report and a control it should
// pass over. Tests read the seed through candidates(), which runs the rules in memory, or through
// findProjectGaps and gapsByKey(), which go by way of the gaps table. The assertions depend on
// exact papers, years and generated ids, so a row added to the seed can change several tests at
// once.
class GapsTest : public testing::IntelligenceTest {
 protected:
  void SetUp() override {
    IntelligenceTest::SetUp();
    // Pinning the year keeps the result independent of the clock. With 2026 and ten years, the
    // papers of 2005 and 2008 are old, while the next oldest in the project, p7 of 2019, is only
    // seven years back.
    rules.referenceYear = 2026;
    rules.staleYears = 10;
    database->execute("INSERT INTO projects (id, title) VALUES ('proj', 'Review')");
    const std::pair<const char*, int> papers[] = {{"p1", 2021}, {"p2", 2022}, {"p3", 2023}, {"p4", 2020},
                                                  {"p5", 2005}, {"p6", 2008}, {"p7", 2019}, {"p8", 2024}};
    for (const auto& [id, year] : papers) {
      addPaper(id, std::string("Paper ") + id, "[]", year);
      // The card has to come before any evidence, because putEvidence files each item under the id
      // "card-" plus the paper id, which putCard creates.
      putCard(id, json::object());
      database->execute("INSERT INTO project_papers (project_id, paper_id) VALUES ('proj', $1)", {id});
    }
    // This paper has a card and later a limitation, but no project_papers row, so it can show that
    // facts are loaded per project and not from the whole library.
    addPaper("outside", "Not in the project", "[]", 2020);
    putCard("outside", json::object());
    for (const char* name :
         {"Trust", "Adoption", "Usefulness", "Satisfaction", "Risk", "Loyalty", "Habit", "Price"})
      database->execute("INSERT INTO variables (id, canonical_name) VALUES ($1, $1)", {name});

    // Contradiction of significance (Trust → Adoption) and of direction (Risk → Adoption); Usefulness →
    // Adoption agrees in three papers, all surveys of Chinese students: the control of both, and the
    // planted context, population and one-method pattern.
    relate("p1", "Trust", "Adoption", "positive", "significant");
    // Same direction as in p1 and a different significance, so this pair can only be a
    // contradiction of significance. The relate calls also number the evidence: this one is er2,
    // and tests name er1, er2 and er8 directly, so a call inserted or moved above them changes
    // what those ids mean.
    relate("p2", "Trust", "Adoption", "positive", "non_significant");
    relate("p1", "Risk", "Adoption", "positive", "significant");
    // Both results on Risk are significant and only the sign differs, which keeps this pair apart
    // from the Trust one. A later test deletes this row to make the contradiction go stale.
    relate("p3", "Risk", "Adoption", "negative", "significant");
    for (const char* paper : {"p1", "p3", "p4"})
      relate(paper, "Usefulness", "Adoption", "positive", "significant");
    // Only old papers and no theory: Habit → Loyalty. Habit → Adoption once, with Habit in two papers only.
    relate("p5", "Habit", "Loyalty", "positive", "significant");
    // Together with p5 this makes two papers, neither of which gets a theory, a context or a
    // method below. The p5 row is the eighth relate call, so its evidence is er8, and this one is
    // er9.
    relate("p6", "Habit", "Loyalty", "positive", "significant");
    relate("p5", "Habit", "Adoption", "positive", "significant");
    // Satisfaction → Loyalty in three papers away from TAM, with two designs; Price only ever a cause.
    for (const char* paper : {"p4", "p7", "p8"}) {
      // Loyalty is an effect here and a cause in p8 below, and Satisfaction is a cause here and an
      // effect of Price in the next line. Usefulness and Adoption, the control of the
      // one-direction rule, have no such second role in the seed.
      relate(paper, "Satisfaction", "Loyalty", "positive", "significant");
      relate(paper, "Price", "Satisfaction", "negative", "significant");
      role(paper, "Price", "iv");
    }
    relate("p7", "Risk", "Satisfaction", "negative", "significant");  // two established variables, once
    relate("p8", "Loyalty", "Adoption", "positive", "significant");
    // Risk now occurs in p1, p2, p3 and p7. When a later test deletes its p3 relationship it still
    // occurs in three papers, which is what lets the pair of Risk and Adoption turn up as sparse.
    role("p2", "Risk", "iv");
    role("p1", "Trust", "iv");
    // Trust is a cause in its relationships, so this one dependent role is what separates it from
    // Price and makes it the control for variable.onlyIndependent.
    role("p3", "Trust", "dv");

    for (const char* paper : {"p1", "p2", "p3"}) link("paper_theories", paper, "TAM");
    // UTAUT covers p4 in China and p7 in the USA, so it has been tried in both countries. TAM
    // covers p1, p2 and p3, of which p1 and p3 are in China and p2 has no country, so the USA is
    // missing for it.
    for (const char* paper : {"p4", "p7"}) link("paper_theories", paper, "UTAUT");
    for (const char* paper : {"p1", "p3", "p4"}) context(paper, "country", "China");
    for (const char* paper : {"p7", "p8"}) context(paper, "country", "USA");
    for (const char* paper : {"p1", "p3", "p4"}) context(paper, "population", "Students");
    for (const char* paper : {"p7", "p8"}) context(paper, "population", "Employees");
    for (const char* paper : {"p1", "p3", "p4", "p8"}) method(paper, "Survey");
    // p7 is the one paper with another design. It gives Satisfaction → Loyalty two method families
    // (p4 and p8 are surveys), while Usefulness → Adoption stays with surveys alone.
    method("p7", "Experiment");

    // Page 9 and a snippet shorter than the claim differ from the fixture's defaults, so a test
    // can tell that both were carried through to the gap record.
    putEvidence("lim-p1", "p1", "limitations", "Only cross-sectional data were used.", "ai", "unverified", 9,
                "cross-sectional data");
    putEvidence("fut-p2", "p2", "futureResearch", "Future studies should examine other countries.");
    // Rejected evidence from a paper inside the project: the limitation rule must pass over it
    // although paper and field both qualify.
    putEvidence("lim-p3", "p3", "limitations", "A rejected line.", "ai", "rejected");
    putEvidence("lim-out", "outside", "limitations", "A paper outside the project.");
  }

  // Writes the evidence first because the relationship row refers to it by id. The evidence id is
  // "e" plus the relationship id, so the first call gives r1 and er1. Page 4 and the snippet
  // "<from> → <to> in <paper>" are what the export test looks for.
  void relate(const std::string& paper, const std::string& from, const std::string& to,
              const std::string& direction, const std::string& significance) {
    // The counter is shared by all the helpers that number their rows, so a number is not used
    // twice for the same prefix. GoogleTest builds a new fixture object for each test, so
    // numbering starts again at 1 every time.
    const std::string id = "r" + std::to_string(++serial);
    const std::string evidence = putEvidence("e" + id, paper, "hypotheses", from + " affects " + to, "ai",
                                             "unverified", 4, from + " → " + to + " in " + paper);
    database->execute(
        "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
        "direction, "
        "significance, evidence_id) VALUES ($1, $2, $3, $4, 'direct', $5, $6, $7)",
        {id, paper, from, to, direction, significance, evidence});
  }
  void role(const std::string& paper, const std::string& variable, const std::string& role) {
    database->execute("INSERT INTO paper_variables (id, paper_id, variable_id, role) VALUES ($1, $2, $3, $4)",
                      {"pv" + std::to_string(++serial), paper, variable, role});
  }
  void link(const char* table, const std::string& paper, const std::string& theory) {
    database->execute("INSERT OR IGNORE INTO theories (id, canonical_name) VALUES ($1, $1)", {theory});
    // The table name is joined into the SQL because a placeholder can stand for a value but not
    // for an identifier. The two ids are still bound as values.
    database->execute(std::string("INSERT INTO ") + table + " (paper_id, theory_id) VALUES ($1, $2)",
                      {paper, theory});
  }
  void context(const std::string& paper, const std::string& kind, const std::string& name) {
    // The name doubles as the id, so papers naming the same context share one row. OR IGNORE keeps
    // the first row, which means that a name used under two kinds would keep the kind it was first
    // given.
    database->execute("INSERT OR IGNORE INTO contexts (id, kind, canonical_name) VALUES ($1, $2, $1)",
                      {name, kind});
    // The counter goes up once here and the paper_contexts row below reuses the number, so ec25
    // belongs to pc25.
    const std::string evidence = putEvidence("ec" + std::to_string(++serial), paper, "context", name);
    database->execute(
        "INSERT INTO paper_contexts (id, paper_id, context_id, evidence_id) VALUES ($1, $2, $3, $4)",
        {"pc" + std::to_string(serial), paper, name, evidence});
  }
  void method(const std::string& paper, const std::string& name) {
    database->execute(
        "INSERT OR IGNORE INTO methods (id, canonical_name, category) VALUES ($1, $1, 'design')", {name});
    database->execute("INSERT INTO paper_methods (id, paper_id, method_id) VALUES ($1, $2, $3)",
                      {"pm" + std::to_string(++serial), paper, name});
  }

  // Runs the rules on freshly loaded facts without writing gaps, so a test can change the rules or
  // add rows first and then call it. The rule key must be unique within a run, since a later run
  // uses it to find the stored gap again; a second gap with the same key fails the test here.
  std::map<std::string, GapCandidate> candidates() {
    std::map<std::string, GapCandidate> byKey;
    for (auto& gap : findGapCandidates(loadGapFacts(*database, "proj"), rules)) {
      // The key is copied because the gap is moved into the map on the next line, and the failure
      // message still needs the key afterwards. EXPECT is used since ASSERT returns without a
      // value and cannot stand in a function that returns one.
      const std::string key = gap.key;
      EXPECT_TRUE(byKey.emplace(key, std::move(gap)).second) << "proposed twice: " << key;
    }
    return byKey;
  }
  // Gaps without a rule key, such as those the researcher writes, are left out. Two rows with the
  // same key would collapse into one entry here, so a test that must rule out duplicates counts
  // the rows in SQL as well.
  json gapsByKey() {
    json byKey = json::object();
    for (const json& gap : rows("SELECT id, rule_key, status FROM gaps WHERE rule_key IS NOT NULL"))
      byKey[gap.at("rule_key").get<std::string>()] = gap;
    return byKey;
  }

  GapRules rules;
  int serial = 0;
};

TEST_F(GapsTest, EachRuleFiresOnItsPlantedPatternAndStaysSilentOnItsControl) {
  struct Case {
    const char* rule;
    const char* planted;  // the subject after "<rule>:"
    const char* gapType;
    const char* control;
  };
  const Case kCases[] = {
      {"relationship.sparse", "Risk|Satisfaction", "relationship", "Adoption|Habit"},
      {"relationship.oneDirection", "Satisfaction>Loyalty", "relationship", "Usefulness>Adoption"},
      {"contradiction.significance", "Trust>Adoption", "contradiction", "Usefulness>Adoption"},
      {"contradiction.direction", "Risk>Adoption", "contradiction", "Usefulness>Adoption"},
      {"context.relationship", "Usefulness>Adoption:country", "context", "Satisfaction>Loyalty:country"},
      {"context.relationship", "Usefulness>Adoption:population", "population",
       "Satisfaction>Loyalty:population"},
      {"context.theory", "TAM:country", "context", "UTAUT:country"},
      {"theory.unexplained", "Habit>Loyalty", "theory", "Usefulness>Adoption"},
      {"theory.unapplied", "TAM:Satisfaction>Loyalty", "theory", "TAM:Usefulness>Adoption"},
      {"variable.onlyIndependent", "Price", "variable", "Trust"},
      {"methodological.oneFamily", "Usefulness>Adoption", "methodological", "Satisfaction>Loyalty"},
      {"temporal.old", "Habit>Loyalty", "temporal", "Usefulness>Adoption"},
      {"statement.limitation", "lim-p1", "methodological", "lim-p3"},
      {"statement.futureResearch", "fut-p2", "context", "lim-out"},
  };
  // One run serves all the cases, so planted patterns and controls are judged in the same project,
  // where a rule that is too loose would show up under a control's key.
  const auto found = candidates();
  for (const Case& each : kCases) {
    SCOPED_TRACE(each.rule + std::string(" ") + each.planted);
    const auto planted = found.find(each.rule + std::string(":") + each.planted);
    // This has to be an ASSERT: the checks below dereference the iterator, which is not allowed
    // for end().
    ASSERT_NE(planted, found.end());
    EXPECT_EQ(planted->second.rule, each.rule);
    EXPECT_EQ(planted->second.gapType, each.gapType);
    EXPECT_FALSE(planted->second.evidence.empty()) << "every proposed gap stands on evidence";
    EXPECT_GT(planted->second.boundary.papers, 0);
    EXPECT_GT(planted->second.confidence, 0.0);
    EXPECT_LE(planted->second.confidence, 1.0);
    EXPECT_EQ(found.count(each.rule + std::string(":") + each.control), 0U) << "control " << each.control;
  }
}

TEST_F(GapsTest, AContradictionListsBothSidesAndItsBoundary) {
  const auto found = candidates();
  const GapCandidate& gap = found.at("contradiction.significance:Trust>Adoption");
  EXPECT_EQ(gap.params.at("significantPapers"), 1);
  EXPECT_EQ(gap.params.at("nonSignificantPapers"), 1);
  EXPECT_EQ(gap.params.at("significant"), json::array({"Paper p1"}));
  EXPECT_EQ(gap.params.at("nonSignificant"), json::array({"Paper p2"}));
  std::map<std::string, std::string> stances;
  // Keyed by evidence id, so the comparison below does not depend on the order of the evidence.
  // er1 is the significant result of p1 and er2 the non-significant one of p2.
  for (const auto& evidence : gap.evidence) stances[evidence.evidenceId] = evidence.stance;
  EXPECT_EQ(stances, (std::map<std::string, std::string>{{"er1", "supporting"}, {"er2", "contradicting"}}));
  EXPECT_EQ(gap.boundary.papers, 2);
  EXPECT_EQ(gap.boundary.yearFrom, 2021);
  EXPECT_EQ(gap.boundary.yearTo, 2022);
  // Both contexts come from p1, as p2 has none in the seed. The years 2021 and 2022 are those of
  // the same two papers.
  EXPECT_EQ(gap.boundary.contexts, (std::vector<std::string>{"China", "Students"}));
  // Two papers, evenly split, both recent.
  EXPECT_DOUBLE_EQ(gap.confidence, gapConfidence(2, 1.0, 1.0));

  const GapCandidate& context = found.at("context.relationship:Usefulness>Adoption:country");
  EXPECT_EQ(context.params.at("studied"), json::array({"China"}));
  EXPECT_EQ(context.params.at("missing"), json::array({"USA"}));
  bool boundaryEvidence = false;
  for (const auto& evidence : context.evidence)
    boundaryEvidence = boundaryEvidence || evidence.stance == "boundary";
  EXPECT_TRUE(boundaryEvidence) << "the contexts studied bound the claim";
}

// The expected values fit 0.4 × min(papers, 5) / 5 + 0.4 × share + 0.2 × recency. For two papers
// with 0.5 and 0.5 that is 0.16 + 0.2 + 0.1 = 0.46. In the last case -3 papers count as 0, a share
// of 2 as 1 and a recency of -1 as 0, which leaves 0.4.
TEST(GapRules, ConfidenceFollowsPapersShareAndRecency) {
  struct Case {
    std::int64_t papers;
    double share, recency, expected;
  };
  const Case kCases[] = {
      {5, 1.0, 1.0, 1.0},  {10, 1.0, 1.0, 1.0}, {1, 1.0, 0.0, 0.48},
      {2, 0.5, 0.5, 0.46}, {0, 0.0, 0.0, 0.0},  {-3, 2.0, -1.0, 0.4},  // out of range values are clamped
  };
  for (const Case& each : kCases) {
    EXPECT_DOUBLE_EQ(gapConfidence(each.papers, each.share, each.recency), each.expected)
        << each.papers << " " << each.share << " " << each.recency;
  }
}

TEST(GapRules, MethodFamiliesAndStatementTypesAreReadFromTheirWords) {
  // An empty family means the name tells nothing about how data were gathered, as with an analysis
  // technique. Chinese names are matched in simplified and in traditional characters.
  const std::pair<const char*, const char*> kFamilies[] = {
      {"Online questionnaire", "survey"},
      {"Cross-sectional design", "survey"},
      {"问卷调查", "survey"},
      {"Field experiment", "experiment"},
      {"實驗", "experiment"},
      {"Semi-structured interviews", "qualitative"},
      {"Panel data analysis", "archival"},
      {"Structural equation modelling", ""},
  };
  for (const auto& [name, family] : kFamilies) EXPECT_EQ(methodFamily(name), family) << name;
  // The last row pins the type given to a sentence that names no sample, design, place, theory or
  // mediator: it becomes a relationship gap and does not stay untyped.
  const std::pair<const char*, const char*> kTypes[] = {
      {"The sample were students only.", "population"},
      {"Longitudinal designs are needed.", "methodological"},
      {"Results may not generalize to other cultures.", "context"},
      {"未来研究可在其他国家检验。", "context"},
      {"Other theoretical lenses could help.", "theory"},
      {"Further mediators should be examined.", "variable"},
      {"Trust and use deserve more study.", "relationship"},
  };
  for (const auto& [text, type] : kTypes) EXPECT_EQ(statementGapType(text), type) << text;
}

TEST_F(GapsTest, ListsOfNamesKeepTitleOrderAndSayHowManyAreLeftOut) {
  rules.maxNamesListed = 1;
  // With p1 from the seed, three papers are now significant. The limit of one name leaves "Paper
  // p1" and the marker "+2", which the English text turns into "and 2 more", while the count in
  // significantPapers remains 3.
  for (const char* paper : {"p4", "p3"}) relate(paper, "Trust", "Adoption", "positive", "significant");
  // The gap is copied out by value because the map returned by candidates() is gone at the end of
  // this statement; a reference would dangle.
  const GapCandidate gap = candidates().at("contradiction.significance:Trust>Adoption");
  EXPECT_EQ(gap.params.at("significant"), json::array({"Paper p1", "+2"}));
  EXPECT_EQ(gap.params.at("significantPapers"), 3);
  EXPECT_EQ(englishGapTexts(gap).description,
            "Significant in 3 papers (Paper p1 and 2 more); non-significant in 1 paper (Paper p2).");
}

TEST_F(GapsTest, ARuleProposesNoMoreThanItsLimitStrongestFirst) {
  // The limit applies to each rule and not to each gap type. Two rules yield the type
  // "contradiction", so a limit of one still lets two such gaps through.
  rules.maxPerRule = 1;
  std::vector<std::string> contradictions;
  for (const auto& gap : findGapCandidates(loadGapFacts(*database, "proj"), rules)) {
    if (gap.gapType == "contradiction") contradictions.push_back(gap.key);
  }
  EXPECT_EQ(contradictions.size(), 2U) << "one of each contradiction rule";
}

TEST_F(GapsTest, ARerunReplacesCandidatesOnlyAndNeverProposesARejectedGapAgain) {
  const GapRun first = findProjectGaps(*database, "proj", rules);
  EXPECT_GT(first.proposed, 10);
  // Nothing is stored before the first run, so there is nothing to refresh, remove or keep, and
  // all gaps count as proposed.
  EXPECT_EQ(first.refreshed + first.removed + first.kept, 0);
  json before = gapsByKey();
  const std::string accepted = before.at("contradiction.significance:Trust>Adoption").at("id");
  const std::string rejected = before.at("temporal.old:Habit>Loyalty").at("id");
  const std::string candidate = before.at("contradiction.direction:Risk>Adoption").at("id");
  const std::string untouched = before.at("theory.unexplained:Habit>Loyalty").at("id");
  // The decisions must be written before the second run, since the status in the table is what
  // tells that run which gaps to leave alone.
  updateGap(*database, accepted, GapFields{.status = "accepted"});
  updateGap(*database, rejected, GapFields{.status = "rejected"});
  const std::string own =
      createGap(*database, "proj", GapFields{.gapType = "theory", .title = "My own gap"}).at("id");

  // The negative result on Risk → Adoption goes: its contradiction is stale, and the two are now linked in
  // one paper only.
  database->execute("DELETE FROM relationships WHERE paper_id = 'p3' AND from_variable_id = 'Risk'");
  const GapRun second = findProjectGaps(*database, "proj", rules);
  EXPECT_EQ(second.proposed, 1);
  EXPECT_TRUE(gapsByKey().contains("relationship.sparse:Adoption|Risk"));
  // The two kept gaps are the accepted and the rejected one. The researcher's own gap exists too
  // but has no part in this count.
  EXPECT_EQ(second.kept, 2);
  EXPECT_GE(second.removed, 1);
  // Each gap of the first run ends up refreshed, removed or kept, so the three add up to the first
  // total. The newly proposed sparse pair is outside that sum.
  EXPECT_EQ(second.refreshed, first.proposed - second.kept - second.removed);

  const json after = gapsByKey();
  EXPECT_FALSE(after.contains("contradiction.direction:Risk>Adoption"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gaps WHERE id = $1", {candidate}), 0);
  EXPECT_EQ(after.at("contradiction.significance:Trust>Adoption").at("status"), "accepted");
  EXPECT_EQ(after.at("temporal.old:Habit>Loyalty").at("id"), rejected);
  EXPECT_EQ(after.at("temporal.old:Habit>Loyalty").at("status"), "rejected");
  EXPECT_EQ(after.at("theory.unexplained:Habit>Loyalty").at("id"), untouched) << "refreshed in place";
  EXPECT_EQ(loadGap(*database, own).at("status"), "saved");
  // Counted in SQL because gapsByKey() would hide a second row with the same key.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gaps WHERE rule_key = 'temporal.old:Habit>Loyalty'"), 1);
  // The decided gaps keep their evidence; the refreshed one has it again, once.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gap_evidence WHERE gap_id = $1", {accepted}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM gap_evidence WHERE gap_id = $1", {untouched}), 2);
}

TEST_F(GapsTest, GapRecordsCarryRuleParamsAndEvidenceWithPages) {
  findProjectGaps(*database, "proj", rules);
  const std::string id = gapsByKey().at("statement.limitation:lim-p1").at("id");
  const json gap = loadGap(*database, id);
  EXPECT_EQ(gap.at("origin"), "rule");
  EXPECT_EQ(gap.at("rule"), "statement.limitation");
  EXPECT_EQ(gap.at("params").at("text"), "Only cross-sectional data were used.");
  EXPECT_EQ(gap.at("title"), "Limitation: Only cross-sectional data were used.");
  // The boundary comes from p1 alone: first and last year are equal and are written once, followed
  // by the paper's two contexts.
  EXPECT_EQ(gap.at("boundary"), "1 paper, 2021; contexts: China, Students");
  ASSERT_EQ(gap.at("evidence").size(), 1U);
  EXPECT_EQ(gap.at("evidence").at(0).at("pageNumber"), 9);
  EXPECT_EQ(gap.at("evidence").at(0).at("snippet"), "cross-sectional data");
  EXPECT_EQ(gap.at("evidence").at(0).at("paperTitle"), "Paper p1");
  EXPECT_FALSE(gap.at("edited").get<bool>());
}

TEST_F(GapsTest, TheResearcherWritesEditsAndBacksGaps) {
  findProjectGaps(*database, "proj", rules);
  const std::string candidate = gapsByKey().at("theory.unexplained:Habit>Loyalty").at("id");
  const json edited = updateGap(*database, candidate, GapFields{.title = "Habit needs a theory"});
  EXPECT_EQ(edited.at("status"), "saved") << "an edited candidate is the researcher's";
  EXPECT_TRUE(edited.at("edited").get<bool>());
  EXPECT_EQ(edited.at("title"), "Habit needs a theory");
  // The rules still find this gap, so this run would write the generated title back if the edit
  // had not moved the gap out of the candidates.
  findProjectGaps(*database, "proj", rules);
  EXPECT_EQ(loadGap(*database, candidate).at("title"), "Habit needs a theory");

  const std::string other = gapsByKey().at("temporal.old:Habit>Loyalty").at("id");
  // er8 is the p5 half of Habit → Loyalty. Of the two items that supported the gap, the one from
  // p6 remains.
  const json unbacked = removeGapEvidence(*database, other, "er8", "supporting");
  EXPECT_EQ(unbacked.at("status"), "saved") << "a candidate whose evidence the researcher changed is theirs";
  EXPECT_EQ(unbacked.at("evidence").size(), 1U);

  const json own =
      createGap(*database, "proj",
                GapFields{.gapType = "population", .title = "Older adults", .boundary = "Two studies"});
  const json backed = addGapEvidence(*database, own.at("id"), "lim-p1", "boundary");
  ASSERT_EQ(backed.at("evidence").size(), 1U);
  EXPECT_EQ(backed.at("evidence").at(0).at("stance"), "boundary");
  EXPECT_EQ(backed.at("origin"), "own");
  // Without a stance the evidence is removed whatever stance it was added with; here it was stored
  // as "boundary".
  EXPECT_EQ(removeGapEvidence(*database, own.at("id"), "lim-p1", std::nullopt).at("evidence").size(), 0U);

  struct Refusal {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const std::string ownId = own.at("id");
  const Refusal kRefusals[] = {
      {"evidence of a paper outside", [&] { addGapEvidence(*database, ownId, "lim-out", "supporting"); },
       "That evidence is not from a paper of this project."},
      {"unknown stance", [&] { addGapEvidence(*database, ownId, "lim-p1", "neutral"); },
       "Unknown evidence stance: neutral"},
      {"unknown status", [&] { updateGap(*database, ownId, GapFields{.status = "done"}); },
       "Unknown gap status: done"},
      {"unknown type", [&] { createGap(*database, "proj", GapFields{.gapType = "other", .title = "x"}); },
       "Unknown gap type: other"},
      {"no title", [&] { createGap(*database, "proj", GapFields{.gapType = "theory", .title = "  "}); },
       "A gap needs a title."},
      {"confidence above one", [&] { updateGap(*database, ownId, GapFields{.confidence = 1.5}); },
       "A gap's confidence lies between 0 and 1."},
      {"missing gap", [&] { deleteGap(*database, "nope"); }, "The gap no longer exists."},
      {"missing project", [&] { findProjectGaps(*database, "nope", rules); },
       "The project no longer exists."},
  };
  for (const Refusal& refusal : kRefusals) {
    // A try block is used in place of EXPECT_THROW because the message the user would read is
    // checked too. A call that returns normally reaches ADD_FAILURE, and the loop goes on with the
    // next case.
    try {
      refusal.call();
      ADD_FAILURE() << refusal.name << " was accepted";
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), refusal.message) << refusal.name;
    }
  }
  EXPECT_EQ(loadGap(*database, ownId).at("status"), "saved") << "a refused change writes nothing";
}

TEST_F(GapsTest, ExportsWriteTheScreensTextsAndTheEvidence) {
  findProjectGaps(*database, "proj", rules);
  const std::string id = gapsByKey().at("contradiction.significance:Trust>Adoption").at("id");
  GapExport request;
  request.projectId = "proj";
  request.gapIds = std::vector<std::string>{id};
  // Only the title is supplied for this gap and only three labels below, so the files must mix the
  // given texts with the built-in English for everything else.
  request.texts = {{id, {{"title", "信任→采纳的显著性不一"}}}};
  request.labels = {{"column.title", "标题"}, {"page", "第 {page} 页"}, {"stance.contradicting", "反驳"}};

  request.format = GapFormat::Markdown;
  request.path = (folder.path() / "gaps.md").string();
  EXPECT_EQ(exportGaps(*database, request).gaps, 1);
  std::ifstream markdownFile(request.path);
  const std::string markdown((std::istreambuf_iterator<char>(markdownFile)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(markdown.find("## 信任→采纳的显著性不一"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Significant in 1 paper (Paper p1); non-significant in 1 paper (Paper p2)."),
            std::string::npos)
      << "a text the screen did not give is the stored English";
  EXPECT_NE(markdown.find("反驳 · Paper p2, 第 4 页: \"Trust → Adoption in p2\""), std::string::npos)
      << markdown;

  request.format = GapFormat::Csv;
  request.path = (folder.path() / "gaps.csv").string();
  exportGaps(*database, request);
  std::ifstream csvFile(request.path, std::ios::binary);
  const std::string csv((std::istreambuf_iterator<char>(csvFile)), std::istreambuf_iterator<char>());
  // The file starts with the UTF-8 byte order mark. The literal can go straight on with "Type"
  // because T is not a hexadecimal digit; a letter from A to F there would be read as part of the
  // last escape.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFType,Status,标题,Description,")) << csv.substr(0, 60);
  EXPECT_NE(csv.find("\r\nContradiction,Candidate,信任→采纳的显著性不一,"), std::string::npos);
  // The evidence cell is quoted, so its inner quotes are doubled, and its items are separated by a
  // bare line feed, whereas rows end in CRLF.
  EXPECT_NE(csv.find("\"Supporting · Paper p1, 第 4 页: \"\"Trust → Adoption in p1\"\"\n"), std::string::npos)
      << csv;

  // The format is still CSV here. "relative.md" has the wrong ending as well, yet the expected
  // message is about the full path, so that check comes first.
  const std::pair<std::string, const char*> kBadPaths[] = {
      {"relative.md", "Gaps can only be saved to a full path."},
      {(folder.path() / "gaps.txt").string(), "Gaps in this format are saved to a file ending in .csv."},
  };
  for (const auto& [path, message] : kBadPaths) {
    request.path = path;
    EXPECT_THROW(
        {
          try {
            exportGaps(*database, request);
          } catch (const AppError& error) {
            EXPECT_STREQ(error.what(), message);
            // Thrown again so that the surrounding EXPECT_THROW sees the exception after its text
            // has been compared.
            throw;
          }
        },
        AppError);
  }
  // A valid path with the right ending leaves the unknown gap id as the reason for the refusal,
  // and a name not used before lets the next check prove that no file was created.
  request.path = (folder.path() / "other.csv").string();
  request.gapIds = std::vector<std::string>{"not-a-gap"};
  EXPECT_THROW(exportGaps(*database, request), AppError);
  EXPECT_FALSE(std::filesystem::exists(request.path));
}

TEST(GapTexts, TemplatesFillNamesNumbersAndLists) {
  // In nlohmann's braces a list of pairs that start with a string becomes an object, while a plain
  // list of strings becomes an array. So "from" is an object, written by its name, and "missing"
  // is an array, joined with commas. The placeholder without a parameter stays as it is.
  const nlohmann::ordered_json params = {
      {"from", {{"id", "a"}, {"name", "Trust"}}}, {"papers", 3}, {"missing", {"USA", "Japan"}}};
  EXPECT_EQ(fillGapTemplate("{from} in {papers} papers, not {missing}; {unknown}", params),
            "Trust in 3 papers, not USA, Japan; {unknown}");
  EXPECT_EQ(fillGapTemplate("in {papers}", {{"papers", {"A", "B", "+3"}}}), "in A, B and 3 more");
  // Without years the boundary is just the paper count, in the singular for one paper.
  EXPECT_EQ(englishBoundary(GapBoundary{.papers = 1}), "1 paper");
  EXPECT_EQ(englishBoundary(GapBoundary{.papers = 3, .yearFrom = 2010, .yearTo = 2010}), "3 papers, 2010");
}

}  // namespace
}  // namespace quorvel::intelligence
