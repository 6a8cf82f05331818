// Writes on a disk that fills up while quorvel-headless runs: every kind of write the interface makes is
// refused as "DiskFullError" with its sentence, not as SQLite's text or another write's message; nothing
// acknowledged before is lost; and each write succeeds once space is free again. The disk is a small tmpfs
// (needs root; skipped elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/integrity.h"
#include "db/storage_errors.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/headless_shell.h"
#include "tests/support/small_disk.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
using quorvel::testing::HttpAnswer;
namespace fixtures = quorvel::testing::pdf;

struct Session {
  const HeadlessShell& shell;
  std::string paperId;  // a paper imported before the disk filled
  std::string pdfFolder;

  json ok(const std::string& command, const json& args = json::object()) const {
    const HttpAnswer answer = shell.call(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return answer.json();
  }
  json paper() const {
    for (const json& paper : ok("list_library_papers")) {
      if (paper["id"] == paperId) return paper;
    }
    return nullptr;
  }
};

struct WriteCase {
  const char* name;
  // The write as the interface sends it, tried with the disk full and again once it is freed.
  std::function<HttpAnswer(const Session&)> write;
  // Whether what the write stores is in the Library now.
  std::function<bool(const Session&)> stored;
};

bool hasTitle(const Session& session, const std::string& title) {
  for (const json& paper : session.ok("list_library_papers")) {
    if (paper["title"] == title) return true;
  }
  return false;
}

const std::vector<WriteCase>& writeCases() {
  static const std::vector<WriteCase> cases = {
      {"import",
       [](const Session& s) {
         return s.shell.call("import_pdf_files", {{"paths", {s.pdfFolder + "/Second_Paper.pdf"}}});
       },
       [](const Session& s) { return hasTitle(s, "Second Paper"); }},
      {"card field",
       [](const Session& s) {
         return s.shell.call(
             "save_card_field",
             {{"paperId", s.paperId}, {"fieldKey", "keyFindings"}, {"value", "Trust grows."}});
       },
       [](const Session& s) {
         return s.ok("load_current_card", {{"paperId", s.paperId}})["content"].value("keyFindings", "") ==
                "Trust grows.";
       }},
      {"metadata edit",
       [](const Session& s) {
         return s.shell.call("update_paper_metadata",
                             {{"paperId", s.paperId}, {"fields", {{"title", "Trust, revisited"}}}});
       },
       [](const Session& s) { return s.paper()["title"] == "Trust, revisited"; }},
      {"collection",
       [](const Session& s) {
         return s.shell.call("create_collection", {{"name", "Methods"}});
       },
       [](const Session& s) {
         for (const json& collection : s.ok("list_collections")) {
           if (collection["name"] == "Methods") return true;
         }
         return false;
       }},
      {"tag",
       [](const Session& s) {
         return s.shell.call("add_paper_tag", {{"paperId", s.paperId}, {"tagName", "survey"}});
       },
       [](const Session& s) {
         const json paper = s.paper();
         for (const json& tag : paper["tags"]) {
           if (tag["name"] == "survey") return true;
         }
         return false;
       }},
      {"note",
       [](const Session& s) {
         return s.shell.call("add_paper_note", {{"paperId", s.paperId}, {"content", "Check the sample."}});
       },
       [](const Session& s) {
         return s.ok("list_paper_notes", {{"paperId", s.paperId}}).size() == 1;
       }},
      {"setting",
       [](const Session& s) {
         return s.shell.call("write_setting", {{"key", "ui_language"}, {"value", "zh-Hant"}});
       },
       [](const Session& s) { return s.ok("read_language_settings")["uiLanguage"] == "zh-Hant"; }},
  };
  return cases;
}

// The disk's sentence and kind, wherever the write reports it: as the command's failure, or for an import
// as the failure of the file it could not save.
std::string diskFullReport(const std::string& name, const HttpAnswer& answer) {
  const json body = answer.json();
  if (name == "import" && answer.status == 200) {
    if (body["imported"] != 0 || body["failed"].size() != 1) return "imported anyway: " + answer.body;
    return body["failed"][0].value("error", "") == db::kDiskFullMessage ? "named" : answer.body;
  }
  const json error = body.is_object() ? body["error"] : json();
  if (answer.status == 200 || !error.is_object()) return "not an application error: " + answer.body;
  return error["name"] == "DiskFullError" && error["message"] == db::kDiskFullMessage ? "named" : answer.body;
}

// Waits until nothing in the folder has changed for half a second: the background work an import starts
// (the backup taken after it) must be over before the disk is filled, or a copy it gives up frees room.
void waitUntilTheFolderIsQuiet(const std::filesystem::path& folder) {
  const auto state = [&] {
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
      if (entry.is_regular_file(ignored)) {
        bytes += entry.file_size(ignored);
        ++files;
      }
    }
    return std::make_pair(bytes, files);
  };
  auto last = state();
  int quietPolls = 0;
  for (int poll = 0; poll < 300 && quietPolls < 5; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = state();
    quietPolls = now == last ? quietPolls + 1 : 0;
    last = now;
  }
}

