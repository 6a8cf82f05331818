// Styles and locales by name, from the system's folder or the shipped set; bound bibliography files written
// again within seconds of a change, whole after a kill, with keys that never move.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/bibliography/bound_bibliographies.h"
#include "app/bibliography/citation_styles.h"
#include "app/metadata/citations.h"
#include "tests/library/library_fixture.h"

namespace quorvel::bibliography {
namespace {

using library::testing::outcome;
using nlohmann::json;
using quorvel::testing::pdf::readFile;
using quorvel::testing::pdf::writeFile;

// Checks citation style and locale lookup, the upkeep of bound bibliography files, and what a kill
// leaves of a file being rewritten. StylesTest passes its own folders as the system's, so the
// answers do not depend on what the machine has installed. The binding tests bind first, which
// writes the file at once, then change database rows directly while a BibliographyKeeper runs with
// shortened waits. Since the keeper works on its own, they poll the file or the stored binding for
// the outcome. The kill test skips the keeper and calls the file writer from a forked child.
class StylesTest : public library::testing::LibraryTest {
 protected:
  // Both folders exist but are empty on return, so a test can write files into them straight away
  // and decides alone what counts as installed.
  StyleFolders folders() {
    StyleFolders result{folder() / "styles", folder() / "locales"};
    std::filesystem::create_directories(result.styles);
    std::filesystem::create_directories(result.locales);
    return result;
  }
};

TEST_F(StylesTest, StylesComeFromTheSystemElseTheShippedSet) {
  const StyleFolders system = folders();
  writeFile(system.styles / "apa.csl", "<style>system apa</style>");
  // A dependent style carries no rules, only a link to its parent. The last part of that link, apa
  // here, is the name that gets looked up next, and the system's apa answers before the shipped
  // one.
  writeFile(system.styles / "journal-x.csl",
            "<style><info><link href=\"http://www.zotero.org/styles/apa\" rel=\"independent-parent\"/></info>"
            "</style>");
  // The parent, elsewhere, is neither in the system folder nor in the shipped set, which the
  // journal-y case below relies on.
  writeFile(system.styles / "journal-y.csl",
            "<style><info><link href=\"http://www.zotero.org/styles/elsewhere\" rel=\"independent-parent\"/>"
            "</info></style>");
  writeFile(system.locales / "locales-zh-CN.xml", "<locale>system zh</locale>");

  const CitationStyleText apa = readCitationStyle("apa", system);
  EXPECT_EQ(apa.xml, "<style>system apa</style>");
  EXPECT_FALSE(apa.shipped);
  // A dependent style is answered with the rules of the style it names.
  EXPECT_EQ(readCitationStyle("journal-x", system).xml, "<style>system apa</style>");
  EXPECT_EQ(readCitationLocale("zh-CN", system).xml, "<locale>system zh</locale>");

  // Not installed: every shipped style and locale is there, whole.
  for (const std::string& name : shippedStyleNames()) {
    // The folder none is not created, so only the shipped set can answer.
    const CitationStyleText style = readCitationStyle(name, {folder() / "none", folder() / "none"});
    EXPECT_TRUE(style.shipped) << name;
    EXPECT_NE(style.xml.find("<style"), std::string::npos) << name;
    // The closing tag at the very end, with its newline, shows that the text was not cut short.
    EXPECT_TRUE(style.xml.ends_with("</style>\n")) << name;
    // The licence link has to stay in the text of each shipped style.
    EXPECT_NE(style.xml.find("creativecommons.org/licenses/by-sa"), std::string::npos) << name;
  }
  for (const char* locale : {"en-US", "zh-CN", "zh-TW"}) {
    const CitationStyleText shipped = readCitationLocale(locale, {folder() / "none", folder() / "none"});
    EXPECT_TRUE(shipped.shipped);
    // The language attribute proves that the right locale answered, not merely some locale.
    EXPECT_NE(shipped.xml.find(std::string("xml:lang=\"") + locale + "\""), std::string::npos) << locale;
  }

  struct Case {
    std::function<void()> read;
    const char* outcome;
  };
  // The table below keeps c_str() pointers into these two strings, so they must be declared before
  // it and stay unchanged while it is in use.
  const std::string styleName = "A citation style is named by its file name, such as apa.";
  const std::string localeName = "A citation locale is named by its language, such as en-US.";
  // A name of the wrong form (a path, an ending, capitals, nothing at all) gets the naming
  // sentence, while a well-formed name that is absent gets the not-installed one. So zh_CN fails
  // on its underscore, but xx-YY passes the form check and fails only at the lookup.
  const Case cases[] = {
      {[&] { readCitationStyle("../locales/locales-zh-CN", system); }, styleName.c_str()},
      {[&] { readCitationStyle("/etc/passwd", system); }, styleName.c_str()},
      {[&] { readCitationStyle("apa.csl", system); }, styleName.c_str()},
      {[&] { readCitationStyle("APA", system); }, styleName.c_str()},
      {[&] { readCitationStyle("", system); }, styleName.c_str()},
      {[&] { readCitationStyle("no-such-style", system); },
       "The citation style no-such-style is not installed."},
      {[&] { readCitationStyle("journal-y", system); },
       "The citation style journal-y depends on elsewhere, which is not installed."},
      {[&] { readCitationLocale("../styles/apa", system); }, localeName.c_str()},
      {[&] { readCitationLocale("zh_CN", system); }, localeName.c_str()},
      {[&] { readCitationLocale("xx-YY", system); }, "The citation locale xx-YY is not installed."},
  };
  // The reads are expected to throw; outcome() turns the failure into text, so one comparison
  // covers both that it failed and why.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.read), c.outcome);
}

// The helpers insert rows with plain SQL and do not call the keeper, so a change made by a test
// can reach it only through the database.
class BoundBibliographyTest : public library::testing::LibraryTest {
 protected:
  // Ids count up within one test: the first paper is paper-1, the second paper-2. The venue is the
  // same for all, so papers differ only in title, author and year.
  std::string addPaper(const std::string& title, const std::string& author, int year) {
    const std::string id = "paper-" + std::to_string(++papers_);
    db().execute(
        "INSERT INTO papers (id, title, authors_json, year, venue) VALUES ($1, $2, $3, $4, 'Journal')",
        {id, title, json::array({author}).dump(), year});
    return id;
  }
  // The id is derived from the name, as in collection-Reading, so a test must give its collections
  // different names.
  std::string addCollection(const std::string& name) {
    const std::string id = "collection-" + name;
    db().execute("INSERT INTO collections (id, name) VALUES ($1, $2)", {id, name});
    return id;
  }
  void addToCollection(const std::string& collection, const std::string& paper) {
    db().execute("INSERT INTO collection_papers (collection_id, paper_id) VALUES ($1, $2)",
                 {collection, paper});
  }
  // Waits up to `limit` for the file to differ from `before`; returns its text.
  std::string changedFrom(const std::filesystem::path& file, const std::string& before,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // A steady clock keeps the limit right when the system time is adjusted during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(file) && readFile(file) != before) return readFile(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // ADD_FAILURE records the failure without leaving the test. The old text is returned, so the
    // caller's next checks run against the unchanged file.
    ADD_FAILURE() << file << " did not change within " << limit.count() << " ms";
    return before;
  }
  // Each entry's key and title, as bibtex reads the file (it must read it without a warning).
  std::map<std::string, std::string> bibtexEntries(const std::string& bib) {
    const auto dir = folder() / "tex";
    std::filesystem::create_directories(dir);
    writeFile(dir / "refs.bib", bib);
    // This stands in for the .aux file a LaTeX run would write: \citation{*} asks for all entries,
    // so bibtex lists the whole file without a document that cites it.
    writeFile(dir / "cite.aux", "\\citation{*}\n\\bibstyle{plain}\n\\bibdata{refs}\n");
    // bibtex writes cite.bbl into its working directory, hence the cd. Its messages go to a file
    // that the check below prints on failure.
    const int status = std::system(("cd '" + dir.string() + "' && bibtex cite > bibtex.out 2>&1").c_str());
    // system() returns a wait status, so the exit code may be read only once WIFEXITED has shown
    // that the shell ended normally.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir / "bibtex.out") << bib;
    std::map<std::string, std::string> entries;
    const std::string bbl = readFile(dir / "cite.bbl");
    for (std::size_t at = bbl.find("\\bibitem{"); at != std::string::npos;
         at = bbl.find("\\bibitem{", at + 1)) {
      // The opening "\bibitem{" is 9 characters long. With it at 0 and the key garcia2021, the
      // closing brace is at 19 and the key is the 10 characters from 9.
      const std::size_t end = bbl.find('}', at);
      const std::string key = bbl.substr(at + 9, end - at - 9);
      // "\newblock {" is 11 characters long, and the first one after the key holds the title. This
      // works only for titles that reach the .bbl in braces and hold no brace themselves, since
      // the first closing brace ends the title.
      const std::size_t title = bbl.find("\\newblock {", end);
      entries[key] = bbl.substr(title + 11, bbl.find('}', title + 11) - title - 11);
    }
    return entries;
  }
  // Waits in the tests must stay longer than these. The 900 ms pause that expects no write, for
  // example, leaves room for a 50 ms poll and the 300 ms quiet time together.
  KeeperTiming fast() {
    KeeperTiming timing;
    timing.poll = std::chrono::milliseconds(50);
    timing.quiet = std::chrono::milliseconds(300);
    timing.longest = std::chrono::milliseconds(1500);
    timing.retry = std::chrono::milliseconds(300);
    return timing;
  }
  // The keepers get this flag by name and are local to the tests, so as a fixture member it
  // outlives them. The tests stop a keeper with close() and leave the flag unset.
  CancelFlag shutdown_;

