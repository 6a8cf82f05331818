// Watched folders against the real file system: a table of things that happen to files in watched folders
// and the Library state each must end in, a 1,000-file drop, and what happened while the program was
// stopped. Every wait is for a positive sign (a reported outcome or a row state), never a fixed sleep.
#include "app/watch/watched_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "pdf/unicode_text.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;
using testing::outcome;
namespace fixtures = quorvel::testing::pdf;
namespace fs = std::filesystem;
using Kind = WatchOutcome::Kind;

// A ceiling for each wait, not a pause: waitFor returns as soon as its condition holds, so the
// full 180 seconds pass only when a test is about to fail.
constexpr auto kPatience = std::chrono::seconds(180);

// Files written before startWatching are met by the first walk, later ones while the watcher runs.
// Outcomes arrive on another thread while the test thread waits, so both sides take mutex_ around
// outcomes_.
class WatchTest : public LibraryTest {
 public:
  void SetUp() override {
    LibraryTest::SetUp();
    // "outside" lies in the same temporary folder but is never registered, so a rename to or from
    // it crosses the watched boundary without crossing a file system, which fs::rename would
    // refuse.
    for (const char* name : {"A", "A/sub", "B", "outside"}) fs::create_directories(folder() / name);
    // Outcomes and rows are compared with at() as text, so links in the temporary folder's path
    // are resolved once here.
    base_ = fs::canonical(folder().path());
    addWatchedFolder(db(), (base_ / "A").string());
    addWatchedFolder(db(), (base_ / "B").string());
  }
  // The outcome hook captures this fixture and writes to its members, so the watcher has to be
  // closed before they go.
  void TearDown() override { stopWatching(); }

  fs::path at(const std::string& relative) const { return base_ / relative; }
  // Paths as the Library records them (text, whatever the bytes of the name).
  std::string recorded(const std::string& relative) const { return pdf::pathText(at(relative).string()); }

  // A PDF whose one page names `key`; remembers its digest under the key.
  fs::path write(const std::string& relative, const std::string& key) {
    const std::string bytes = pdfFor(key);
    fixtures::writeFile(at(relative), bytes);
    return at(relative);
  }
  // Records the digest without writing a file, for tests that write the bytes themselves. The key
  // is the only part of the text that varies: "n" gives "paper n about watched folders". The
  // digest is how fileOf finds the paper again after its path has changed.
  std::string pdfFor(const std::string& key) {
    const std::string bytes =
        fixtures::simplePdf({fixtures::textOps({"paper " + key + " about watched folders"})});
    digests_[key] = fixtures::sha256Of(bytes);
    return bytes;
  }

  // The default poll interval is one hour, far beyond kPatience, so a test that keeps it cannot be
  // rescued by the periodic walk: a change made after the start has to be noticed as it happens.
  void startWatching(std::chrono::milliseconds settle = std::chrono::milliseconds(600),
                     std::chrono::milliseconds pollEvery = std::chrono::milliseconds(3'600'000)) {
    WatchHooks hooks;
    hooks.outcome = [this](const WatchOutcome& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      changed_.notify_all();
    };
    WatchSettings settings;
    settings.settle = settle;
    settings.pollEvery = pollEvery;
    // Copied at the start, so a test that wants another bound sets maxWatches_ before calling
    // startWatching.
    settings.maxWatches = maxWatches_;
    watcher_ = std::make_unique<FolderWatcher>(db(), stop_, hooks, settings);
    watcher_->start();
    // Returns only once the first walk has settled, so what a test does next is a change to a
    // known state. outcomes_ is not cleared on a second start, so counts run across both.
    waitFor([this] { return watcher_->idle(); }, "the first walk");
  }
  // Needs a running watcher: watcher_ is null before startWatching and after stopWatching.
  std::size_t watchCount() const { return watcher_->watchCount(); }
  // Does nothing when no watcher exists, so a test may stop early and TearDown can still call it.
  void stopWatching() {
    if (watcher_) watcher_->close();
    watcher_.reset();
  }

