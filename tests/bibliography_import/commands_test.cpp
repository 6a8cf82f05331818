// import_bibliography through quorvel-headless, as the interface calls it: the summary on the wire, and the
// refusals in the failure format with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"

namespace quorvel::bibimport {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
using quorvel::testing::HttpAnswer;
namespace fixtures = quorvel::testing::pdf;

// Sends import_bibliography to a running headless shell and checks the JSON that comes back. SetUp
// writes a small bibliography folder, a test posts its path as a command argument, and the status
// and body are compared with what the interface relies on. Further commands to the same shell then
// show what its Library holds, so the tests do not open the database themselves.
class ImportBibliographyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "lib" / "papers");
    fixtures::writeFile(folder_ / "lib" / "papers" / "a.pdf",
                        fixtures::simplePdf({fixtures::textOps({"Calibrated trust in decision aids"})}));
    // The two entries take different ways: garcia2021 links a PDF that exists and is imported,
    // lost links one that does not and is only listed.
    fixtures::writeFile(folder_ / "lib" / "refs.bib",
                        "@article{garcia2021, author = {Garc{\\'\\i}a, Ana}, title = {Calibrated Trust},\n"
                        "  year = 2021, groups = {Reading}, file = {:papers/a.pdf:PDF}}\n"
                        "@article{lost, title = {Lost}, file = {:papers/missing.pdf:PDF}}\n");
    fixtures::writeFile(folder_ / "lib" / "empty.bib", "nothing\n");
  }

  // Counts through the shell's own command, so the number is what the running program sees.
  std::int64_t papers() {
    const HttpAnswer answer = shell_.call("count_library_rows", {{"table", "papers"}});
    return answer.json().get<std::int64_t>();
  }

  // The folder must be declared before the shell: the shell's configuration path is built from it,
  // and members are destroyed in reverse order, so the shell goes before its folder.
  fixtures::TempFolder folder_;
  HeadlessShell shell_{folder_ / "config", {"--memory-secrets"}};
};

TEST_F(ImportBibliographyCommand, AnswersWithTheSummary) {
  const HttpAnswer answer =
      shell_.call("import_bibliography", {{"path", (folder_ / "lib" / "refs.bib").string()}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json summary = answer.json();
  EXPECT_EQ(summary["format"], "bibtex");
  EXPECT_EQ(summary["entries"], 2);
  EXPECT_EQ(summary["imported"], 1);
  EXPECT_EQ(summary["collectionsCreated"], json::array({"Reading"}));
  ASSERT_EQ(summary["withoutPdf"].size(), 1u);
  EXPECT_EQ(summary["withoutPdf"][0]["key"], "lost");
  // The detail quotes the path as the entry gives it, relative to the .bib file, not the absolute
  // path that was tried.
  EXPECT_EQ(summary["withoutPdf"][0]["detail"], "file not found: papers/missing.pdf");
  EXPECT_EQ(summary["pdfImport"]["imported"], 1);
  const json paper = shell_.call("list_library_papers").json().at(0);
  EXPECT_EQ(paper["title"], "Calibrated Trust");

  // The same file again, taking its metadata: the paper is a duplicate that took it.
  const HttpAnswer again =
      shell_.call("import_bibliography",
                  {{"path", (folder_ / "lib" / "refs.bib").string()}, {"takeTheirMetadata", true}});
  ASSERT_EQ(again.status, 200) << again.body;
  // Only garcia2021 counts here; lost still has no PDF, so it is neither a duplicate nor a new
  // paper.
  EXPECT_EQ(again.json()["duplicates"], 1);
  EXPECT_EQ(again.json()["updated"], 1);
  EXPECT_EQ(papers(), 1);
}

// Argument checks fail as bare messages, the import's own checks as application errors.
TEST_F(ImportBibliographyCommand, RefusalsWriteNothing) {
  // An application error is an object with a name and a message, while an argument error is a
  // plain string; the error column below holds either form.
  const auto appError = [](const char* message) { return json{{"name", "Error"}, {"message", message}}; };
  const struct {
    const char* name;
    json args;
    json error;
  } cases[] = {
      {"no path", json::object(), "command import_bibliography missing required key path"},
      {"metadata flag of the wrong type",
       {{"path", (folder_ / "lib" / "refs.bib").string()}, {"takeTheirMetadata", "yes"}},
       "invalid args `takeTheirMetadata` for command `import_bibliography`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"relative path",
       {{"path", "lib/refs.bib"}},
       appError("The bibliography file's path must be absolute.")},
      {"a folder",
       {{"path", (folder_ / "lib").string()}},
       appError("The bibliography file is not a readable file.")},
      {"no entries",
       {{"path", (folder_ / "lib" / "empty.bib").string()}},
       appError("The file holds no BibTeX, RIS or CSL JSON entries.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = shell_.call("import_bibliography", c.args);
    EXPECT_NE(answer.status, 200);
    // Comparing the whole body also catches additional fields beside error.
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // One count after the loop covers all the cases, since a paper written by any of them would
  // still be there.
  EXPECT_EQ(papers(), 0);
}

}  // namespace
}  // namespace quorvel::bibimport
