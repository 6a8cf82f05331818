// Measures the reading of paper metadata in one run and prints:
//   accuracy  papers typeset at run time in several journal, conference, preprint and Chinese layouts with
//             known title, authors, year and DOI, imported through the pipeline: the share of right titles,
//             the family-name F1 of the authors, right years, right DOIs and wrong DOIs;
//   cost      the import of a folder of PDFs with the reading on and off, alternated, as a ratio (the folder
//             is the generated papers, or the one given, such as bench/corpus/library-import).
// Usage: metadata_bench <work-folder> [papers] [pdf-folder]
//        metadata_bench show <pdf>...   (the fields decided for each file, to judge real documents by eye)
//        metadata_bench lines <pdf>...  (the lines of the first pages with their type, as the reading sees
//        them)
//        metadata_bench decide <pdf>... (the time of the decision alone, the sources read once)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/library/import_pipeline.h"
#include "app/metadata/paper_metadata.h"
#include "db/database.h"
#include "pdf/metadata_sources.h"
#include "pdf/sha256.h"
#include "tests/pdf/paper_pdf.h"
#include "tests/pdf/pdf_fixtures.h"

namespace {

using namespace quorvel;
using namespace quorvel::testing::pdf;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Builds papers whose metadata is known, imports them and compares the database rows with what was
// printed, then times imports with the reading on and off. makePaper fills a Truth while it lays
// out the page, so the expected values follow what that layout shows, and main finds the imported
// row again by file name. importSeconds starts from a fresh database file on each call and closes
// it on return, which lets main reopen the first one to score it. One seeded generator runs
// through the papers in order, so each paper depends on the draws made before it. The show, lines
// and decide modes read the given files directly and use no database.
struct Truth {
  std::string file;
  std::string title;
  std::vector<std::string> authors;
  std::optional<int> year;
  // Empty when the paper prints no DOI of its own; any DOI the import then reports counts as
  // wrong.
  std::string doi;
};

const char* const kGiven[] = {"Ana",  "Wei",  "Jan",  "Priya", "Maria", "Tomás", "Lena", "Kofi",   "Ines",
                              "Omar", "Yuki", "Chen", "Mark",  "Sofia", "David", "Elif", "Hannah", "Lucas"};
// Accented letters and the three-word "van der Berg" are here so that the family-name rule meets
// more than plain single words.
const char* const kFamily[] = {"García",  "Zhang",  "van der Berg", "Natarajan", "Rossi",  "Novak",
                               "Fischer", "Mensah", "Moreau",       "Haddad",    "Tanaka", "Li",
                               "Evans",   "Müller", "Okafor",       "Kowalski",  "Yilmaz", "Andersen"};
const char* const kCjkNames[] = {"张伟", "李娜", "王强", "刘洋", "陈静", "杨帆"};
const char* const kTitleWords[] = {"Learning",  "Sparse", "Retrieval", "Models",      "for",      "Legal",
                                   "Search",    "Trust",  "in",        "Automated",   "Decision", "Systems",
                                   "Evidence",  "from",   "Field",     "Experiments", "Scaling",  "Attention",
                                   "Measuring", "Public", "Policy",    "Networks",    "Adaptive", "Graph",
                                   "Inference", "Robust", "Estimation"};
const char* const kCjkTitle[] = {"基于深度学习的文本检索方法研究", "面向知识图谱的实体对齐技术",
                                 "城市交通流量预测模型研究", "多模态情感分析方法综述"};

// Words are drawn with repetition, so a title may repeat a word or begin with "for" or "in". Each
// word takes one draw from the shared generator, so a different word count changes what later
// papers get.
std::string titleOf(std::mt19937& random, int words) {
  std::string title;
  for (int i = 0; i < words; ++i) {
    if (!title.empty()) title += ' ';
    title += kTitleWords[random() % std::size(kTitleWords)];
  }
  return title;
}

// One generated paper in one of four layouts; the truth is what a reader of the page would write down.
PaperPdf makePaper(std::mt19937& random, int index, Truth& truth) {
  // The layouts take turns: 0 has a journal header, 1 has names in columns with the venue in the
  // foot, 2 has an arXiv stamp, 3 is Chinese. A run whose count is a multiple of four holds equal
  // numbers of each.
  const int layout = index % 4;
  PaperPage first;
  PaperPage second;
  second.lines = bodyLines("second-" + std::to_string(index), 40, 80);
  const int year = 1995 + static_cast<int>(random() % 30);
  truth.year = year;
  // About four papers in five print their DOI. The string below is built either way, and its draw
  // is made either way; the index at its end keeps it unique within a run.
  const bool withDoi = random() % 5 != 0;
  const std::string doi = "10." + std::to_string(1000 + random() % 9000) + "/bench." + std::to_string(year) +
                          "." + std::to_string(index);
  if (withDoi) truth.doi = doi;
  if (layout == 3) {
    truth.title = kCjkTitle[random() % std::size(kCjkTitle)];
    const int count = 1 + static_cast<int>(random() % 3);
    std::string line;
    for (int i = 0; i < count; ++i) {
      const std::string name = kCjkNames[(index + i) % std::size(kCjkNames)];
      truth.authors.push_back(name);
      // The number in ^{ } is printed with the name but left out of the truth, so an import that
      // keeps the mark as part of the name can be told from one that drops it.
      line += (i ? "，" : "") + name + "^{" + std::to_string(i + 1) + "}";
    }
    first.lines = {{"计算机学报 " + std::to_string(year) + "年 第45卷", 8, 72, 40},
                   {truth.title, 18, 120, 100, Face::SansBold},
                   {line, 12, 200, 130},
                   {"1(北京大学 信息科学技术学院 北京 100871)", 9, 150, 150},
                   {"摘要：本文研究文本检索中的深度学习方法，并在三个数据集上评估了检索效果。", 9, 72, 180}};
    if (withDoi) first.lines.push_back({"DOI: " + doi, 8, 72, 52});
  } else {
    const int words = 5 + static_cast<int>(random() % 9);
    truth.title = titleOf(random, words);
    // Long titles break over two lines at a word.
    std::vector<std::string> titleLines{truth.title};
    if (truth.title.size() > 60) {
      // Searching back from position 55 keeps the first line to 55 characters at most. The longest
      // word has 11 letters, so a space is always found. The space at the cut is dropped from both
      // lines while truth.title keeps it, so a right reading has to join the lines with one space.
      const auto cut = truth.title.rfind(' ', 55);
      titleLines = {truth.title.substr(0, cut), truth.title.substr(cut + 1)};
    }
    const int count = 1 + static_cast<int>(random() % 6);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      // The steps differ so that given and family names pair up in changing ways. Paper 4 starts
      // at given name 28 % 18 = 10 and family name 20 % 18 = 2, "Yuki van der Berg", followed by
      // "Chen Novak". With at most six authors, i * 3 stays below 18, so no family name occurs
      // twice in one paper.
      names.push_back(std::string(kGiven[(index * 7 + i) % std::size(kGiven)]) + " " +
                      kFamily[(index * 5 + i * 3) % std::size(kFamily)]);
    }
    truth.authors = names;
    double top = layout == 2 ? 110 : 100;
    if (layout == 0) {
      first.lines.push_back({"Journal of Applied Research " + std::to_string(index % 40) + " (" +
                                 std::to_string(year) + ") 1–20",
                             8, 72, 40});
      if (withDoi) first.lines.push_back({"https://doi.org/" + doi, 8, 72, 52});
    }
    for (const std::string& line : titleLines) {
      first.lines.push_back({line, 17, 72, top, Face::SerifBold});
      top += 21;
    }
    top += 8;
    if (layout == 1) {
      // Names in columns, affiliations beneath; the venue and year in the foot.
      for (std::size_t i = 0; i < names.size() && i < 3; ++i)
        first.lines.push_back({names[i], 12, 72 + 170.0 * static_cast<double>(i), top, Face::Sans});
      // Only three columns were drawn, at 72, 242 and 412. The truth set above must be cut to the
      // same three, or the import would be charged with missing names that are not on the page.
      if (names.size() > 3) names.resize(3);
      truth.authors = names;
      first.lines.push_back({"University of Somewhere", 9, 72, top + 15, Face::Sans});
      first.lines.push_back(
          {"Proceedings of the " + std::to_string(year) + " Conference on Retrieval, pages 1–10", 8, 72,
           760});
      if (withDoi) first.lines.push_back({"DOI: " + doi, 8, 72, 770});
    } else {
      std::string line;
      for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names give "A and B", three give "A, B and C".
        if (i > 0) line += i + 1 == names.size() ? " and " : ", ";
        // Marks cycle through 1 to 3, and the first author also gets the star of the corresponding
        // author: "A^{1,*}, B^{2} and C^{3}".
        line += names[i] + "^{" + std::to_string(i % 3 + 1) + (i == 0 ? ",*" : "") + "}";
      }
      first.lines.push_back({line, 11, 72, top});
      first.lines.push_back(
          {"^{1}Department of Statistics, University of Somewhere", 8, 72, top + 18, Face::SerifItalic});
      first.lines.push_back(
          {"*Corresponding author: someone@example.org", 8, 72, top + 28, Face::SerifItalic});
      if (layout == 2) {
        // The full year stands only in the date at the end of the stamp; the identifier holds just
        // its last two digits. Paper 6 with year 2017 prints "arXiv:1017.01006v1 [cs.LG] 3 Mar
        // 2017".
        first.lines.push_back({"arXiv:" + std::to_string(year % 100 + 1000) + ".0" +
                                   std::to_string(1000 + index) + "v1 [cs.LG] 3 Mar " + std::to_string(year),
                               9, 20, 500});
        // This layout prints its DOI on the second page alone, so a reading that stops after page
        // one misses it.
        if (withDoi) second.lines.push_back({"doi:" + doi, 8, 72, 770});
      }
    }
    first.lines.push_back({"Abstract", 10, 72, top + 50, Face::SerifBold});
    first.lines.push_back(
        {"We study the question at length and report what the evidence shows about it.", 9, 72, top + 64});
  }
  const auto body = bodyLines("first-" + std::to_string(index), 30, 330);
  first.lines.insert(first.lines.end(), body.begin(), body.end());
  second.lines.push_back({"References", 10, 72, 600, Face::SerifBold});
  // A decoy in every paper: this DOI belongs to a cited work. An import that takes it for the
  // paper's own raises the wrong DOI count, also when the paper prints none.
  second.lines.push_back({"[1] B. Lee. Old work. 2015. doi:10.1126/science.1234567", 8, 72, 616});
  PaperPdf paper{{first, second}, {}, {}};
  // Every third paper carries a file name as its embedded title, which must lose against the
  // printed one. Since 3 and 4 share no factor, the decoy reaches each layout within twelve
  // papers.
  if (index % 3 == 0) paper.info = {{"Title", "Microsoft Word - paper" + std::to_string(index) + ".docx"}};
  return paper;
}

