// A Library moving in: 2,000 BibTeX entries, each linking its own small PDF (one page of text written as
// the test fixtures write them), imported into a fresh Library, against importing the same 2,000 PDFs
// alone. Rounds alternate so that the disk cache and the machine's load weigh on both alike; medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/bibliography_import/bibliography_import.h"
#include "app/library/import_pipeline.h"
#include "db/database.h"
#include "tests/pdf/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fixtures = quorvel::testing::pdf;
using Clock = std::chrono::steady_clock;

// Also the count both imports must reach for main to return 0.
constexpr int kEntries = 2000;
// An odd count gives the median a true middle: of three sorted times it takes index 1.
constexpr int kRounds = 3;

const char* const kWords[] = {"trust",    "automation", "reliance", "calibration", "decision",
                              "aid",      "survey",     "graph",    "learning",    "retrieval",
                              "citation", "深度学习",   "综述",     "知识图谱"};

// Wraps around the 14 words, so an index past the end still picks one: word(15) is "automation"
// (15 % 14 = 1).
std::string word(int i) {
  return kWords[static_cast<std::size_t>(i) % std::size(kWords)];
}

// Each PDF is written before the entry that names it. The .bib stream closes on return, which
// flushes the last entries before main imports the file.
void writeCorpus(const fs::path& work) {
  fs::create_directories(work / "library" / "pdfs");
  std::ofstream bib(work / "library" / "library.bib");
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "paper-" + std::to_string(i) + ".pdf";
    // The trailing number keeps titles distinct although the words repeat: entry 20 becomes "On
    // survey and reliance number 20".
    const std::string title = "On " + word(i) + " and " + word(i / 7) + " number " + std::to_string(i);
    fixtures::writeFile(
        work / "library" / "pdfs" / name,
        fixtures::simplePdf({fixtures::textOps({title, "Body text of paper " + std::to_string(i)})}));
    // The moduli make entries share some values and differ in others. Entry 40 gets author Group 1
    // (40 % 13), year 1995 (1990 + 40 % 35) and group Group 0 (40 % 20), while its key and DOI
    // stay its own. The file path is relative to the folder of the .bib.
    bib << "@article{key" << i << ",\n  author = {Garc{\\'\\i}a, Ana and Li, Wei and {Group " << i % 13
        << "}},\n"
        << "  title = {{" << title << "}},\n  journal = {Journal of " << word(i / 3)
        << "},\n  year = " << 1990 + i % 35 << ",\n  doi = {10.5555/bench." << i
        << "},\n  abstract = {An abstract about " << word(i) << ".},\n  keywords = {" << word(i) << ", "
        << word(i + 5) << "},\n  groups = {Group " << i % 20 << "},\n  note = {Note " << i
        << "},\n  file = {:pdfs/" << name << ":PDF}\n}\n\n";
  }
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an even
// count would give the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bibliography_import_bench <work-folder>\n";
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  // Written once, before any clock starts, so both imports read the same files and generating them
  // is never timed.
  writeCorpus(work);
  std::vector<std::string> paths;
  for (int i = 0; i < kEntries; ++i)
    paths.push_back((work / "library" / "pdfs" / ("paper-" + std::to_string(i) + ".pdf")).string());
  const std::string bib = (work / "library" / "library.bib").string();

  std::vector<double> alone;
  std::vector<double> movingIn;
  // Each round overwrites both counts, so the printed totals and the exit code come from the last
  // round.
  std::int64_t imported = 0;
  std::int64_t entriesImported = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      // The round number gives each round its own database file.
      const fs::path dbPath = work / ("alone-" + std::to_string(round) + ".db");
      auto db = quorvel::db::Database::open(dbPath);
      // The clock starts after the database is open and is read before the block closes it, so
      // only the import counts.
      const auto start = Clock::now();
      imported = quorvel::library::importPdfFiles(*db, paths).imported;
      alone.push_back(secondsSince(start));
    }
    {
      const fs::path dbPath = work / ("bib-" + std::to_string(round) + ".db");
      auto db = quorvel::db::Database::open(dbPath);
      const auto start = Clock::now();
      entriesImported = quorvel::bibimport::importBibliography(*db, bib, {}).imported;
      movingIn.push_back(secondsSince(start));
    }
  }
  const double a = median(alone);
  const double b = median(movingIn);
  std::printf("corpus: %d entries, %d one-page PDFs; %d rounds each, alternating, medians\n", kEntries,
              kEntries, kRounds);
  std::printf("PDFs alone:           %7.2f s (%lld papers)\n", a, static_cast<long long>(imported));
  std::printf(".bib with its PDFs:   %7.2f s (%lld papers with fields, tags, collections, notes, keys)\n", b,
              static_cast<long long>(entriesImported));
  std::printf("ratio (.bib / alone): %7.2f\n", b / a);
  return imported == kEntries && entriesImported == kEntries ? 0 : 1;
}
