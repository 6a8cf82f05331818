// Prints how long the gap finder takes on a project of 500 papers with 5,000 relationships, and the peak
// memory it adds: reading the project's entities, running the rules, the first run that stores every
// candidate, a re-run that refreshes them in place, and listing the gaps with their evidence.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "app/intelligence/gaps.h"
#include "app/intelligence/gaps_store.h"
#include "bench/intelligence/bench_steps.h"
#include "db/database.h"

namespace {

using quorvel::db::Json;
using namespace quorvel::intelligence;
using quorvel::bench::skewed;
using quorvel::bench::step;

// 500 papers with 10 relationships each make the 5,000 in the heading that main prints.
constexpr int kPapers = 500;
constexpr int kRelationshipsPerPaper = 10;
constexpr int kVariables = 300;
constexpr int kTheories = 40;

// Fills the database with one project, inserting rows before those that refer to them: entities
// first, then each paper, its card, its evidence and its links. Names and counts are fixed and the
// choices come from one seeded generator, so runs of the same build measure the same project.
void buildProject(quorvel::db::Database& db) {
  const char* countries[] = {"China", "USA", "Germany", "Japan", "India", "Brazil", "Taiwan", "Korea"};
  const char* populations[] = {"Students", "Employees", "Patients", "Consumers", "Managers"};
  const char* methods[] = {"Survey", "Experiment", "Interviews", "Panel data analysis", "SEM", "Case study"};
  // Repeats are weights: a uniform pick from the five gives positive 60%, negative 20% and none
  // 20%. The significances below are weighted the same way.
  const char* directions[] = {"positive", "positive", "positive", "negative", "none"};
  const char* significances[] = {"significant", "significant", "significant", "non_significant",
                                 "not_reported"};
  // All choices draw from this one generator in order, so adding or moving a draw changes every
  // value picked after it.
  std::mt19937 random(42);
  db.runInTransaction([&](quorvel::db::Executor& tx) {
    tx.execute("INSERT INTO projects (id, title) VALUES ('bench', 'Bench project')");
    for (int v = 0; v < kVariables; ++v)
      tx.execute("INSERT INTO variables (id, canonical_name) VALUES ($1, $2)",
                 {"v" + std::to_string(v), "Variable " + std::to_string(v)});
    for (int t = 0; t < kTheories; ++t)
      tx.execute("INSERT INTO theories (id, canonical_name) VALUES ($1, $2)",
                 {"t" + std::to_string(t), "Theory " + std::to_string(t)});
    // The name serves as both id and canonical name, so the picks further down can be stored
    // directly as context ids. Methods do the same.
    for (const char* name : countries)
      tx.execute("INSERT INTO contexts (id, kind, canonical_name) VALUES ($1, 'country', $1)", {name});
    for (const char* name : populations)
      tx.execute("INSERT INTO contexts (id, kind, canonical_name) VALUES ($1, 'population', $1)", {name});
    for (const char* name : methods)
      tx.execute("INSERT INTO methods (id, canonical_name, category) VALUES ($1, $1, 'design')", {name});
    // One counter numbers evidence, relationships and links alike; the prefix tells them apart,
    // and no number is used twice.
    int serial = 0;
    for (int p = 0; p < kPapers; ++p) {
      const std::string paper = "p" + std::to_string(p);
      const std::string card = "card-" + paper;
      // Years run from 2000 to 2025.
      tx.execute("INSERT INTO papers (id, title, year) VALUES ($1, $2, $3)",
                 {paper, "Paper " + std::to_string(p), 2000 + static_cast<int>(random() % 26)});
      tx.execute("INSERT INTO research_cards (id, paper_id, extraction_status) VALUES ($1, $2, 'ready')",
                 {card, paper});
      tx.execute("INSERT INTO project_papers (project_id, paper_id) VALUES ('bench', $1)", {paper});
      // Stores one evidence item for the current paper and returns its id for the row that cites
      // it. The claim doubles as the snippet ($5 appears twice), and the page is 1 to 20.
      const auto evidence = [&](const std::string& field, const std::string& claim) {
        const std::string id = "e" + std::to_string(++serial);
        tx.execute(
            "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, "
            "snippet) "
            "VALUES ($1, $2, $3, $4, $5, $6, $5)",
            {id, paper, card, field, claim, 1 + static_cast<int>(random() % 20)});
        return id;
      };
      for (int r = 0; r < kRelationshipsPerPaper; ++r) {
        // Low numbers are favoured: a draw of 0.5 gives 300 * 0.125 = 37.5, so half the picks fall
        // among variables 0 to 37.
        const int from = skewed(random, kVariables);
        int to = skewed(random, kVariables);
        // A relationship never links a variable to itself: an equal pick moves on by one, and 299
        // wraps to 0.
        if (to == from) to = (to + 1) % kVariables;
        // Braced values are evaluated left to right and before the call, so the relationship takes
        // its number first, then evidence() inserts its item, and only then is the relationship
        // that cites it inserted.
        tx.execute(
            "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
            "direction, significance, evidence_id) VALUES ($1, $2, $3, $4, 'direct', $5, $6, $7)",
            {"r" + std::to_string(++serial), paper, "v" + std::to_string(from), "v" + std::to_string(to),
             directions[random() % 5], significances[random() % 5],
             evidence("hypotheses",
                      "H: variable " + std::to_string(from) + " affects " + std::to_string(to))});
        // The skewed pick can give a paper the same variable several times; a row that breaks a
        // uniqueness rule is skipped instead of ending the build.
        tx.execute(
            "INSERT OR IGNORE INTO paper_variables (id, paper_id, variable_id, role) VALUES ($1, $2, $3, "
            "'iv')",
            {"pv" + std::to_string(++serial), paper, "v" + std::to_string(from)});
      }
      // Both picks may be the same theory. evidence() has already run by then, so its item stays
      // even when the link is ignored.
      for (int t = 0; t < 2; ++t)
        tx.execute(
            "INSERT OR IGNORE INTO paper_theories (paper_id, theory_id, evidence_id) VALUES ($1, $2, $3)",
            {paper, "t" + std::to_string(skewed(random, kTheories)), evidence("theories", "a theory")});
      // With eight countries the first one, China, takes half the picks, since 8 * u * u * u stays
      // below 1 until u reaches 0.5.
      const std::string country = countries[skewed(random, 8)];
      const std::string population = populations[skewed(random, 5)];
      for (const std::string& context : {country, population})
        tx.execute(
            "INSERT INTO paper_contexts (id, paper_id, context_id, evidence_id) VALUES ($1, $2, $3, $4)",
            {"pc" + std::to_string(++serial), paper, context, evidence("context", context)});
      tx.execute("INSERT INTO paper_methods (id, paper_id, method_id, evidence_id) VALUES ($1, $2, $3, $4)",
                 {"pm" + std::to_string(++serial), paper, methods[skewed(random, 6)],
                  evidence("methodology", "the design")});
      // No link row cites these two items, so the returned ids are dropped. The limitation differs
      // by paper id; the future research line is the same in every paper.
      evidence("limitations", "Cross-sectional data from one country limit the findings of paper " + paper);
      evidence("futureResearch", "Future studies should test further mediators in other industries");
    }
  });
}

}  // namespace