// Truth and imported names both pass through the library's own rule, so the score compares family
// names as the library sees them. A change to that rule moves both sides at once.
std::string familyKey(const std::string& name) {
  return library::familyName(name);
}

double importSeconds(const std::filesystem::path& folder, const std::filesystem::path& dbFile,
                     bool readMetadata) {
  std::filesystem::remove(dbFile);
  // SQLite keeps its write-ahead log and shared memory beside the database. They go with it, so
  // that nothing of an earlier run is left next to the new file.
  std::filesystem::remove(dbFile.string() + "-wal");
  std::filesystem::remove(dbFile.string() + "-shm");
  auto db = db::Database::open(dbFile);
  library::ImportOptions options;
  options.readMetadata = readMetadata;
  // The clock starts after the database is open, so creating it is not part of the measured cost.
  const auto start = Clock::now();
  library::importPdfDirectories(*db, {folder.string()}, options);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// At most `bytes` bytes of the text, never cutting a character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  // Returning here also keeps text[bytes] below inside the string. The loop then steps back while
  // the cut falls on a continuation byte: for "张伟", six bytes, and a limit of 4, byte 4 lies
  // inside the second character, the cut moves to 3 and "张" is returned.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

int show(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    try {
      const auto sources = pdf::readMetadataSources(path, pdf::sha256Hex(readFile(path)));
      // The file name is an input to the decision too, so renaming a file may change what is
      // shown.
      const auto m = library::decidePaperMetadata(sources, std::filesystem::path(path).filename().string());
      json authors = m.authors;
      std::cout << path << "\n  title   [" << m.titleSource << "] " << m.title << "\n  authors ["
                << m.authorsSource << "] " << authors.dump() << "\n  year    [" << m.yearSource << "] "
                << (m.year ? std::to_string(*m.year) : "") << "\n  doi     [" << m.doiSource << "] " << m.doi
                << "\n  venue   [" << m.venueSource << "] " << m.venue << "\n  abstract "
                << utf8Prefix(m.abstract, 80) << "\n";
    } catch (const std::exception& error) {
      std::cout << path << "\n  failed: " << error.what() << "\n";
    }
  }
  return 0;
}