 private:
  // GoogleTest builds a new fixture object for each test, so the numbering starts again at
  // paper-1.
  int papers_ = 0;
};

// The first two papers share author, year and the first word of the title. Keys built from such
// parts would clash, which makes it visible if one paper's key shifts when its neighbour changes
// or leaves.
TEST_F(BoundBibliographyTest, TheFileFollowsTitlesMembersAndKeepsKeys) {
  const std::string trust = addPaper("Trust in Practice", "Ana Garcia", 2021);
  const std::string work = addPaper("Trust at Work", "Ana Garcia", 2021);
  const std::string other = addPaper("Elsewhere", "Wei Zhang", 2019);
  const std::string reading = addCollection("Reading");
  addToCollection(reading, trust);
  addToCollection(reading, work);
  const auto file = folder() / "thesis" / "refs.bib";
  // Binding refuses a file whose folder is missing, so the folder has to be there first.
  std::filesystem::create_directories(file.parent_path());

  // No keeper runs yet: the binding call itself writes the file, which is why lastWrittenAt is set
  // and the text can be read right after it.
  const BibliographyBinding bound = bindCollectionBibliography(db(), reading, file.string(), "bibtex");
  EXPECT_EQ(bound.collectionName, "Reading");
  EXPECT_TRUE(bound.lastWrittenAt.has_value());
  EXPECT_FALSE(bound.lastError.has_value());
  std::string text = readFile(file);
  const std::map<std::string, std::string> first = bibtexEntries(text);
  // The entries are a map by key, so two papers written under one key would count as one and fail
  // here.
  ASSERT_EQ(first.size(), 2u) << text;

  BibliographyKeeper keeper(db(), shutdown_, fast());
  keeper.start();
  // A corrected title: same keys, the new title.
  db().execute("UPDATE papers SET title = 'Trust in Daily Practice' WHERE id = $1", {trust});
  // Passing the text of the previous step makes each wait end on that step's own rewrite.
  text = changedFrom(file, text);
  std::map<std::string, std::string> now = bibtexEntries(text);
  ASSERT_EQ(now.size(), 2u);
  // Only the keys are compared, because one of the titles has just changed.
  for (const auto& [key, title] : first) EXPECT_EQ(now.count(key), 1u) << key;
  EXPECT_NE(text.find("Trust in Daily Practice"), std::string::npos);

  // A paper added to the collection, then one taken out.
  addToCollection(reading, other);
  text = changedFrom(file, text);
  now = bibtexEntries(text);
  ASSERT_EQ(now.size(), 3u) << text;
  for (const auto& [key, title] : first) EXPECT_EQ(now.count(key), 1u) << key;
  db().execute("DELETE FROM collection_papers WHERE paper_id = $1", {work});
  text = changedFrom(file, text);
  const std::map<std::string, std::string> last = bibtexEntries(text);
  ASSERT_EQ(last.size(), 2u) << text;
  // The paper that stays must not be given a new key because the other one left; its key has to be
  // one seen earlier.
  for (const auto& [key, title] : last) EXPECT_TRUE(first.count(key) > 0 || now.count(key) > 0) << key;

  // A change that the file does not show (another paper's title) writes nothing.
  const auto stamp = std::filesystem::last_write_time(file);
  // This paper left the collection above, so its new title has no place in the file.
  db().execute("UPDATE papers SET title = 'Moved' WHERE id = $1", {work});
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
  keeper.close();
}

TEST_F(BoundBibliographyTest, AFolderGoneIsShownAndTheFileComesBack) {
  const std::string paper = addPaper("Trust in Practice", "Ana Garcia", 2021);
  const auto dir = folder() / "out";
  std::filesystem::create_directories(dir);
  const auto file = dir / "library.json";
  // Without a collection id the whole Library is bound: the paper belongs to no collection and is
  // still the one item.
  bindCollectionBibliography(db(), std::nullopt, file.string(), "csl-json");
  const json items = json::parse(readFile(file));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["title"], "Trust in Practice");