  // The condition runs without mutex_ held, because the counting helpers lock it themselves and a
  // std::mutex cannot be taken twice by one thread. On a time-out the assertion leaves only this
  // function; the test's next line still runs.
  void waitFor(const std::function<bool()>& condition, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited in vain for " << what;
      std::unique_lock lock(mutex_);
      // The 20 ms limit makes this a poll as well: a changed database row signals nothing here,
      // and an outcome reported between the check and the wait would otherwise be missed.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  // Waits until `path` was reported with `kind`.
  void waitOutcome(const fs::path& path, Kind kind) {
    // Looks at the whole history, so an outcome of the same kind reported earlier for this path
    // satisfies it at once. Where a path is used twice, wait for a row state instead.
    waitFor([&] { return countOutcomes(path, kind) > 0; },
            std::string(WatchOutcome::name(kind)) + " " + path.string());
  }
  // The path goes through pathText first, because outcomes carry the recorded form, which can
  // differ from the raw bytes of a name that is not UTF-8.
  std::size_t countOutcomes(const fs::path& path, Kind kind) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(outcomes_.begin(), outcomes_.end(), [&](const auto& o) {
      return o.kind == kind && o.path == pdf::pathText(path.string());
    }));
  }
  // Counts every kind, so a second look at a file shows up even when it ended differently from the
  // first.
  std::size_t outcomesFor(const fs::path& path) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(outcomes_.begin(), outcomes_.end(), [&](const auto& o) {
      return o.path == pdf::pathText(path.string());
    }));
  }
  std::size_t outcomesOf(Kind kind) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(outcomes_.begin(), outcomes_.end(), [&](const auto& o) { return o.kind == kind; }));
  }
  void waitState(const std::string& key, const std::string& state) {
    // A paper without a row yet reads as state "", so this also waits for the row to appear.
    waitFor([&] { return fileOf(key).value("state", "") == state; }, key + " " + state);
  }

  // The file row of the paper whose PDF has the key's digest; empty when there is none.
  db::Json fileOf(const std::string& key) {
    // Throws std::out_of_range for a key that never went through write or pdfFor.
    const db::Json rows = db().select("SELECT * FROM paper_files WHERE sha256 = $1", {digests_.at(key)});
    return rows.empty() ? db::Json::object() : rows.front();
  }
  std::int64_t papers() { return count("SELECT COUNT(*) FROM papers"); }

  std::size_t maxWatches_ = 8192;

 private:
  fs::path base_;
  std::map<std::string, std::string> digests_;
  CancelFlag stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchOutcome> outcomes_;
  // Declared last, so it is destroyed first, while the mutex, the list and the flag it was given
  // still exist.
  std::unique_ptr<FolderWatcher> watcher_;
};

// What is on disk before watching starts (imported by the first walk), what then happens on disk, the sign
// to wait for, and the paper each key must end with: its path (relative) and state.
struct FileEvents {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // path, key
  std::function<void(WatchTest&)> act;
  std::function<void(WatchTest&)> awaited;
  // The order matters: relinked is checked against the last entry only.
  std::vector<std::tuple<std::string, std::string, std::string>> expected;  // key, path, state
  // The total in the Library, which catches an extra paper that the expected list would not show.
  std::int64_t papers;
  bool relinked = false;  // the last expected paper was followed without help
};

void moveFile(WatchTest& t, const std::string& from, const std::string& to) {
  // One step on disk: the content appears whole under the new name, and an existing file of that
  // name is replaced.
  fs::rename(t.at(from), t.at(to));
}

