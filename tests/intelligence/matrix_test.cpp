// Projects and their papers, the literature matrix's rows, cells and evidence counts, and its exports read
// back: CSV by a parser, XLSX by unzipping its sheet XML (xlsx_rows.py), Markdown as text.
#include "app/intelligence/matrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "app/intelligence/matrix_export.h"
#include "app/intelligence/projects.h"
#include "app/library/library_queries.h"
#include "common/errors.h"
#include "intelligence_fixture.h"

namespace quorvel::intelligence {
namespace {

using testing::IntelligenceTest;
using testing::Json;

// Reads the bytes unchanged, so that CRLF and the byte order mark can be checked. A file that
// cannot be opened yields an empty string.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// RFC 4180: quoted fields may hold commas, quotes (doubled) and line breaks; rows end in CRLF.
std::vector<std::vector<std::string>> parseCsv(std::string_view text) {
  // Starts with one empty row so that back() is valid from the first character on.
  std::vector<std::vector<std::string>> table(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a quote followed by another stands for one literal quote and both
      // characters are consumed. Any other quote closes the quoted part, so """a""" is read as "a"
      // with its quotes.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      table.back().push_back(std::move(field));
      // A moved-from string is valid but its content is unspecified, so it is cleared before the
      // next field is collected.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      table.back().push_back(std::move(field));
      field.clear();
      // The next row is opened as soon as a row ends, which leaves an empty one after the final
      // CRLF; that row is dropped after the loop. A bare line feed outside quotes does not end a
      // row but lands in the field, so wrong line ends show up as a wrong table.
      table.emplace_back();
      ++i;
    } else {
      field.push_back(c);
    }
  }
  if (table.back().empty()) table.pop_back();
  return table;
}

// Runs the helper script on the workbook and parses the JSON it prints. If the pipe does not open
// or the script prints nothing, the text is empty and Json::parse throws, which fails the test.
// The pipe is closed by pclose through the unique_ptr, also when something throws before the end.
Json readXlsx(const std::filesystem::path& path) {
  const std::string command = std::string("python3 ") + QUORVEL_XLSX_ROWS + " '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return Json::parse(out);
}

// Sets up three papers, of which pa and pb belong to the project and pc stays outside. The texts
// hold what the exports must escape: commas, quotes, line breaks, a pipe and Chinese characters.
class MatrixTest : public IntelligenceTest {
 protected:
  void SetUp() override {
    IntelligenceTest::SetUp();
    // The number 7 among the authors is not a name and must be skipped, so the cell reads "Ada Li;
    // Bo Wu". The title carries a comma and quotes for the CSV test.
    addPaper("pb", "beta: trust, \"quoted\"", R"(["Ada Li", 7, "Bo Wu"])", 2020, "MIS Quarterly");
    addPaper("pa", "Alpha 信任研究", "[]", std::nullopt);
    addPaper("pc", "Gamma outside", "[]", 2019);
    putCard("pa",
            Json{{"keyFindings", "• 信任正向影响采纳意愿\n• Second | line"}, {"sample", "412 employees"}});
    putCard("pb", Json{{"keyFindings", "Trust matters, a lot"}});
    putEvidence("a-ai-unv", "pa", "keyFindings", "信任正向影响采纳意愿", "ai", "unverified", 5,
                "信任正向影响采纳意愿。");
    putEvidence("a-own-ver", "pa", "keyFindings", "second", "user", "verified", 2, "Second line");
    // The rejected item sits in the same field as two valid ones, so counts and exports must show
    // two there and not three.
    putEvidence("a-rej", "pa", "keyFindings", "rejected claim", "ai", "rejected", 1);
    putEvidence("a-sample", "pa", "sample", "412", "ai", "verified", 1, "412 employees");
    const auto project =
        createProject(*database, {.title = "Review", .researchQuestion = "How does trust work?"});
    projectId = project.at("id").get<std::string>();
    setProjectPapers(*database, projectId, {"pa", "pb"}, {});
  }

  // Passing std::nullopt is different from passing no argument: it hands the choice of columns to
  // the saved layout or the defaults, while the plain call asks for these five.
  LiteratureMatrix load(std::optional<std::vector<std::string>> columns = std::vector<std::string>{
                            "title", "authors", "year", "venue", "keyFindings"}) {
    return loadLiteratureMatrix(*database, {.projectId = projectId}, columns);
  }