  // The folder goes while the program is not running, and a paper comes in; the next start finds out.
  std::filesystem::remove_all(dir);
  addPaper("Another", "Wei Zhang", 2020);
  BibliographyKeeper keeper(db(), shutdown_, fast());
  keeper.start();
  // The keeper records a failed write on the binding, so the stored binding is where the test
  // looks for it.
  const auto failed = [&] {
    const auto bindings = listBibliographyBindings(db());
    return bindings.size() == 1 && bindings[0].lastError.has_value();
  };
  // At most 100 rounds of 50 ms, about 5 seconds, then the assertion decides.
  for (int i = 0; i < 100 && !failed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(failed());
  EXPECT_EQ(listBibliographyBindings(db())[0].lastError, "The folder of the bibliography file is gone.");
  // The folder back: the next try writes the file and clears the failure.
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 100 && failed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(failed());
  // The paper added while the folder was gone is in the file too, so the retry wrote the current
  // Library and not the earlier text.
  EXPECT_EQ(json::parse(readFile(file)).size(), 2u);
  keeper.close();

  // The result tells whether there was a binding to remove, so the second call answers false.
  // Unbinding leaves the file itself on disk.
  EXPECT_TRUE(unbindCollectionBibliography(db(), std::nullopt));
  EXPECT_FALSE(unbindCollectionBibliography(db(), std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(file));
  static_cast<void>(paper);
}

TEST_F(BoundBibliographyTest, RefusesWhatCannotBeBound) {
  const std::string reading = addCollection("Reading");
  const std::string other = addCollection("Other");
  const auto bib = (folder() / "refs.bib").string();
  // This binding takes refs.bib, which is what makes the later case with the other collection
  // fail.
  bindCollectionBibliography(db(), reading, bib, "bibtex");
  struct Case {
    std::optional<std::string> collection;
    std::string path;
    std::string format;
    std::string outcome;
  };
  // A bare .bib is refused like a wrong ending, as it has no name before the dot. ris gets its own
  // sentence because it can be exported but not kept bound, while word is no citation format at
  // all.
  const Case cases[] = {
      {reading, "refs.bib", "bibtex", "A bibliography file needs a full path."},
      {reading, (folder() / "refs.json").string(), "bibtex",
       "A bibliography file in this format ends in .bib."},
      {reading, (folder() / "refs.bib").string(), "csl-json",
       "A bibliography file in this format ends in .json."},
      {reading, (folder() / ".bib").string(), "bibtex", "A bibliography file in this format ends in .bib."},
      {reading, (folder() / "refs.ris").string(), "ris",
       "A bibliography file is kept as bibtex or csl-json."},
      {reading, (folder() / "refs.txt").string(), "word",
       "Citations can be exported as bibtex, ris or csl-json."},
      {"gone", (folder() / "x.bib").string(), "bibtex", "The collection is no longer in the Library."},
      {other, bib, "bibtex", "Another collection is kept in this file already."},
      {other, (folder() / "missing" / "x.bib").string(), "bibtex",
       "bare: The folder of the bibliography file is gone."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { bindCollectionBibliography(db(), c.collection, c.path, c.format); }), c.outcome)
        << c.path;
  }
  // Only the first binding stands; binding the collection again moves it to the new file.
  ASSERT_EQ(listBibliographyBindings(db()).size(), 1u);
  bindCollectionBibliography(db(), reading, (folder() / "moved.bib").string(), "bibtex");
  const auto bindings = listBibliographyBindings(db());
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].path, (folder() / "moved.bib").string());
  // A collection removed takes its binding with it.
  db().execute("DELETE FROM collections WHERE id = $1", {reading});
  EXPECT_TRUE(listBibliographyBindings(db()).empty());
}

