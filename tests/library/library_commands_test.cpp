// The Library's commands end to end through quorvel-headless over loopback HTTP: an import of a real folder
// with its progress events, then queries, organisation and file upkeep as the interface calls them, with
// application errors and bare failures in their wire forms.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/metadata/citations.h"
#include "db/database.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/scanned_pdf.h"
#include "tests/support/headless_shell.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
using quorvel::testing::HttpAnswer;
namespace fixtures = quorvel::testing::pdf;

// Collects the shell's server-sent events until until() has seen what it waits for. The reading thread owns
// a share of the state, so it may outlive the listener until the shell closes the stream.
class EventListener {
 public:
  explicit EventListener(const HeadlessShell& shell) : state_(std::make_shared<State>()) {
    std::thread([state = state_, port = shell.port(), token = shell.token()] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::seconds(60));
      std::string buffer;
      client.Get("/events", {{"X-Quorvel-Token", token}}, [&](const char* data, std::size_t size) {
        buffer.append(data, size);
        std::lock_guard lock(state->mutex);
        state->listening = true;
        for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
          const std::string message = buffer.substr(0, end);
          if (message.rfind("data: ", 0) == 0) state->events.push_back(json::parse(message.substr(6)));
        }
        state->changed.notify_all();
        return !state->stopping;
      });
    }).detach();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->listening; });
  }

  ~EventListener() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }

  // Waits until an event satisfies `done` (at most 120 s: a guard against a hang, long enough for text
  // recognition on a loaded machine); returns the events up to and including the first
  // that does (so back() is that one when it came). Events of other kinds, such as the background integrity
  // check's, may arrive in between.
  std::vector<json> until(const std::function<bool(const json&)>& done) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(120),
                             [&] { return std::any_of(state_->events.begin(), state_->events.end(), done); });
    const auto first = std::find_if(state_->events.begin(), state_->events.end(), done);
    return std::vector<json>(state_->events.begin(),
                             first == state_->events.end() ? first : std::next(first));
  }

  // The events named `name` among those until() returns.
  static std::vector<json> named(const std::vector<json>& events, const std::string& name) {
    std::vector<json> kept;
    std::copy_if(events.begin(), events.end(), std::back_inserter(kept),
                 [&](const json& e) { return e["event"] == name; });
    return kept;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    bool stopping = false;
    std::vector<json> events;
  };
  std::shared_ptr<State> state_;
};

json ok(const HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  return answer.json();
}

class LibraryCommandsTest : public ::testing::Test {
 protected:
  fixtures::TempFolder folder_;
  HeadlessShell shell_{folder_ / "config"};

  std::filesystem::path writePdf(const std::string& name, const std::vector<std::string>& pages) {
    std::vector<std::string> contents;
    for (const auto& text : pages) contents.push_back(fixtures::textOps({text}));
    const auto path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    fixtures::writeFile(path, fixtures::simplePdf(contents));
    return path;
  }
};