  std::string projectId;
};

TEST_F(MatrixTest, RowsAreTheProjectsPapersWithTextCountsAndEvidenceIds) {
  const LiteratureMatrix matrix = load();
  ASSERT_EQ(matrix.rows.size(), 2u);
  EXPECT_EQ(matrix.rows[0].paperId, "pa");  // by title, case blind
  EXPECT_EQ(matrix.rows[1].cells[1].text, "Ada Li; Bo Wu");
  EXPECT_EQ(matrix.rows[1].cells[2].text, "2020");
  EXPECT_EQ(matrix.rows[0].cells[2].text, "");
  EXPECT_EQ(matrix.rows[1].cells[3].text, "MIS Quarterly");
  // The title is a field of the paper and not of its card. That is why its evidence is null in the
  // JSON below, whereas a card field without evidence has counts of zero.
  EXPECT_FALSE(matrix.rows[0].cells[0].card);

  const MatrixCell& findings = matrix.rows[0].cells[4];
  EXPECT_EQ(findings.text, "• 信任正向影响采纳意愿\n• Second | line");
  EXPECT_EQ(findings.evidence.total, 2);  // the rejected item does not count
  EXPECT_EQ(findings.evidence.verified, 1);
  EXPECT_EQ(findings.evidence.unverified, 1);
  EXPECT_EQ(findings.evidence.ai, 1);
  EXPECT_EQ(findings.evidence.own, 1);
  EXPECT_EQ(findings.evidenceIds, (std::vector<std::string>{"a-own-ver", "a-ai-unv"}));
  EXPECT_EQ(matrix.rows[1].cells[4].evidence.total, 0);

  const Json wire = toJson(matrix);
  EXPECT_EQ(wire["rows"][0]["cells"]["keyFindings"]["evidence"],
            Json::parse(R"({"total": 2, "verified": 1, "unverified": 1, "ai": 1, "own": 1})"));
  EXPECT_TRUE(wire["rows"][0]["cells"]["title"]["evidence"].is_null());
}

TEST_F(MatrixTest, ColumnsComeFromTheCallTheSavedLayoutOrTheDefaults) {
  // This has to run before a layout is saved, as the same call then returns the layout's columns.
  EXPECT_EQ(load(std::nullopt).columns, defaultMatrixColumns());
  saveMatrixLayout(*database, projectId, Json::parse(R"({"columns": [{"key": "sample", "width": 300},
                                                                    {"key": "title"}]})"));
  EXPECT_EQ(load(std::nullopt).columns, (std::vector<std::string>{"sample", "title"}));
  EXPECT_EQ(loadProject(*database, projectId)["matrixLayout"],
            Json::parse(R"({"columns": [{"key": "sample", "width": 300}, {"key": "title"}]})"));
  // A column repeated in the call is merged into one, but a layout that repeats a column is
  // refused, as the second of the bad layouts below shows.
  EXPECT_EQ(load(std::vector<std::string>{"year", "year"}).columns, std::vector<std::string>{"year"});

  const char* const kBadLayouts[] = {R"({"columns": [{"key": "doi"}]})", R"({"columns": [{"key": "title"},
      {"key": "title"}]})",
                                     R"({"columns": [{"key": "title", "width": 5}]})",
                                     R"({"columns": "title"})"};
  for (const char* layout : kBadLayouts) {
    EXPECT_THROW(saveMatrixLayout(*database, projectId, Json::parse(layout)), AppError) << layout;
  }
  EXPECT_THROW(load(std::vector<std::string>{"title", "doi"}), AppError);
  // A matrix covers a project or a collection, and naming both is refused. With neither, as in the
  // last check of this test, it covers the whole library: pa, pb and pc.
  EXPECT_THROW(loadLiteratureMatrix(*database, {.projectId = projectId, .collectionId = "c"}, std::nullopt),
               AppError);
  EXPECT_THROW(loadLiteratureMatrix(*database, {.projectId = std::string("gone")}, std::nullopt), AppError);

  database->execute("INSERT INTO collections (id, name) VALUES ('c1', 'Reading')");
  database->execute("INSERT INTO collection_papers (collection_id, paper_id) VALUES ('c1', 'pc')");
  const auto collection = loadLiteratureMatrix(*database, {.collectionId = std::string("c1")}, std::nullopt);
  ASSERT_EQ(collection.rows.size(), 1u);
  EXPECT_EQ(collection.rows[0].paperId, "pc");
  EXPECT_EQ(loadLiteratureMatrix(*database, {}, std::nullopt).rows.size(), 3u);
}