const FileEvents kFileEvents[] = {
    {"NewFile",
     {},
     [](WatchTest& t) { t.write("A/new.pdf", "n"); },
     [](WatchTest& t) { t.waitOutcome(t.at("A/new.pdf"), Kind::Imported); },
     {{"n", "A/new.pdf", "available"}},
     1},
    {"NewFileWithNameNotUtf8",
     {},
     [](WatchTest& t) { t.write("A/caf\xE9.pdf", "latin"); },
     [](WatchTest& t) { t.waitState("latin", "available"); },
     {{"latin", "A/caf\xE9.pdf", "available"}},
     1},
    {"RenameWithinTheFolder",
     {{"A/r.pdf", "r"}},
     [](WatchTest& t) { moveFile(t, "A/r.pdf", "A/renamed.pdf"); },
     [](WatchTest& t) { t.waitOutcome(t.at("A/renamed.pdf"), Kind::Relinked); },
     {{"r", "A/renamed.pdf", "available"}},
     1,
     true},
    {"MoveToASubFolder",
     {{"A/s.pdf", "s"}},
     [](WatchTest& t) { moveFile(t, "A/s.pdf", "A/sub/s.pdf"); },
     [](WatchTest& t) { t.waitOutcome(t.at("A/sub/s.pdf"), Kind::Relinked); },
     {{"s", "A/sub/s.pdf", "available"}},
     1,
     true},
    {"MoveToAnotherWatchedFolder",
     {{"A/m.pdf", "m"}},
     [](WatchTest& t) { moveFile(t, "A/m.pdf", "B/m.pdf"); },
     [](WatchTest& t) { t.waitOutcome(t.at("B/m.pdf"), Kind::Relinked); },
     {{"m", "B/m.pdf", "available"}},
     1,
     true},
    {"MoveAWholeFolder",
     {{"A/sub/deep.pdf", "deep"}},
     [](WatchTest& t) { moveFile(t, "A/sub", "B/moved"); },
     [](WatchTest& t) { t.waitOutcome(t.at("B/moved/deep.pdf"), Kind::Relinked); },
     {{"deep", "B/moved/deep.pdf", "available"}},
     1,
     true},
    {"MoveOutOfAllWatchedFolders",
     {{"A/o.pdf", "o"}},
     [](WatchTest& t) { moveFile(t, "A/o.pdf", "outside/o.pdf"); },
     [](WatchTest& t) { t.waitState("o", "missing"); },
     {{"o", "A/o.pdf", "missing"}},
     1},
    {"Delete",
     {{"A/d.pdf", "d"}},
     [](WatchTest& t) { fs::remove(t.at("A/d.pdf")); },
     [](WatchTest& t) { t.waitState("d", "missing"); },
     {{"d", "A/d.pdf", "missing"}},
     1},
    {"Restore",
     {{"A/t.pdf", "t"}},
     [](WatchTest& t) {
       moveFile(t, "A/t.pdf", "outside/t.pdf");
       // Without this wait the file could be back before its absence was noticed, and the case
       // would test nothing.
       t.waitState("t", "missing");
       moveFile(t, "outside/t.pdf", "A/t.pdf");
     },
     [](WatchTest& t) { t.waitOutcome(t.at("A/t.pdf"), Kind::Available); },
     {{"t", "A/t.pdf", "available"}},
     1},
    {"ReplaceWithDifferentContent",
     {{"A/x.pdf", "x"}},
     [](WatchTest& t) {
       // Written outside and then moved over, so the watched name goes from the old content to the
       // new with no half-written state between.
       t.write("outside/x2.pdf", "x2");
       moveFile(t, "outside/x2.pdf", "A/x.pdf");
     },
     // The paper keeps its fingerprint; the new content is not slipped under it.
     [](WatchTest& t) { t.waitOutcome(t.at("A/x.pdf"), Kind::Changed); },
     {{"x", "A/x.pdf", "available"}},
     1},
    {"OldVersionMovedAsideAndANewOneInItsPlace",
     {{"A/v.pdf", "v1"}},
     [](WatchTest& t) {
       t.write("outside/v2.pdf", "v2");
       // The old version has to leave first: the next rename would overwrite it, and no v1 would
       // be left to follow.
       moveFile(t, "A/v.pdf", "A/sub/v1.pdf");
       moveFile(t, "outside/v2.pdf", "A/v.pdf");
     },
     [](WatchTest& t) {
       t.waitOutcome(t.at("A/sub/v1.pdf"), Kind::Relinked);
       t.waitState("v2", "available");  // A/v.pdf was reported imported once already, as v1
     },
     {{"v2", "A/v.pdf", "available"}, {"v1", "A/sub/v1.pdf", "available"}},
     2,
     true},
    {"CopyOfALibraryFileStaysADuplicate",
     {{"A/c.pdf", "c"}},
     [](WatchTest& t) { fs::copy_file(t.at("A/c.pdf"), t.at("B/copy.pdf")); },
     [](WatchTest& t) { t.waitOutcome(t.at("B/copy.pdf"), Kind::Duplicate); },
     {{"c", "A/c.pdf", "available"}},
     1},
    {"LinkToAPdfIsNotTaken",
     {},
     [](WatchTest& t) {
       t.write("outside/target.pdf", "target");
       fs::create_symlink(t.at("outside/target.pdf"), t.at("A/link.pdf"));
       // A link that is ignored gives no sign to wait for, so a real file is added after it. Once
       // that one is imported, the paper count of 1 shows that the link's target was not taken.
       t.write("A/after.pdf", "after");
     },
     [](WatchTest& t) { t.waitOutcome(t.at("A/after.pdf"), Kind::Imported); },
     {{"after", "A/after.pdf", "available"}},
     1},
};