TEST_F(LibraryCommandsTest, ImportSearchOrganiseRelinkRemove) {
  writePdf("papers/Smith_2020--Trust-in-AI.pdf",
           {"Trust calibration in automated decision aids", "Organizational adoption of decision aids"});
  writePdf("papers/sub/Jones-2019.pdf", {"Survey methods for measuring trust in colleagues"});
  fixtures::writeFile(folder_ / "papers/fake.pdf", "not a pdf at all");

  EventListener listener(shell_);
  const json summary =
      ok(shell_.call("import_pdf_directories", {{"paths", {(folder_ / "papers").string()}}}));
  EXPECT_EQ(summary["imported"], 2);
  EXPECT_EQ(summary["duplicates"], 0);
  EXPECT_EQ(summary["indexedPages"], 3);
  EXPECT_EQ(summary["extractionFailed"], 0);
  EXPECT_EQ(summary["ocrRequired"], 0);
  ASSERT_EQ(summary["failed"].size(), 1u);
  EXPECT_EQ(summary["failed"][0], (json{{"status", "failed"},
                                        {"path", (folder_ / "papers/fake.pdf").string()},
                                        {"error", "The selected file does not have a valid PDF header."}}));

  const auto events = EventListener::named(
      listener.until([](const json& e) { return e["payload"]["filesProcessed"] == 2; }), "import-progress");
  ASSERT_GE(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e["event"], "import-progress");
  const std::string importId = events.back()["payload"].value("importId", "");
  EXPECT_EQ(importId.rfind("import-", 0), 0u) << importId;
  EXPECT_EQ(events.back()["payload"], (json{{"importId", importId},
                                            {"filesInspected", 3},
                                            {"filesTotal", 2},
                                            {"filesProcessed", 2},
                                            {"currentFile", nullptr},
                                            {"papersWritten", 2},
                                            {"pagesIndexed", 3}}));

  // The same folder again: all duplicates.
  const json again = ok(shell_.call("import_pdf_entries", {{"paths", {(folder_ / "papers").string()}}}));
  EXPECT_EQ(again["imported"], 0);
  EXPECT_EQ(again["duplicates"], 2);

  // Queries.
  const json papers = ok(shell_.call("list_library_papers", {{"limit", 500}}));
  ASSERT_EQ(papers.size(), 2u);
  json smith;
  for (const auto& paper : papers) {
    if (paper["title"] == "Smith 2020 Trust in AI") smith = paper;
  }
  ASSERT_TRUE(smith.is_object()) << papers.dump();
  EXPECT_EQ(smith["extractionStatus"], "ready");
  EXPECT_EQ(smith["pageCount"], 2);
  EXPECT_EQ(smith["fileState"], "available");
  const std::string paperId = smith["id"];

  const json hits = ok(shell_.call("search_full_text", {{"query", "organiz"}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["paperId"], paperId);
  EXPECT_EQ(hits[0]["pageNumber"], 2);
  EXPECT_EQ(hits[0]["snippet"], "‹Organizational› adoption of decision aids");
  EXPECT_TRUE(hits[0]["rank"].is_number());
  EXPECT_EQ(ok(shell_.call("search_full_text", {{"query", "   "}})), json::array());
  EXPECT_EQ(ok(shell_.call("count_library_rows", {{"table", "papers"}})), 2);
  EXPECT_EQ(ok(shell_.call("load_library_overview"))["papers"], 2);

  const HttpAnswer badTable = shell_.call("count_library_rows", {{"table", "paper_files"}});
  EXPECT_NE(badTable.status, 200);
  EXPECT_EQ(badTable.json()["error"]["message"], "Unsupported count table: paper_files");
  EXPECT_EQ(badTable.json()["error"]["name"], "Error");

  const json reader = ok(shell_.call("load_reader_paper", {{"paperId", paperId}}));
  EXPECT_EQ(reader["pageCount"], 2);
  EXPECT_EQ(reader["filename"], "Smith_2020--Trust-in-AI.pdf");
  EXPECT_EQ(ok(shell_.call("read_page_text", {{"paperId", paperId}, {"pageNumber", 1}})),
            "Trust calibration in automated decision aids");
  // The indexed text is usable, so a differing reader text never replaces it.
  ok(shell_.call(
      "store_captured_page_text",
      {{"paperId", paperId}, {"pageNumber", 1}, {"text", "  Trust calibration, captured \U0001F4C4 "}}));
  EXPECT_EQ(ok(shell_.call("read_page_text", {{"paperId", paperId}, {"pageNumber", 1}})),
            "Trust calibration in automated decision aids");
  ok(shell_.call("mark_paper_opened", {{"paperId", paperId}}));

  // Organisation.
  const json collectionId =
      ok(shell_.call("create_collection", {{"name", " Reading list "}, {"kind", "folder"}}));
  ASSERT_TRUE(collectionId.is_string());
  const HttpAnswer sameName = shell_.call("create_collection", {{"name", "READING LIST"}});
  EXPECT_EQ(sameName.json()["error"]["message"], "A collection with this name already exists.");
  ok(shell_.call("set_collection_membership",
                 {{"paperId", paperId}, {"collectionId", collectionId}, {"member", true}}));
  ok(shell_.call("add_paper_tag", {{"paperId", paperId}, {"tagName", "ML"}}));
  ok(shell_.call("add_paper_note", {{"paperId", paperId}, {"content", "check the survey"}}));
  ok(shell_.call("toggle_favorite", {{"paperId", paperId}}));
  ok(shell_.call("set_reading_status", {{"paperId", paperId}, {"status", "reading"}}));
  const HttpAnswer badStatus = shell_.call("set_reading_status", {{"paperId", paperId}, {"status", "done"}});
  EXPECT_EQ(badStatus.json()["error"]["message"], "The reading status must be to_read, reading or read.");
  const HttpAnswer missingKey = shell_.call("add_paper_tag", {{"paperId", paperId}});
  EXPECT_NE(missingKey.status, 200);

  const json collections = ok(shell_.call("list_collections"));
  EXPECT_EQ(collections, (json::array({{{"id", collectionId},
                                        {"parentId", nullptr},
                                        {"name", "Reading list"},
                                        {"kind", "folder"},
                                        {"paperCount", 1}}})));
  // A collection moves into the folder and back to the top level, with the folder absent or null.
  const json methodsId = ok(shell_.call("create_collection", {{"name", "Methods"}}));
  const auto parentOf = [&](const json& id) {
    for (const auto& collection : ok(shell_.call("list_collections"))) {
      if (collection["id"] == id) return collection["parentId"];
    }
    return json("not listed");
  };
  ok(shell_.call("move_collection", {{"collectionId", methodsId}, {"folderId", collectionId}}));
  EXPECT_EQ(parentOf(methodsId), collectionId);
  ok(shell_.call("move_collection", {{"collectionId", methodsId}}));
  EXPECT_EQ(parentOf(methodsId), nullptr);
  ok(shell_.call("move_collection", {{"collectionId", methodsId}, {"folderId", collectionId}}));
  ok(shell_.call("move_collection", {{"collectionId", methodsId}, {"folderId", nullptr}}));
  EXPECT_EQ(parentOf(methodsId), nullptr);
  ok(shell_.call("delete_collection", {{"collectionId", methodsId}}));

  const json notes = ok(shell_.call("list_paper_notes", {{"paperId", paperId}}));
  ASSERT_EQ(notes.size(), 1u);
  const json listed = ok(shell_.call("list_library_papers", {{"limit", 500}}));
  for (const auto& paper : listed) {
    if (paper["id"] != paperId) continue;
    EXPECT_EQ(paper["favorite"], true);
    EXPECT_EQ(paper["readingStatus"], "reading");
    EXPECT_EQ(paper["tags"].at(0)["name"], "ML");
    EXPECT_EQ(paper["collectionIds"], json::array({collectionId}));
    EXPECT_EQ(paper["noteCount"], 1);
    EXPECT_TRUE(paper["lastOpenedAt"].is_string());
  }
  ok(shell_.call("delete_paper_note", {{"paperId", paperId}, {"noteId", notes[0]["id"]}}));
  const json tagId = listed[0]["id"] == paperId ? listed[0]["tags"][0]["id"] : listed[1]["tags"][0]["id"];
  ok(shell_.call("remove_paper_tag", {{"paperId", paperId}, {"tagId", tagId}}));

  // File upkeep: the file moves away, is found missing, is relinked, then removed with its file.
  const std::string oldPath = reader["path"];
  const auto newPath = folder_ / "moved" / "smith.pdf";
  std::filesystem::create_directories(newPath.parent_path());
  std::filesystem::rename(oldPath, newPath);
  ok(shell_.call("verify_file_states"));
  for (const auto& paper : ok(shell_.call("list_library_papers", {{"limit", 500}}))) {
    if (paper["id"] == paperId) {
      EXPECT_EQ(paper["fileState"], "missing");
    }
  }
  const HttpAnswer wrongFile =
      shell_.call("relink_paper_file",
                  {{"paperId", paperId}, {"path", (folder_ / "papers/sub/Jones-2019.pdf").string()}});
  EXPECT_EQ(wrongFile.json()["error"]["message"],
            "The selected PDF does not match the original file fingerprint.");
  ok(shell_.call("relink_paper_file", {{"paperId", paperId}, {"path", newPath.string()}}));
  EXPECT_EQ(ok(shell_.call("load_reader_paper", {{"paperId", paperId}}))["path"], newPath.string());

  const json removal = ok(shell_.call("remove_paper", {{"paperId", paperId}, {"deleteFile", true}}));
  EXPECT_EQ(removal["fileDeleted"], true);
  EXPECT_EQ(removal["fileTrashed"], true);
  EXPECT_EQ(removal["fileError"], nullptr);
  EXPECT_TRUE(removal["undoToken"].is_string());
  EXPECT_FALSE(std::filesystem::exists(newPath));
  EXPECT_EQ(ok(shell_.call("count_library_rows", {{"table", "papers"}})), 1);
  EXPECT_EQ(ok(shell_.call("search_full_text", {{"query", "organizational"}})), json::array());
  const HttpAnswer gone = shell_.call("load_reader_paper", {{"paperId", paperId}});
  EXPECT_EQ(gone.json()["error"]["message"], "The PDF is no longer in the local Library.");
}

TEST_F(LibraryCommandsTest, ImportOfChosenFilesReportsInspectionFailures) {
  const auto a = writePdf("a.pdf", {"A page with plenty of words for the OCR rule"});
  const json summary = ok(shell_.call(
      "import_pdf_files", {{"paths", {a.string(), a.string(), (folder_ / "none.pdf").string()}}}));
  EXPECT_EQ(summary["imported"], 1);
  EXPECT_EQ(summary["duplicates"], 1);
  ASSERT_EQ(summary["failed"].size(), 1u);
  EXPECT_EQ(summary["failed"][0]["path"], (folder_ / "none.pdf").string());
  EXPECT_TRUE(summary["failed"][0]["error"].get<std::string>().starts_with("Unable to access file: "));
  const HttpAnswer badArgs = shell_.call("import_pdf_files", {{"paths", "not a list"}});
  EXPECT_NE(badArgs.status, 200);
}

}  // namespace
}  // namespace quorvel::library