TEST_F(MatrixTest, CsvIsUtf8WithAByteOrderMarkAndQuotesWhatNeedsIt) {
  const auto path = folder.path() / "matrix.csv";
  const auto result = exportLiteratureMatrix(
      *database, {.scope = {.projectId = projectId},
                  .columns = std::vector<std::string>{"title", "authors", "keyFindings"},
                  .format = MatrixFormat::Csv,
                  .path = path.string(),
                  .labels = Json{{"title", "标题"}, {"keyFindings", "主要发现"}}});
  EXPECT_EQ(result.rows, 2);
  const std::string text = fileText(path);
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  // The three bytes of the byte order mark are cut off, since they would otherwise become part of
  // the first heading. The size compared at the end does include them.
  const auto table = parseCsv(std::string_view(text).substr(3));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"标题", "Authors", "主要发现"}));
  EXPECT_EQ(table[1],
            (std::vector<std::string>{"Alpha 信任研究", "", "• 信任正向影响采纳意愿\n• Second | line"}));
  EXPECT_EQ(table[2],
            (std::vector<std::string>{"beta: trust, \"quoted\"", "Ada Li; Bo Wu", "Trust matters, a lot"}));
  EXPECT_EQ(result.bytes, static_cast<std::int64_t>(text.size()));
}

// Titles come from the PDFs and findings from the cloud: a cell a spreadsheet would run as a formula is
// written as text, and a plain number stays a number.
TEST_F(MatrixTest, CsvCellsThatSpreadsheetsWouldRunAreWrittenAsText) {
  // A leading apostrophe makes a spreadsheet treat the cell as text. "-2+3" gets one because it is
  // an expression, "-0.5" does not because it is a plain number, and "A = B" does not because the
  // equals sign is not at the start.
  const struct {
    const char* title;
    const char* written;
  } cases[] = {
      {"=HYPERLINK(\"http://example.com\")", "'=HYPERLINK(\"http://example.com\")"},
      {"+1+1", "'+1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-2+3", "'-2+3"},
      {"-0.5", "-0.5"},
      {"A = B", "A = B"},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back("f" + std::to_string(i));
    addPaper(ids.back(), cases[i].title, "[]", 2001 + static_cast<int>(i));
  }
  // Swaps the project's papers in one call, adding the six cases and taking out pa and pb, so the
  // file holds the heading and these titles.
  setProjectPapers(*database, projectId, ids, {"pa", "pb"});
  const auto path = folder.path() / "formulas.csv";
  exportLiteratureMatrix(*database, {.scope = {.projectId = projectId},
                                     .columns = std::vector<std::string>{"title"},
                                     .format = MatrixFormat::Csv,
                                     .path = path.string()});
  // Rows are sorted by title and not in the order of the cases, so the written cells are looked up
  // by value. The heading ends up in the set as well, which does not disturb the lookups.
  std::set<std::string> written;
  for (const auto& row : parseCsv(fileText(path).substr(3))) written.insert(row.at(0));
  for (const auto& c : cases) EXPECT_EQ(written.count(c.written), 1u) << c.title;
}