class FileEventTable : public WatchTest, public ::testing::WithParamInterface<FileEvents> {};

TEST_P(FileEventTable, EndsInTheExpectedLibraryState) {
  const FileEvents& events = GetParam();
  for (const auto& [path, key] : events.before) write(path, key);
  startWatching();
  // The events must act on papers the Library already holds; otherwise a move would look like a
  // plain new file.
  for (const auto& [path, key] : events.before) waitState(key, "available");

  events.act(*this);
  events.awaited(*this);

  for (const auto& [key, path, state] : events.expected) {
    SCOPED_TRACE(key);
    const db::Json file = fileOf(key);
    // Stops here because the at() call below throws on the empty object that fileOf returns for a
    // missing row.
    ASSERT_FALSE(file.empty()) << "no paper holds " << key;
    EXPECT_EQ(file.value("path", ""), recorded(path));
    EXPECT_EQ(file.value("state", ""), state);
    // With two papers, as for v2 and v1, only the one listed last was moved and followed; the
    // other's mark is left unchecked.
    if (key == std::get<0>(events.expected.back())) {
      EXPECT_EQ(file.at("relinked_automatically_at").is_string(), events.relinked);
    }
  }
  EXPECT_EQ(papers(), events.papers);
  EXPECT_EQ(outcomesOf(Kind::Failed), 0u);
}

INSTANTIATE_TEST_SUITE_P(WatchedFolders, FileEventTable, ::testing::ValuesIn(kFileEvents),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy written in chunks with pauses shorter than the settle time is read once, whole.
TEST_F(WatchTest, SlowCopyIsImportedOnceWhenComplete) {
  startWatching(std::chrono::milliseconds(1200));
  const std::string bytes = pdfFor("slow");
  const fs::path path = at("A/slow.pdf");
  {
    std::ofstream out(path, std::ios::binary);
    // Rounds up, so there are at most eight chunks: 1,000 bytes give seven of 126 and one of 118.
    // Eight pauses of 250 ms make 2 seconds, longer than the 1,200 ms settle time, so a settle
    // time counted from the first write alone would end in mid-copy.
    const std::size_t chunk = bytes.size() / 8 + 1;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
      out.write(bytes.data() + offset, static_cast<std::streamsize>(std::min(chunk, bytes.size() - offset)));
      // Without the flush the stream could keep the bytes in its buffer, and the file would not
      // grow step by step.
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the writer's pace, not a wait for us
    }
  }
  waitOutcome(path, Kind::Imported);
  // One outcome of any kind, so a failed attempt on the half-written file would be caught too.
  EXPECT_EQ(outcomesFor(path), 1u);
  EXPECT_EQ(fileOf("slow").value("path", ""), path.string());
  EXPECT_EQ(papers(), 1);
  EXPECT_FALSE(pagesFound("slow").empty());
}