TEST(DiskFull, EveryWriteNamesTheDiskLosesNothingAndWorksAgainOnceSpaceIsFree) {
  quorvel::testing::TempDir temp;
  const std::filesystem::path config = temp / "disk";
  const auto disk = quorvel::testing::SmallDisk::mount(config, "16m");
  if (!disk) GTEST_SKIP() << "needs root to mount a tmpfs";
  // The PDFs live elsewhere: only the Library's disk fills.
  const std::filesystem::path pdfs = temp / "pdfs";
  std::filesystem::create_directories(pdfs);
  fixtures::writeFile(pdfs / "First_Paper.pdf", fixtures::simplePdf({fixtures::textOps({"Trust in AI"})}));
  fixtures::writeFile(pdfs / "Second_Paper.pdf", fixtures::simplePdf({fixtures::textOps({"Adoption of AI"}),
                                                                      fixtures::textOps({"Page 2"})}));

  std::string before;
  {
    HeadlessShell shell(config);
    Session session{shell, "", pdfs.string()};
    const json first = session.ok("import_pdf_files", {{"paths", {(pdfs / "First_Paper.pdf").string()}}});
    ASSERT_EQ(first["imported"], 1) << first.dump();
    session.paperId = first.value("firstPaperId", "");
    ASSERT_FALSE(session.paperId.empty()) << first.dump();
    session.ok("create_collection", {{"name", "Kept"}});
    session.ok("save_card_field", {{"paperId", session.paperId}, {"fieldKey", "sample"}, {"value", "412"}});
    const auto acknowledged = [&] {
      return json{session.ok("list_library_papers"), session.ok("list_collections"),
                  session.ok("load_current_card", {{"paperId", session.paperId}})["content"]}
          .dump();
    };
    // Recognition of the scanned-looking page and the backup after the import run in the background; the
    // disk is filled once they are over, so that what was acknowledged stays what it is.
    for (int poll = 0; poll < 300; ++poll) {
      const json papers = session.ok("list_library_papers");
      const bool settled = std::all_of(papers.begin(), papers.end(), [](const json& paper) {
        const std::string ocr = paper.value("ocrStatus", "");
        return ocr != "pending" && ocr != "running";
      });
      if (settled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waitUntilTheFolderIsQuiet(config);
    before = acknowledged();
    disk->fill();
    for (const WriteCase& write : writeCases()) {
      SCOPED_TRACE(write.name);
      EXPECT_EQ(diskFullReport(write.name, write.write(session)), "named");
      EXPECT_FALSE(write.stored(session)) << "nothing of a refused write is kept";
    }
    // A full disk is never mistaken for a taken name, however often it is tried.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(diskFullReport("collection",
                               shell.call("create_collection", {{"name", "Try " + std::to_string(i)}})),
                "named");
    }
    EXPECT_EQ(acknowledged(), before);

    disk->freeSpace();
    for (const WriteCase& write : writeCases()) {
      SCOPED_TRACE(write.name);
      const HttpAnswer answer = write.write(session);
      EXPECT_EQ(answer.status, 200) << answer.body;
      if (std::string(write.name) == "import") {
        EXPECT_EQ(answer.json()["imported"], 1) << answer.body;
        EXPECT_EQ(answer.json()["indexedPages"], 2) << answer.body;
      }
      EXPECT_TRUE(write.stored(session));
    }
    EXPECT_EQ(shell.terminate(), 0);
  }
  // What was acknowledged is in the file itself, and the file is sound.
  EXPECT_EQ(db::quickCheck(db::databasePath(config)), std::nullopt);
  auto database = db::Database::open(db::databasePath(config));
  EXPECT_EQ(database->select("SELECT count(*) AS n FROM papers").at(0)["n"], 2);
  EXPECT_EQ(database->select("SELECT count(*) AS n FROM collections").at(0)["n"], 2);
  EXPECT_EQ(database->select("SELECT count(*) AS n FROM paper_notes").at(0)["n"], 1);
}

}  // namespace
}  // namespace quorvel::library