TEST_F(MatrixTest, XlsxHasAFrozenWrappedMatrixSheetAndAnEvidenceSheetWithPages) {
  // The upper-case ending is deliberate: the check of the file name must accept it for the XLSX
  // format.
  const auto path = folder.path() / "matrix.XLSX";
  // The export below names no columns, so it has to take them from this layout.
  saveMatrixLayout(*database, projectId, Json::parse(R"({"columns": [{"key": "title", "width": 280},
                                                                    {"key": "keyFindings"}, {"key": "sample"}]})"));
  exportLiteratureMatrix(*database, {.scope = {.projectId = projectId},
                                     .format = MatrixFormat::Xlsx,
                                     .path = path.string(),
                                     .labels = Json{{"sheet.evidence", "证据"}}});
  const Json book = readXlsx(path);
  ASSERT_EQ(book["sheets"].size(), 2u) << book.dump();
  const Json& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["name"], "Matrix");
  EXPECT_EQ(sheet["frozen"], Json::parse(R"({"rows": 1, "columns": 1})"));
  EXPECT_TRUE(sheet["wrapped"]);
  EXPECT_EQ(sheet["rows"][0], Json::array({"Title", "Key findings", "Sample"}));
  EXPECT_EQ(sheet["rows"][1],
            Json::array({"Alpha 信任研究", "• 信任正向影响采纳意愿\n• Second | line", "412 employees"}));
  // Two cells and not three: pb has no sample, and its empty last cell does not appear in the row
  // read back.
  EXPECT_EQ(sheet["rows"][2], Json::array({"beta: trust, \"quoted\"", "Trust matters, a lot"}));

  const Json& evidence = book["sheets"][1];
  EXPECT_EQ(evidence["name"], "证据");
  EXPECT_EQ(evidence["frozen"]["rows"], 1);
  EXPECT_EQ(evidence["rows"][0],
            Json::array({"Paper", "Field", "Page", "Snippet", "Claim", "Status", "Source"}));
  ASSERT_EQ(evidence["rows"].size(), 4u) << "three kept items; the rejected one is left out";
  EXPECT_EQ(evidence["rows"][1], Json::array({"Alpha 信任研究", "Key findings", "2", "Second line", "second",
                                              "verified", "user"}));
  EXPECT_EQ(evidence["rows"][2][2], "5");
  EXPECT_EQ(evidence["rows"][2][6], "AI");
  // The sample item is on page 1 and still comes after the finding on page 5, so the items are
  // grouped by field before the page matters.
  EXPECT_EQ(evidence["rows"][3][1], "Sample");
}

TEST_F(MatrixTest, MarkdownEscapesCellsAndListsTheEvidence) {
  const auto path = folder.path() / "matrix.md";
  // The request narrows the matrix to one paper and two columns, and the evidence follows it: the
  // sample item of pa is not listed because its column was not asked for. In the table a line
  // break becomes <br> and a pipe is escaped, as either would break the row.
  exportLiteratureMatrix(*database, {.scope = {.projectId = projectId},
                                     .columns = std::vector<std::string>{"title", "keyFindings"},
                                     .paperIds = std::vector<std::string>{"pa"},
                                     .format = MatrixFormat::Markdown,
                                     .path = path.string()});
  EXPECT_EQ(fileText(path),
            "| Title | Key findings |\n"
            "| --- | --- |\n"
            "| Alpha 信任研究 | • 信任正向影响采纳意愿<br>• Second \\| line |\n"
            "\n## Evidence\n\n### Alpha 信任研究\n\n"
            "- **Key findings**, Page 2 (verified, user): “Second line” — second\n"
            "- **Key findings**, Page 5 (unverified, AI): “信任正向影响采纳意愿。” — 信任正向影响采纳意愿\n");
}

TEST_F(MatrixTest, AnExportIsCheckedBeforeItWritesAndReplacesTheFileWhole) {
  const auto path = folder.path() / "old.csv";
  // The temporary stream is closed at the end of this statement, so "old" is on disk before the
  // first export is tried.
  std::ofstream(path) << "old";
  struct Case {
    const char* name;
    MatrixExport request;
  };
  const Case kRefused[] = {
      {"relative path",
       {.scope = {.projectId = projectId}, .format = MatrixFormat::Csv, .path = "matrix.csv"}},
      {"wrong ending",
       {.scope = {.projectId = projectId}, .format = MatrixFormat::Xlsx, .path = path.string()}},
      {"a paper outside the matrix",
       {.scope = {.projectId = projectId},
        .paperIds = std::vector<std::string>{"pc"},
        .format = MatrixFormat::Csv,
        .path = path.string()}},
  };
  for (const Case& c : kRefused) {
    EXPECT_THROW(exportLiteratureMatrix(*database, c.request), AppError) << c.name;
    // Checked after each refusal, because a request that fails must not have emptied or replaced
    // the file already there. The second and third requests point at this very file.
    EXPECT_EQ(fileText(path), "old") << c.name;
  }
  EXPECT_THROW(matrixFormatNamed("pdf"), AppError);
  // pb is asked for first although pa comes first by title, which makes the order of the request
  // visible in the result. The path is that of the old file, which must now be replaced as a
  // whole.
  exportLiteratureMatrix(*database, {.scope = {.projectId = projectId},
                                     .paperIds = std::vector<std::string>{"pb", "pa"},
                                     .format = MatrixFormat::Csv,
                                     .path = path.string()});
  const auto table = parseCsv(fileText(path).substr(3));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1][0], "beta: trust, \"quoted\"") << "rows in the order asked";
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".quorvel-"), std::string::npos) << entry.path();
  }
  // The setting keeps a list of temporary export files. Once the export is done it must be empty,
  // just as no such file may be left in the folder.
  EXPECT_EQ(rows("SELECT value_json FROM app_settings WHERE key = 'export_temporary_files'"),
            Json::parse(R"([{"value_json": "[]"}])"));
}