// The lines of the first pages as the reading sees them: page, block, box, size, weight, first font, text.
int lines(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const auto sources = pdf::readMetadataSources(path, pdf::sha256Hex(readFile(path)));
    std::cout << path << " (" << sources.pageWidth << " x " << sources.pageHeight << ")\n";
    for (const pdf::LayoutLine& line : sources.lines) {
      // The font name is padded or cut to ten characters to keep the text column aligned. The
      // pointer from line.text() stays valid because a temporary lives until the whole call ends.
      std::printf("  p%d b%-3d x%5.0f-%-5.0f y%5.0f-%-5.0f %5.1f%s %-10.10s %s\n", line.pageNumber,
                  line.block, line.x0, line.x1, line.y0, line.y1, line.size(), line.bold() ? "b" : " ",
                  line.spans.empty() ? "" : line.spans.front().font.c_str(), line.text().c_str());
    }
  }
  return 0;
}

// The time the decision alone takes on each file's sources, read once: what the reading adds to an import
// beyond MuPDF's layout of the first pages.
int decide(int argc, char** argv) {
  constexpr int kRepeats = 200;
  double total = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    try {
      const auto sources = pdf::readMetadataSources(path, pdf::sha256Hex(readFile(path)));
      const std::string name = std::filesystem::path(path).filename().string();
      const auto start = Clock::now();
      for (int k = 0; k < kRepeats; ++k) library::decidePaperMetadata(sources, name);
      // Adds the mean time of one decision on this file, in seconds. Two files whose 200 repeats
      // take 0.1 s and 0.3 s add 0.0005 and 0.0015, printed below as 1.000 ms a file.
      total += std::chrono::duration<double>(Clock::now() - start).count() / kRepeats;
    } catch (const std::exception& error) {
      std::cout << path << "\n  failed: " << error.what() << "\n";
    }
  }
  // The lower bound of 1 avoids a division by zero when no file is given.
  std::printf("decision on %d files: %.3f ms a file\n", argc - 2, 1000 * total / std::max(1, argc - 2));
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "show") return show(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "decide") return decide(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "lines") return lines(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: metadata_bench <work-folder> [papers] [pdf-folder]\n";
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 80;
  const std::filesystem::path papers = work / "generated";
  // Clears only the generated subfolder. Papers left from a larger earlier run would otherwise be
  // imported and timed with the new ones.
  std::filesystem::remove_all(papers);
  std::filesystem::create_directories(papers);

  // The seed is fixed, and the draws use the raw engine with a remainder rather than a library
  // distribution, so the same count gives the same papers with any standard library. Adding or
  // removing a draw in makePaper changes the papers after it.
  std::mt19937 random(20240517);
  std::vector<Truth> truths;
  for (int i = 0; i < count; ++i) {
    Truth truth;
    truth.file = "paper-" + std::to_string(i) + ".pdf";
    // makePaper fills in the truth here, so the copy into truths has to come after this call.
    writeFile(papers / truth.file, writePaperPdf(makePaper(random, i, truth)));
    truths.push_back(truth);
  }

  const std::filesystem::path dbFile = work / "metadata.db";
  // Run for the rows it leaves behind; the time is ignored.
  importSeconds(papers, dbFile, true);
  auto db = db::Database::open(dbFile);
  int titles = 0, years = 0, dois = 0, wrongDois = 0, printedDois = 0;
  double truePositives = 0, found = 0, expected = 0;
  for (const Truth& truth : truths) {
    const json rows = db->select(
        "SELECT title, authors_json, year, doi FROM papers JOIN paper_files ON paper_files.paper_id = "
        "papers.id "
        "WHERE paper_files.filename = $1",
        {truth.file});
    if (rows.empty()) continue;
    const json& row = rows.at(0);
    if (row["title"] == truth.title)
      ++titles;
    else
      std::cerr << "title  " << truth.file << ": " << row["title"] << " != " << truth.title << "\n";
    // The column holds the authors as JSON text inside a string, so it needs a parse of its own.
    const auto authors = json::parse(row["authors_json"].get<std::string>()).get<std::vector<std::string>>();
    // A multiset lets each expected name be matched once. If the import lists one author twice,
    // the second finds nothing left and only adds to found, which lowers precision.
    std::multiset<std::string> want;
    for (const auto& name : truth.authors) want.insert(familyKey(name));
    expected += static_cast<double>(want.size());
    found += static_cast<double>(authors.size());
    for (const auto& name : authors) {
      const auto hit = want.find(familyKey(name));
      if (hit != want.end()) {
        ++truePositives;
        // Erasing by iterator removes one entry; erasing by key would remove all equal names.
        want.erase(hit);
      }
    }
    // What is left was expected but not found. Surplus names alone print nothing here and show
    // only in the precision.
    if (!want.empty()) std::cerr << "authors " << truth.file << ": " << row["authors_json"] << "\n";
    if (truth.year && row["year"].is_number() && row["year"].get<int>() == *truth.year)
      ++years;
    else
      std::cerr << "year   " << truth.file << ": " << row["year"] << " != " << truth.year.value_or(0) << "\n";
    const std::string doi = row["doi"].is_string() ? row["doi"].get<std::string>() : "";
    if (!truth.doi.empty()) ++printedDois;
    if (!truth.doi.empty() && doi == truth.doi) ++dois;
    // A missing DOI is not a wrong one: it only lowers the share of printed DOIs found.
    if (!doi.empty() && doi != truth.doi) {
      ++wrongDois;
      std::cerr << "doi    " << truth.file << ": " << doi << " != " << truth.doi << "\n";
    }
  }
  const double precision = found > 0 ? truePositives / found : 0;
  const double recall = expected > 0 ? truePositives / expected : 0;
  // The harmonic mean of both. With 200 expected, 190 found and 180 matched, precision is 0.947,
  // recall 0.900 and F1 0.923. The guards give 0 when nothing was found or expected.
  const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
  std::printf("accuracy on %d generated papers\n", count);
  // Divided by the papers generated, not the rows read, so a paper that never reached the database
  // counts as a wrong title.
  std::printf("  title right        %5.1f %%\n", 100.0 * titles / count);
  std::printf("  authors family F1  %5.3f (precision %.3f, recall %.3f)\n", f1, precision, recall);
  std::printf("  year right         %5.1f %%\n", 100.0 * years / count);
  std::printf("  printed DOI found  %5.1f %% of %d\n", printedDois ? 100.0 * dois / printedDois : 0.0,
              printedDois);
  std::printf("  wrong DOI          %d\n", wrongDois);

  // A given folder replaces the generated papers for the timing only; the accuracy above never
  // uses it.
  const std::filesystem::path folder = argc > 3 ? std::filesystem::path(argv[3]) : papers;
  // A file of its own, because db still holds metadata.db open and importSeconds deletes the file
  // it is given.
  const std::filesystem::path costDb = work / "cost.db";
  double with = 0, without = 0;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    // Both ways run in every round, so a slow drift in the machine's load falls on both sums
    // rather than on one.
    without += importSeconds(folder, costDb, false);
    with += importSeconds(folder, costDb, true);
  }
  std::printf("import of %s, %d rounds alternated\n", folder.c_str(), kRounds);
  std::printf("  without reading    %7.3f s\n", without / kRounds);
  std::printf("  with reading       %7.3f s\n", with / kRounds);
  // Both sums cover the same number of rounds, so their ratio equals that of the means: 10.4 s
  // against 10.0 s gives 1.040. The goal is only printed; missing it does not change the exit
  // code.
  std::printf("  ratio              %7.3f (goal <= 1.05)\n", with / without);
  return 0;
}
