// Prints how long the literature matrix of 1,000 papers x 20 columns takes to load and to export, and how
// long suggestions take per card, on a synthetic Library whose cards hold every field with evidence.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/intelligence/matrix.h"
#include "app/intelligence/matrix_export.h"
#include "app/intelligence/projects.h"
#include "app/intelligence/suggestions.h"
#include "db/database.h"

namespace {

using quorvel::db::Json;
using namespace quorvel::intelligence;

// Builds a project of made-up papers in a new database, then times reading it back in several
// ways. The rows are written first and joined to the project, and that setup is outside every
// measurement. The measured lambdas pass through one helper that takes a median, and they leave
// their counts and sizes in variables of main for printing. Matrix loading, export and suggestions
// all read the same database, so the setup has to be finished before the first of them.
constexpr int kPapers = 1000;

// Runs the work `repeats` times and returns the median, so one slow run, such as the first with
// cold caches, doesn't set the result. Three runs of 9, 4 and 5 ms sort to 4, 5, 9, and index 3 /
// 2 = 1 gives 5. `repeats` must be at least 1, because the last line indexes the vector.
double millis(const std::function<void()>& work, int repeats = 3) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Builds the content of one card with 16 fields. The index changes only the purpose, the second
// theory and the sample size, so the cards are nearly equal in length: card 5 has 205 employees.
// The bullets, H and RQ numbers, role labels and Chinese lines vary the form of the text. The
// figures 32 and 16 printed in main are literals that follow from this field count, so change them
// together.
Json card(int i) {
  const std::string n = std::to_string(i);
  return Json{
      {"researchPurpose", "• To examine how trust shapes the adoption of tool " + n},
      {"researchQuestions", "• RQ1: Does trust affect adoption?\n• RQ2: 信任如何影响采纳意愿？"},
      {"hypotheses",
       "• H1: Trust positively affects adoption intention\n• H2: Perceived risk negatively influences trust\n"
       "• H3: Age moderates the effect of trust on adoption intention\n"
       "• H4：感知有用性在信任与采纳意愿之间起中介作用"},
      {"theories", "• Technology Acceptance Model (TAM)\n• Theory of Planned Behavior " + n},
      {"variables",
       "Trust (IV): belief in the tool; measured with a 5-item scale\nDV: Adoption intention\n"
       "Controls: age, gender and firm size"},
      {"existingModel", "TAM extended with trust"},
      {"methodology", "Design: cross-sectional survey, structural equation modeling (SEM)"},
      {"sample", std::to_string(200 + i) + " bank employees in China"},
      {"context", "Country: China; Industry: banking"},
      {"measurement", "Seven-point Likert scales adapted from prior studies"},
      {"analysisMethods", "PLS-SEM"},
      {"keyFindings",
       "• Trust positively affected adoption (β = 0.32, p < .001)\n• H1 and H3 were supported"},
      {"nonSignificantFindings", "• Perceived risk had no significant effect on adoption"},
      {"limitations", "• Cross-sectional data; a single country"},
      {"futureResearch", "• Longitudinal designs"},
      {"contributions", "• Extends TAM with trust in AI tools"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: intelligence_bench <work folder>\n");
    return 2;
  }
  const std::filesystem::path work(argv[1]);
  std::filesystem::create_directories(work);
  // The ids below are the same in every run, so the database of an earlier run is removed before
  // opening.
  std::filesystem::remove(work / "bench.db");
  auto database = quorvel::db::Database::open(work / "bench.db");
  const std::string projectId = createProject(*database, {.title = "Bench"}).at("id").get<std::string>();
  std::vector<std::string> ids;
  // One transaction holds all 34,000 rows (1,000 papers, 1,000 cards, 32,000 evidence items), so
  // SQLite commits once instead of once per row.
  database->runInTransaction([&](quorvel::db::Executor& tx) {
    for (int i = 0; i < kPapers; ++i) {
      const std::string id = "paper-" + std::to_string(i);
      ids.push_back(id);
      // The years cycle through 2000 to 2024 and the venues through 40 journals: paper 45 gets
      // 2020 and "Journal 5".
      tx.execute("INSERT INTO papers (id, title, authors_json, year, venue) VALUES ($1, $2, $3, $4, $5)",
                 {id, "Paper " + std::to_string(i) + " on trust and adoption", R"(["Ada Li", "Bo Wu"])",
                  2000 + i % 25, "Journal " + std::to_string(i % 40)});
      const Json content = card(i);
      tx.execute(
          "INSERT INTO research_cards (id, paper_id, extraction_status, content_json) VALUES ($1, $2, "
          "'ready', $3)",
          {"card-" + id, id, content.dump()});
      // Counts on across the fields of one paper, which keeps the evidence ids distinct: the first
      // field takes e0 and e1, the last e30 and e31.
      int item = 0;
      for (const auto& [field, text] : content.items()) {
        // Each field gets two items with the same claim: an unverified one from "ai" on page 1 and
        // a verified one from "user" on page 2.
        for (int k = 0; k < 2; ++k) {
          tx.execute(
              "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, "
              "snippet, "
              "extraction_source, verification_status) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
              {id + "-e" + std::to_string(item++), id, "card-" + id, field, text.get<std::string>(), 1 + k,
               "page text " + std::to_string(k), k == 0 ? "ai" : "user", k == 0 ? "unverified" : "verified"});
        }
      }
    }
  });
  setProjectPapers(*database, projectId, ids, {});

  std::vector<std::string> columns;
  for (const MatrixColumn& column : matrixColumns()) columns.emplace_back(column.key);
  std::printf("literature matrix: %d papers x %zu columns, 32 evidence items per paper\n", kPapers,
              columns.size());
  std::size_t cells = 0;
  // The matrix is local to the lambda, so the time includes freeing it; only the cell count
  // outlives the run.
  const double load = millis([&] {
    const LiteratureMatrix matrix = loadLiteratureMatrix(*database, {.projectId = projectId}, columns);
    cells = matrix.rows.size() * matrix.columns.size();
  });
  std::size_t wireBytes = 0;
  // Loads again and also builds and serializes the JSON, so the difference from the time above is
  // roughly the cost of the answer.
  const double loadWire = millis([&] {
    wireBytes = toJson(loadLiteratureMatrix(*database, {.projectId = projectId}, columns)).dump().size();
  });
  std::printf("  load                      %8.1f ms (%zu cells)\n", load, cells);
  std::printf("  load and JSON answer      %8.1f ms (%.1f MB)\n", loadWire, wireBytes / 1e6);
  for (const auto& [name, format, file] : {std::tuple{"CSV", MatrixFormat::Csv, "matrix.csv"},
                                           std::tuple{"XLSX", MatrixFormat::Xlsx, "matrix.xlsx"},
                                           std::tuple{"Markdown", MatrixFormat::Markdown, "matrix.md"}}) {
    std::int64_t bytes = 0;
    const double time = millis([&] {
      // The export is given the project and the columns, not a matrix loaded earlier. Its three
      // runs write to the same path, and `bytes` keeps the value of the last one.
      bytes = exportLiteratureMatrix(*database, {.scope = {.projectId = projectId},
                                                 .columns = columns,
                                                 .format = format,
                                                 .path = (work / file).string()})
                  .bytes;
    });
    std::printf("  export %-9s          %8.1f ms (%.1f MB)\n", name, time, bytes / 1e6);
  }
  constexpr int kCards = 200;
  std::size_t suggestions = 0;
  // One pass over 200 cards is the whole measurement, hence a single repeat; the time is divided
  // by `kCards` when printed. `kCards` must not exceed `kPapers`, since it indexes `ids`.
  const double suggest = millis(
      [&] {
        // Reset inside the work, so that raising the repeat count wouldn't add the runs together.
        suggestions = 0;
        for (int i = 0; i < kCards; ++i) {
          suggestions += suggestCardEntities(*database, ids[i]).at("suggestions").size();
        }
      },
      1);
  // The count per card is an integer division: 1,999 suggestions over 200 cards print as 9.
  std::printf("suggestions: %.2f ms per card (%zu per card, %d cards, 16 fields)\n", suggest / kCards,
              suggestions / kCards, kCards);
  return 0;
}