TEST_F(MatrixTest, ProjectsShareOnePaperAndLeaveItBehindWhenDeleted) {
  EXPECT_EQ(loadProject(*database, projectId)["researchQuestion"], "How does trust work?");
  const auto second = createProject(*database, {.title = "  Second  ", .description = "Other angle"});
  const std::string secondId = second.at("id").get<std::string>();
  EXPECT_EQ(second["title"], "Second");
  // pa is given twice and counts once, so two papers are added. pb was never in this project, so
  // taking it out changes nothing and counts as zero.
  const auto change = setProjectPapers(*database, secondId, {"pa", "pa", "pc"}, {"pb"});
  EXPECT_EQ(change.added, 2);
  EXPECT_EQ(change.removed, 0);
  EXPECT_EQ(change.paperCount, 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM project_papers WHERE paper_id = 'pa'"), 2);
  // pb alone would be a valid addition. It is paired with an unknown id so that the count below,
  // still 2, shows that nothing was written before the refusal.
  EXPECT_THROW(setProjectPapers(*database, secondId, {"pb", "nope"}, {}), AppError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM project_papers WHERE project_id = $1", {secondId}), 2)
      << "an unknown paper refuses the whole change";

  archiveProject(*database, projectId, true);
  const Json active = listProjects(*database, false);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["id"], secondId);
  EXPECT_EQ(active[0]["paperCount"], 2);
  const Json all = listProjects(*database, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["archived"], true);

  // An empty description clears the stored one, and the title, which is not named here, is left
  // alone. A blank title, tried below, is refused instead of clearing anything.
  const auto updated = updateProject(*database, secondId, {.description = "", .researchQuestion = "Why?"});
  EXPECT_TRUE(updated["description"].is_null());
  EXPECT_EQ(updated["title"], "Second");
  EXPECT_EQ(updated["researchQuestion"], "Why?");
  EXPECT_THROW(updateProject(*database, secondId, {.title = " "}), AppError);

  const auto note = addProjectNote(*database, secondId, " Gap: no field studies ", "Gaps");
  EXPECT_EQ(note["content"], "Gap: no field studies");
  // Without a title the note keeps the one it has; only its content is replaced.
  updateProjectNote(*database, note["id"].get<std::string>(), "Gap: few field studies", std::nullopt);
  EXPECT_EQ(listProjectNotes(*database, secondId)[0]["title"], "Gaps");
  EXPECT_EQ(loadProject(*database, secondId)["noteCount"], 1);
  EXPECT_THROW(addProjectNote(*database, secondId, "  ", std::nullopt), AppError);

  // One of the two projects is archived by now, so the overview counts archived projects too.
  EXPECT_EQ(library::loadLibraryOverview(*database).projects, 2);
  // Takes the project's notes and paper links with it but no papers: all three remain, and pa
  // keeps its link to the archived project. Deleting the same project again is refused.
  deleteProject(*database, secondId);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM papers"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM project_notes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM project_papers WHERE paper_id = 'pa'"), 1);
  EXPECT_THROW(deleteProject(*database, secondId), AppError);
  EXPECT_EQ(library::loadLibraryOverview(*database).projects, 1);
}

}  // namespace
}  // namespace quorvel::intelligence
