// What a researcher types reaches the index safely and finds what it names: control characters, words
// without letters, one-letter words and single Chinese characters anywhere in a run; and a Library whose
// index was built before single characters were indexed upgrades in one start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "db/migrator.h"
#include "tests/db/db_test_support.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

// Each case runs against the same few pages, chosen so that a wrong reading of the query would
// show. Several words start with "a" but no page holds "a" as a word, and 法 stands only at the end
// of a run. One paper has Chinese in its title but not in its page text.
class QueryWordsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const std::string methods = insertPaper("Methods", "/x/methods.pdf", "a");
    insertPage(methods, 1, "深度学习研究方法");
    insertPage(methods, 2, "Trust in automation affects the team");
    // The page below has no Chinese text, so a hit for 文 can come only through this title.
    const std::string titled = insertPaper("研究 论文 2021", "/x/titled.pdf", "b");
    insertPage(titled, 1, "Appendix tables only here");
    // Holds the same words as the first page of "Methods" but in traditional characters; the query
    // 學 must find both pages, so the two forms have to match each other.
    const std::string hant = insertPaper("Traditional", "/x/hant.pdf", "c");
    insertPage(hant, 1, "機器學習的研究方法");
    const std::string evening = insertPaper("Evening", "/x/evening.pdf", "d");
    insertPage(evening, 1, "Fireplace and chimney glow");
  }

  // The snippet of the hit on one page, or "(no hit)".
  std::string snippetOn(std::string_view query, const std::string& titleAndPage) {
    for (const auto& hit : searchFullText(db(), query)) {
      if (hit.title + "#" + std::to_string(hit.pageNumber) == titleAndPage) return hit.snippet;
    }
    // A visible marker rather than an empty string, so a failed comparison tells a missing hit
    // from a hit with an empty snippet.
    return "(no hit)";
  }
};

TEST_F(QueryWordsTest, FindsThePagesTheWordsNameAndMarksThem) {
  struct Case {
    const char* name;
    // A std::string rather than a const char*, because a query may hold a NUL, which would end a C
    // string early.
    std::string query;
    std::vector<std::string> pages;
    std::string snippetPage;  // empty: no snippet checked
    std::string snippet;
  };
  // Queries with a NUL pass their length explicitly: 5 letters of "trust", the NUL and 10 letters
  // of "automation" make 16. Words are joined by AND, so "a chimney" finds nothing although
  // Evening#1 holds "chimney".
  const Case cases[] = {
      {"a NUL ends a word like a space", std::string("trust\0automation", 16), {"Methods#2"}, "", ""},
      {"a NUL alone is no word", std::string("\0", 1), {}, "", ""},
      {"other control characters too", "trust\x01\x7F", {"Methods#2"}, "", ""},
      {"a dash beside a real word is dropped", "trust -", {"Methods#2"}, "", ""},
      {"a full stop beside a real word is dropped", "trust .", {"Methods#2"}, "", ""},
      {"punctuation alone finds nothing", "- . ,", {}, "", ""},
      {"a double quote inside a word stays literal", "tr\"ust", {}, "", ""},
      {"the last character of a run, alone",
       "法",
       {"Methods#1", "Traditional#1"},
       "Methods#1",
       "深度学习研究方‹法›"},
      {"the last character of a run in a multi-word query",
       "研究 法",
       {"Methods#1", "Traditional#1"},
       "Traditional#1",
       "機器學習的‹研究›方‹法›"},
      {"the last character of a title word", "文", {"研究 论文 2021#1"}, "", ""},
      {"a traditional character alone",
       "學",
       {"Methods#1", "Traditional#1"},
       "Traditional#1",
       "機器‹學›習的研究方法"},
      {"a word across the end of a run",
       "方法",
       {"Methods#1", "Traditional#1"},
       "Methods#1",
       "深度学习研究‹方法›"},
      {"one letter is a whole word, never a prefix", "a", {}, "", ""},
      {"a two-letter prefix", "fi", {"Evening#1"}, "Evening#1", "‹Fireplace› and chimney glow"},
      {"a one-letter word next to a whole word", "a chimney", {}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pagesFound(c.query), c.pages) << c.name;
    if (!c.snippetPage.empty()) {
      EXPECT_EQ(snippetOn(c.query, c.snippetPage), c.snippet) << c.name;
    }
  }
}

// Fills a database that has only the first four migrations, closes it by leaving the scope, then
// opens the same file with the built-in ones. The searches after that check the rebuilt index
// first and its upkeep second.
TEST(FullTextIndexUpgrade, RebuildsAVersionFourIndexWithPagesInOneStart) {
  db::testing::TempFolder folder;
  {
    auto before = db::Database::open(folder.databaseFile(), db::testing::firstMigrations(4));
    before->execute("INSERT INTO papers (id, title) VALUES ('p', 'Old title'), ('q', 'Other')");
    before->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES "
        "('a', 'p', 1, 'Trust and résumé writing'), ('b', 'p', 2, '深度学习研究方法'), ('c', 'q', 1, "
        "'gone')");
    // Shows that the old index was filled before the upgrade, and that "resume" matches "résumé"
    // without its accents.
    EXPECT_EQ(searchFullText(*before, "resume").size(), 1u);
  }
  auto after = db::Database::open(folder.databaseFile());
  EXPECT_EQ(after->select("SELECT max(version) AS v FROM _schema_migrations")[0]["v"],
            db::builtInMigrations().back().version);
  db::testing::expectIndexMatchesPageText(*after);
  EXPECT_EQ(searchFullText(*after, "resume").size(), 1u);
  // The last character of the run on page b, which has no character after it to form a pair with.
  EXPECT_EQ(searchFullText(*after, "法").size(), 1u);
  // Neither page of paper p has "old" in its text, so both hits come from the title "Old title".
  EXPECT_EQ(searchFullText(*after, "old").size(), 2u) << "the title reaches every page";

  // The new triggers keep the index in step with renamed titles, changed and deleted pages and papers.
  after->execute("UPDATE papers SET title = 'New title' WHERE id = 'p'");
  // Takes "résumé" off the page, so the search for "resume" below must come back empty.
  after->execute("UPDATE paper_pages SET text_content = 'Trust and cover letters' WHERE id = 'a'");
  after->execute("DELETE FROM paper_pages WHERE id = 'b'");
  // Only the paper is deleted here, yet its page c must leave the index too: "gone" stood on that
  // page alone.
  after->execute("DELETE FROM papers WHERE id = 'q'");
  EXPECT_TRUE(searchFullText(*after, "old").empty());
  EXPECT_TRUE(searchFullText(*after, "resume").empty());
  EXPECT_TRUE(searchFullText(*after, "gone").empty());
  // "new" is only in the title and "letters" only in the page text, so this hit needs both updates
  // and a match that spans title and text.
  EXPECT_EQ(searchFullText(*after, "new letters").size(), 1u);
  db::testing::expectIndexMatchesPageText(*after);
}

}  // namespace
}  // namespace quorvel::library