namespace quorvel::library {
namespace {

// An import cancelled by the id of its progress events, while MuPDF is deep inside a page of nested forms:
// the paper finished before stays, the one being extracted is removed, the file after it is never touched,
// and the summary says what was done.
TEST_F(LibraryCommandsTest, CancelImportStopsTheRunningImportAndKeepsWhatWasDone) {
  writePdf("papers/a-first.pdf", {"A finished paper"});
  fixtures::writeFile(folder_ / "papers/b-bomb.pdf", fixtures::nestedFormsPdf(4, 300));
  writePdf("papers/c-after.pdf", {"Never reached"});
  const std::vector<std::string> paths{(folder_ / "papers/a-first.pdf").string(),
                                       (folder_ / "papers/b-bomb.pdf").string(),
                                       (folder_ / "papers/c-after.pdf").string()};

  EXPECT_EQ(ok(shell_.call("cancel_import", json::object())), false);  // nothing is running

  EventListener listener(shell_);
  auto import = std::async(std::launch::async, [&] {
    return shell_.call("import_pdf_files", {{"paths", paths}});
  });
  const auto events = listener.until([&](const json& e) {
    return e["event"] == "import-progress" && e["payload"]["currentFile"] == paths[1];
  });
  const std::string importId = events.back()["payload"].value("importId", "");
  // Let the extraction of the bomb get under way before cancelling it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ok(shell_.call("cancel_import", {{"importId", "import-unknown"}})), false);
  EXPECT_EQ(ok(shell_.call("cancel_import", {{"importId", importId}})), true);

  ASSERT_EQ(import.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const json summary = ok(import.get());
  EXPECT_EQ(summary["cancelled"], true);
  EXPECT_EQ(summary["imported"], 1);
  EXPECT_EQ(summary["indexedPages"], 1);
  EXPECT_EQ(summary["duplicates"], 0);
  EXPECT_TRUE(summary["failed"].empty()) << summary.dump();

  const json papers = ok(shell_.call("list_library_papers", {{"limit", 10}}));
  ASSERT_EQ(papers.size(), 1u) << papers.dump();
  EXPECT_EQ(papers[0]["title"], "a first");
  EXPECT_EQ(ok(shell_.call("count_library_rows", {{"table", "papers"}})), 1);
}

// A paper whose extraction failed shows why, and retry_extraction extracts it again in the background;
// a paper with nothing to retry says so.
TEST_F(LibraryCommandsTest, AFailedExtractionShowsItsReasonAndIsRetried) {
  const auto path = writePdf("a.pdf", {"Calibrated trust in decision aids"});
  ASSERT_EQ(ok(shell_.call("import_pdf_files", {{"paths", {path.string()}}}))["imported"], 1);
  const json listed = ok(shell_.call("list_library_papers", json::object()));
  const std::string paperId = listed.at(0)["id"];
  EXPECT_TRUE(listed.at(0)["extractionError"].is_null());
  const HttpAnswer nothingToRetry = shell_.call("retry_extraction", {{"paperId", paperId}});
  EXPECT_EQ(nothingToRetry.json()["error"]["message"],
            "Only a paper whose text extraction failed or is incomplete can be retried.");
  {
    // As an import ends when the file was still being copied: failed, no pages, its reason stored.
    const auto db = db::Database::open(folder_ / "config" / "com.quorvel.desktop" / "quorvel.db");
    db->execute("DELETE FROM paper_pages");
    db->execute(
        "UPDATE paper_files SET extraction_status = 'failed', extraction_error = 'Unable to parse PDF: "
        "truncated file'");
  }
  EXPECT_EQ(ok(shell_.call("list_library_papers", json::object())).at(0)["extractionError"],
            "Unable to parse PDF: truncated file");

  EventListener listener(shell_);
  ok(shell_.call("retry_extraction", {{"paperId", paperId}}));
  const auto events = listener.until([](const json& e) { return e["event"] == "extraction-progress"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["extractionStatus"], "ready");
  const json paper = ok(shell_.call("list_library_papers", json::object())).at(0);
  EXPECT_EQ(paper["extractionStatus"], "ready");
  EXPECT_TRUE(paper["extractionError"].is_null());
  EXPECT_EQ(ok(shell_.call("search_full_text", {{"query", "calibrated"}})).size(), 1u);
}

// The shell runs the watching: a folder added by command is imported in the background with the usual
// progress, its papers say which watched folder holds them, a deletion shows as missing without any
// verification call, and removing the folder keeps the papers.
TEST_F(LibraryCommandsTest, WatchedFolderImportsItsPdfsAndMarksDeletions) {
  const auto first = writePdf("watched/first.pdf", {"Pollination networks of alpine meadows"});
  EventListener listener(shell_);
  const std::string root = std::filesystem::canonical(folder_ / "watched").string();
  EXPECT_EQ(ok(shell_.call("add_watched_folder", {{"path", (folder_ / "watched").string() + "/"}})), root);
  EXPECT_EQ(shell_.call("add_watched_folder", {{"path", root}}).json()["error"]["message"],
            "This folder is already watched.");

  const auto events = listener.until([](const json& e) { return e["event"] == "watch-import"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["imported"], 1);
  EXPECT_FALSE(EventListener::named(events, "import-progress").empty());
  EXPECT_EQ(ok(shell_.call("search_full_text", {{"query", "pollination"}})).size(), 1u);
  const json folders = ok(shell_.call("list_watched_folders"));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["path"], root);
  EXPECT_EQ(folders[0]["paperCount"], 1);
  const json paper = ok(shell_.call("list_library_papers")).at(0);
  EXPECT_EQ(paper["watchedFolder"], root);
  EXPECT_EQ(paper["folder"], root);

  std::filesystem::remove(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ok(shell_.call("list_library_papers")).at(0)["fileState"] != "missing") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the deleted file never showed as missing";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ok(shell_.call("remove_watched_folder", {{"path", root}})), true);
  EXPECT_EQ(ok(shell_.call("list_watched_folders")).size(), 0u);
  EXPECT_EQ(ok(shell_.call("list_library_papers")).size(), 1u);
}

// A scanned paper is recognised after its import; a crash in the middle leaves it 'pending' with nothing
// stored, the next start finishes it, and search then finds its pages. Retrying and cancelling say when
// there is nothing to act on.
TEST(OcrCommandsTest, ScannedPaperIsRecognisedAfterImportAndResumedAfterACrash) {
  fixtures::TempFolder folder;
  std::vector<fixtures::ScannedPage> pages;
  for (const char* line : {"Annealing schedules for protein folding", "Cooling rates of annealing glass",
                           "Annealing in simulated optimisation", "Thermal annealing of thin films"}) {
    pages.push_back(fixtures::ScannedPage{{line}, 432, 108, 16});
  }
  const auto path = folder / "scan.pdf";
  fixtures::writeFile(path, fixtures::scannedPdf(pages));
  const auto config = folder / "config";
  const auto databaseFile = config / "com.quorvel.desktop" / "quorvel.db";

  {
    HeadlessShell first(config);
    EventListener listener(first);
    const json summary = ok(first.call("import_pdf_files", {{"paths", {path.string()}}}));
    EXPECT_EQ(summary["ocrRequired"], 1);
    const auto events = listener.until([](const json& e) {
      return e["event"] == "ocr-progress" && e["payload"]["page"].is_number() && e["payload"]["page"] != 0;
    });
    first.kill();
    ASSERT_FALSE(events.empty());
    const json progress = events.back()["payload"];
    ASSERT_EQ(events.back()["event"], "ocr-progress") << progress.dump();
    EXPECT_EQ(progress["ocrStatus"], "running");
    EXPECT_EQ(progress["pagesTotal"], 4);
    EXPECT_GE(progress["pagesDone"], 1);
  }
  {
    const auto db = db::Database::open(databaseFile);
    EXPECT_EQ(db->select("SELECT ocr_status FROM paper_files").at(0)["ocr_status"], "pending");
    EXPECT_EQ(db->select("SELECT COUNT(*) AS n FROM paper_pages WHERE text_content <> ''").at(0)["n"], 0);
  }

  HeadlessShell second(config);
  json hits = json::array();
  // A guard against a hang, not a speed check: four scanned pages on a loaded machine can take minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (hits.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hits = ok(second.call("search_full_text", {{"query", "annealing"}}));
  }
  ASSERT_EQ(hits.size(), 4u);
  const std::string paperId = hits[0]["paperId"];
  const json papers = ok(second.call("list_library_papers", json::object()));
  ASSERT_EQ(papers.size(), 1u);
  EXPECT_EQ(papers[0]["ocrStatus"], "complete");
  EXPECT_EQ(papers[0]["extractionStatus"], "ready");

  const HttpAnswer retry = second.call("retry_ocr", {{"paperId", paperId}});
  EXPECT_NE(retry.status, 200);
  EXPECT_NE(retry.body.find("This paper has no failed text recognition to retry."), std::string::npos)
      << retry.body;
  EXPECT_EQ(ok(second.call("cancel_ocr", json::object())), false);
}

// The time budget of a search, through the command the Library screen calls. Every page repeats one word,
// and each piece of the query is a long phrase of that word, so the index must match every phrase at every
// position of every page: far more than a search may take. The search stops with its own error in the wire
// form the screen shows, and the next search is answered as usual.
TEST(SearchBudgetTest, ASearchPastItsTimeStopsWithItsOwnMessageAndTheNextOneAnswers) {
  constexpr int kPages = 500;
  constexpr int kWordsPerPage = 2000;
  constexpr int kWordsPerPiece = 200;
  constexpr int kPieces = 12;
  fixtures::TempFolder folder;
  const auto config = folder / "config";
  {
    std::string page;
    for (int i = 0; i < kWordsPerPage; ++i) page += "a ";
    const auto library = db::Database::open(db::databasePath(config));
    library->runInTransaction([&](db::Executor& writer) {
      writer.execute("INSERT INTO papers (id, title) VALUES ('repeated', 'Repeated words')");
      for (int number = 1; number <= kPages; ++number) {
        writer.execute(
            "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, 'repeated', $2, "
            "$3)",
            {"repeated-" + std::to_string(number), number, page});
      }
    });
  }
  std::string piece = "a";
  for (int i = 1; i < kWordsPerPiece; ++i) piece += "-a";
  std::string query;
  for (int i = 0; i < kPieces; ++i) query += piece + " ";

  HeadlessShell shell(config, {"--memory-secrets"});
  const auto started = std::chrono::steady_clock::now();
  const HttpAnswer slow = shell.call("search_full_text", {{"query", query}, {"view", "library"}});
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("the search over %d pages ended after %lld ms\n", kPages, static_cast<long long>(took.count()));
  ASSERT_NE(slow.status, 200) << slow.body;
  EXPECT_EQ(slow.json()["error"]["name"], "SearchTimeoutError") << slow.body;
  EXPECT_EQ(slow.json()["error"]["message"], db::kSearchTimeoutMessage);

  const json next = ok(shell.call("search_full_text", {{"query", "a"}, {"limit", 3}, {"view", "library"}}));
  ASSERT_EQ(next.size(), 3u) << next.dump();
  EXPECT_EQ(next[0]["title"], "Repeated words");
}

// A program killed while it writes a citation export leaves the export's temporary file beside the chosen
// one; the next start removes it, and only it. The kill is real: the exporting process may not write past
// 4 MiB into any file, and the kernel stops it with SIGXFSZ in the middle of a 16 MiB export.
TEST(StaleExportTest, ATemporaryFileAKilledExportLeftIsRemovedAtTheNextStart) {
  fixtures::TempFolder folder;
  const auto config = folder / "config";
  db::Database::open(db::databasePath(config)).reset();
  const auto target = folder / "refs.bib";
  fixtures::writeFile(target, "@misc{old,\n}\n");
  const std::string exported(16 * 1024 * 1024, 'x');

  const pid_t exporter = ::fork();
  ASSERT_GE(exporter, 0);
  if (exporter == 0) {
    const rlimit fileSize{4 * 1024 * 1024, 4 * 1024 * 1024};
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    try {
      const auto database = db::Database::open(db::databasePath(config));
      library::saveCitationFile(*database, target.string(), exported, library::CitationFormat::Bibtex);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(exporter, &status, 0), exporter);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  const auto temporary = folder / (".refs.bib.quorvel-" + std::to_string(exporter));
  ASSERT_TRUE(std::filesystem::exists(temporary)) << "the killed export left nothing to clean up";
  // Named like one, but no export recorded it: it is not the program's to remove.
  const auto unrecorded = folder / (".other.bib.quorvel-" + std::to_string(exporter));
  fixtures::writeFile(unrecorded, "someone else's");

  HeadlessShell next(config, {"--memory-secrets"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(temporary) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(std::filesystem::exists(unrecorded));
  EXPECT_EQ(fixtures::readFile(target), "@misc{old,\n}\n");
  EXPECT_EQ(next.terminate(), 0);
  const auto database = db::Database::open(db::databasePath(config));
  EXPECT_EQ(database->select("SELECT value_json FROM app_settings WHERE key = 'export_temporary_files'")
                .at(0)["value_json"],
            "[]");
}

}  // namespace
}  // namespace quorvel::library