// A process killed while it rewrites the file leaves the old file or the new one, whole, never a mix.
TEST_F(BoundBibliographyTest, AKillDuringARewriteLeavesAWholeFile) {
  const auto file = folder() / "refs.bib";
  // Each text is 4 << 20 = 4194304 bytes of one letter. The length is equal, so a mix of the two
  // would show only in the content, and the size leaves a kill time to land inside a write.
  const std::string oldText(4 << 20, 'a');
  const std::string newText(4 << 20, 'b');
  // A whole file exists before the first round, so a child killed before its first write also
  // leaves valid text.
  writeFile(file, oldText);
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Its own connection: the parent's must not be used after fork.
      const auto db = db::Database::open(folder() / ("writer-" + std::to_string(round) + ".db"));
      // The loop has no exit, so the child does not return into the test framework; it runs until
      // the parent kills it. Alternating the texts makes each write a real change.
      for (int n = 0;; ++n) library::saveExportFile(*db, file.string(), n % 2 == 0 ? newText : oldText, "");
    }
    // The delay grows from 150 ms to 335 ms over the six rounds, so the kills land at different
    // points of the rewriting.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
    ::kill(child, SIGKILL);
    // Waiting for the child before reading makes sure that it is gone and cannot still be writing.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string left = readFile(file);
    // The comparison is done outside the macro and only the size is printed, so a failure does not
    // dump megabytes of letters.
    EXPECT_TRUE(left == oldText || left == newText) << "round " << round << ": " << left.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvel::bibliography