TEST_F(WatchTest, AThousandFilesDroppedAtOnceAreAllImported) {
  startWatching(std::chrono::milliseconds(300));
  const fs::path staging = at("outside/drop");
  fs::create_directories(staging);
  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) {
    // The number in the text makes each file's content different; equal files would be reported as
    // duplicates, not imports.
    fixtures::writeFile(staging / ("p" + std::to_string(i) + ".pdf"),
                        fixtures::simplePdf({fixtures::textOps(
                            {"dropped paper number " + std::to_string(i) + " in a folder"})}));
  }
  // The whole folder arrives in a single rename, so the files inside see no change of their own
  // and have to be found by looking into the new folder.
  fs::rename(staging, at("A/drop"));
  waitFor([&] { return outcomesOf(Kind::Imported) == kFiles; }, "1000 imports");
  EXPECT_EQ(papers(), kFiles);
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_files WHERE extraction_status = 'ready'"), kFiles);
  EXPECT_EQ(outcomesOf(Kind::Failed), 0u);
}

// Past the watch bound no event reports a new file; the periodic walk finds it.
TEST_F(WatchTest, FoldersPastTheWatchBoundAreFoundByThePeriodicRescan) {
  // A, A/sub and B need three watches, so with one allowed at least two folders go without.
  maxWatches_ = 1;
  startWatching(std::chrono::milliseconds(300), std::chrono::milliseconds(500));
  EXPECT_EQ(watchCount(), 1u);
  // The files go to two different folders, so whichever folder holds the single watch, at least
  // one of them can only be found by a walk.
  write("B/late.pdf", "late");
  write("A/sub/later.pdf", "later");
  waitState("late", "available");
  waitState("later", "available");
  // The walks that found the files must not have added watches past the bound.
  EXPECT_EQ(watchCount(), 1u);
}

TEST_F(WatchTest, WhatHappensWhileStoppedIsCaughtUpAtStart) {
  write("A/stay.pdf", "stay");
  write("A/move.pdf", "move");
  write("A/gone.pdf", "gone");
  startWatching();
  for (const char* key : {"stay", "move", "gone"}) waitState(key, "available");
  stopWatching();

  // With the watcher closed, these three changes can be learned only by comparing the disk with
  // the rows at the next start.
  fs::rename(at("A/move.pdf"), at("B/moved.pdf"));
  fs::remove(at("A/gone.pdf"));
  write("A/sub/new.pdf", "new");

  startWatching();
  waitOutcome(at("B/moved.pdf"), Kind::Relinked);
  waitOutcome(at("A/sub/new.pdf"), Kind::Imported);
  EXPECT_EQ(fileOf("gone").value("state", ""), "missing");  // settled by the walk itself, before idle
  EXPECT_EQ(fileOf("move").value("path", ""), recorded("B/moved.pdf"));
  // The unchanged file was compared by size and mtime only: never inspected again.
  EXPECT_EQ(outcomesFor(at("A/stay.pdf")), 1u);
  // stay, move, gone and new: the deleted file's paper is still counted, with its file marked
  // missing.
  EXPECT_EQ(papers(), 4);
}

TEST_F(WatchTest, NothingIsRemovedWhenTheWholeFolderGoes) {
  write("B/one.pdf", "one");
  startWatching();
  waitState("one", "available");
  // Takes away the registered folder itself, not just the file in it.
  fs::remove_all(at("B"));
  waitState("one", "missing");
  EXPECT_EQ(papers(), 1);
}