// Builds the project untimed, then measures the steps in an order that matters: the rules need the
// facts already read, the re-run needs the gaps the first run stored, and the listing needs both
// runs done.
int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "gaps-bench";
  std::filesystem::create_directories(folder);
  // The fixture uses fixed ids such as 'bench' and 'p0', which would meet the rows of an earlier
  // run in the same file. A missing file is no error here.
  std::filesystem::remove(folder / "gaps.db");
  auto db = quorvel::db::Database::open(folder / "gaps.db");
  buildProject(*db);
  std::printf(
      "Gap finder: %d papers, %d relationships, %d variables, %d theories (time, peak memory added)\n",
      kPapers, kPapers * kRelationshipsPerPaper, kVariables, kTheories);
  const GapRules rules = currentGapRules();
  // Declared outside the steps because the first fills it and the second reads it. It stays in
  // memory to the end, so later steps have it in their starting size, not in the memory they add.
  GapFacts facts;
  step("read the project's entities", [&] {
    facts = loadGapFacts(*db, "bench");
    return std::to_string(facts.relationships.size()) + " relationships, " +
           std::to_string(facts.statements.size()) + " card lines";
  });
  // Works on the loaded facts without the database, so this is the cost of the rules alone, plus
  // the small tally by rule, which the ordered map prints sorted by rule name.
  step("run the rules", [&] {
    const auto candidates = findGapCandidates(facts, rules);
    std::map<std::string, int> byRule;
    for (const auto& gap : candidates) ++byRule[gap.rule];
    std::string detail = std::to_string(candidates.size()) + " candidates:";
    for (const auto& [rule, count] : byRule) detail += " " + rule + " " + std::to_string(count);
    return detail;
  });
  // Shared by both runs so they differ only in what the database already holds; the three counts
  // show whether gaps were added, refreshed or removed.
  const auto run = [&] {
    const GapRun result = findProjectGaps(*db, "bench", rules);
    return std::to_string(result.proposed) + " proposed, " + std::to_string(result.refreshed) +
           " refreshed, " + std::to_string(result.removed) + " removed";
  };
  step("find_project_gaps (first run)", run);
  step("find_project_gaps (re-run)", run);
  step("list_gaps", [&] { return std::to_string(listGaps(*db, "bench").size()) + " gaps"; });
  return 0;
}