TEST_F(LibraryTest, WatchedFolderListRules) {
  const fs::path base = fs::canonical(folder().path());
  fs::create_directories(base / "top" / "inner");
  fixtures::writeFile(base / "file.pdf", "x");
  EXPECT_EQ(outcome([&] { addWatchedFolder(db(), ""); }), "Choose a folder to watch.");
  EXPECT_EQ(outcome([&] { addWatchedFolder(db(), (base / "file.pdf").string()); }),
            "Only a folder can be watched.");
  EXPECT_EQ(outcome([&] { addWatchedFolder(db(), (base / "nowhere").string()); }),
            "The folder cannot be watched: No such file or directory (os error 2)");

  // The empty last component adds a trailing slash, which is dropped from the stored path, so both
  // spellings name one entry.
  EXPECT_EQ(addWatchedFolder(db(), (base / "top" / "inner" / "").string()),
            (base / "top" / "inner").string());
  // A folder above takes the place of the ones below it; one below a watched folder adds nothing.
  EXPECT_EQ(addWatchedFolder(db(), (base / "top").string()), (base / "top").string());
  // The entry for inner went when top was added, so this refusal comes from top covering it.
  EXPECT_EQ(outcome([&] { addWatchedFolder(db(), (base / "top" / "inner").string()); }),
            "This folder is already watched.");
  EXPECT_EQ(outcome([&] { addWatchedFolder(db(), (base / "top").string()); }),
            "This folder is already watched.");
  fs::create_directories(base / "topper");
  addWatchedFolder(db(), (base / "topper").string());  // a sibling whose name merely starts the same

  insertPaper("in", (base / "top" / "inner" / "a.pdf").string(), "d1");
  insertPaper("out", (base / "topper" / "b.pdf").string(), "d2");
  const std::vector<WatchedFolder> folders = listWatchedFolders(db());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].path, (base / "top").string());
  // Counting by bare text prefix would give 2 here, since the path of topper/b.pdf also begins
  // with that of top.
  EXPECT_EQ(folders[0].paperCount, 1);
  EXPECT_EQ(folders[1].paperCount, 1);

  // The trailing slash is ignored here too. The second call returns false because the entry is
  // already gone.
  EXPECT_TRUE(removeWatchedFolder(db(), (base / "top" / "").string()));
  EXPECT_FALSE(removeWatchedFolder(db(), (base / "top").string()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 2);  // papers stay
}

// The settle time is a setting (tests and impatient researchers shorten it); a value that is not a whole,
// non-negative number keeps the default.
TEST_F(LibraryTest, WatchSettingsComeFromTheSettingsTable) {
  const WatchSettings defaults;
  EXPECT_EQ(readWatchSettings(db()).settle, defaults.settle);
  // Values are stored as JSON text, so a string needs its own quotes, as in "\"soon\"". A second
  // put for the same key replaces the first.
  const auto put = [&](const char* key, const char* json) {
    db().execute("INSERT OR REPLACE INTO app_settings (key, value_json) VALUES ($1, $2)", {key, json});
  };
  put("watch_settle_ms", "250");
  put("watch_max_watches", "16");
  put("watch_poll_ms", "5000");
  WatchSettings read = readWatchSettings(db());
  EXPECT_EQ(read.settle, std::chrono::milliseconds(250));
  EXPECT_EQ(read.maxWatches, 16u);
  EXPECT_EQ(read.pollEvery, std::chrono::milliseconds(5000));
  put("watch_settle_ms", "\"soon\"");
  put("watch_max_watches", "-1");
  put("watch_poll_ms", "10");  // a walk every 10 ms would never stop
  read = readWatchSettings(db());
  // A refused value gives the default, not the 250, 16 or 5000 read before: nothing carries over
  // from one read to the next.
  EXPECT_EQ(read.settle, defaults.settle);
  EXPECT_EQ(read.maxWatches, defaults.maxWatches);
  EXPECT_EQ(read.pollEvery, defaults.pollEvery);
}

}  // namespace
}  // namespace quorvel::library
