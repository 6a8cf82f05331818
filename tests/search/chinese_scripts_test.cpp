// Chinese in either script: a query in Simplified finds Traditional pages and the reverse, mixed text too,
// the marks in snippets stay on the characters the page holds, and a word whose characters convert
// differently inside it than alone is found both ways.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/library/organisation.h"
#include "app/search/papers.h"
#include "app/search/search.h"
#include "db/chinese_script.h"
#include "db/cjk_tokenizer.h"
#include "tests/db/db_test_support.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

// Searches a small library in both Chinese scripts and checks which pages are found and where the
// snippet marks fall, then tests the parts underneath. The fixture stores the same phrase in
// Simplified, Traditional and mixed script, with a Latin page for contrast. Pages are named as
// title#number in the expectations. The later tests leave the fixture and call the tokenizer, the
// text folding and the migration directly, each with its own database where it needs one.
class ChineseScriptsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const std::string simplified = insertPaper("Simplified", "/x/s.pdf", "a");
    insertPage(simplified, 1, "学术工作的评价与计划");
    const std::string traditional = insertPaper("Traditional", "/x/t.pdf", "b");
    insertPage(traditional, 1, "學術工作的評價與計畫");
    // Holds 畫 outside the word 計畫, so that the character's reading alone, 画, can be told from its
    // reading inside the word, 划.
    insertPage(traditional, 2, "一幅畫的歷史");
    const std::string mixed = insertPaper("Mixed", "/x/m.pdf", "c");
    // 与 comes before 评价 here, the reverse of the other two pages, and English text parts the two
    // Chinese runs.
    insertPage(mixed, 1, "学術工作 in English, 與评价");
    const std::string latin = insertPaper("Latin", "/x/l.pdf", "d");
    insertPage(latin, 1, "Academic work and its appraisal");
  }

  std::string snippetOn(std::string_view query, const std::string& page) {
    // Takes the first hit for the wanted page. The fallback text equals no expected snippet, so a
    // page that was not found shows up as a plain mismatch.
    for (const SearchHit& hit : searchFullText(db(), query)) {
      if (hit.title + "#" + std::to_string(hit.pageNumber) == page) return hit.snippet;
    }
    return "(not found)";
  }
};

TEST_F(ChineseScriptsTest, EitherScriptFindsBoth) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> pages;
  };
  // Characters written together must stand together and in order: "评价与" misses Mixed#1, where 與
  // comes first. Words parted by a blank may stand apart, so "工作 评价" finds that page across its
  // English text.
  const Case cases[] = {
      {"simplified finds traditional", "学术工作", {"Mixed#1", "Simplified#1", "Traditional#1"}},
      {"traditional finds simplified", "學術工作", {"Mixed#1", "Simplified#1", "Traditional#1"}},
      {"a query in mixed script", "學术", {"Mixed#1", "Simplified#1", "Traditional#1"}},
      {"one character", "评", {"Mixed#1", "Simplified#1", "Traditional#1"}},
      {"words across a run's end", "工作 评价", {"Mixed#1", "Simplified#1", "Traditional#1"}},
      {"the characters in their order", "评价与", {"Simplified#1", "Traditional#1"}},
      // 計畫 converts to 计划 as a word, while 畫 alone is 画: both readings find it.
      {"a word converted as a whole", "计划", {"Simplified#1", "Traditional#1"}},
      {"the same word in traditional", "計畫", {"Simplified#1", "Traditional#1"}},
      {"its character read alone", "画", {"Traditional#1", "Traditional#2"}},
      {"latin is unaffected", "academic", {"Latin#1"}},
      {"absent word", "学习", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pagesFound(c.query), c.pages) << c.name;
}

TEST_F(ChineseScriptsTest, MarksFallOnThePagesOwnCharacters) {
  struct Case {
    const char* query;
    const char* page;
    const char* snippet;
  };
  // The query is matched in folded form but the marks ‹ and › go around the page's original
  // characters, so a Simplified query gives a snippet with Traditional text inside the marks.
  const Case cases[] = {
      {"学术工作", "Traditional#1", "‹學術工作›的評價與計畫"},
      {"學術工作", "Simplified#1", "‹学术工作›的评价与计划"},
      {"学术工作", "Mixed#1", "‹学術工作› in English, 與评价"},
      {"计划", "Traditional#1", "學術工作的評價與‹計畫›"},
      {"畫", "Traditional#2", "一幅‹畫›的歷史"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippetOn(c.query, c.page), c.snippet) << c.query;
}

TEST_F(ChineseScriptsTest, SearchByPaperListsPapersOfBothScripts) {
  const PaperSearch found = searchLibraryPapers(db(), "學術工作");
  // Papers are counted, not pages: one each for Simplified, Traditional and Mixed.
  EXPECT_EQ(found.paperCount.count, 3);
  std::map<std::string, std::string> snippets;  // paper id -> its best page's snippet
  for (const PaperHits& paper : found.papers) {
    // Stops the test on a paper without page hits, because front() on an empty list is undefined.
    ASSERT_FALSE(paper.pageHits.empty()) << paper.paperId;
    // The entries are keyed by the hit's title, which is what the expected map below uses.
    snippets[paper.pageHits.front().title] = paper.pageHits.front().snippet;
  }
  EXPECT_EQ(snippets, (std::map<std::string, std::string>{{"Mixed", "‹学術工作› in English, 與评价"},
                                                          {"Simplified", "‹学术工作›的评价与计划"},
                                                          {"Traditional", "‹學術工作›的評價與計畫"}}));
  EXPECT_TRUE(found.paperCount.exact);

  // A tag in either script is found by the other, as page text is.
  const std::string tagged = insertPaper("Tagged", "/x/g.pdf", "f");
  // The page has no Chinese at all, so only the tag can bring this paper into the results.
  insertPage(tagged, 1, "Nothing in Chinese here");
  addPaperTag(db(), tagged, "學術評價");
  std::vector<std::string> ids;
  for (const PaperHits& paper : searchLibraryPapers(db(), "学术评价").papers) ids.push_back(paper.paperId);
  EXPECT_NE(std::find(ids.begin(), ids.end(), tagged), ids.end());
}

// Some PDFs' fonts map glyphs to the Kangxi radicals or to compatibility ideographs, which look the same.
TEST_F(ChineseScriptsTest, RadicalsAndCompatibilityFormsReadAsTheirIdeographs) {
  // U+2F2F is the Kangxi radical that looks like 工, and U+F900 is the compatibility form of 豈.
  // Both stay in the page text, so the snippets must show them unchanged.
  insertPage(insertPaper("Radicals", "/x/r.pdf", "e"), 1, "学术\u2F2F作与\uF900字");
  struct Case {
    const char* query;
    const char* snippet;  // on the page with the radical
  };
  const Case cases[] = {
      {"学术工作", "‹学术\u2F2F作›与\uF900字"},
      {"工作", "学术‹\u2F2F作›与\uF900字"},
      {"\u2F2F作", "学术‹\u2F2F作›与\uF900字"},
      {"豈字", "学术\u2F2F作与‹\uF900字›"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippetOn(c.query, "Radicals#1"), c.snippet) << c.query;
  // The other direction: a query typed with the radical also finds the three pages that hold the
  // ordinary 工.
  EXPECT_EQ(pagesFound("\u2F2F作"),
            (std::vector<std::string>{"Mixed#1", "Radicals#1", "Simplified#1", "Traditional#1"}));
}

// Tokens as "token@start-end", a colocated token with a leading "+".
std::vector<std::string> tokensOf(const std::string& text, int flags) {
  // The in-memory database holds no data; it is there because a tokenizer is registered on a
  // connection and looked up through that connection's FTS5 interface.
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  EXPECT_EQ(db::registerCjkTokenizer(raw), SQLITE_OK);
  fts5_api* api = db::fts5ApiOf(raw);
  void* userData = nullptr;
  fts5_tokenizer methods{};
  EXPECT_EQ(api->xFindTokenizer(api, db::kCjkTokenizerName, &userData, &methods), SQLITE_OK);
  Fts5Tokenizer* instance = nullptr;
  EXPECT_EQ(methods.xCreate(userData, nullptr, 0, &instance), SQLITE_OK);
  std::vector<std::string> tokens;
  // The tokenizer reports each token through a C callback, so the lambda captures nothing and gets
  // the vector through the untyped context pointer.
  methods.xTokenize(instance, &tokens, flags, text.data(), static_cast<int>(text.size()),
                    [](void* list, int tokenFlags, const char* token, int length, int start, int end) {
                      // The token comes with a length and need not end in a zero byte, so the
                      // string is built from both.
                      static_cast<std::vector<std::string>*>(list)->push_back(
                          std::string((tokenFlags & FTS5_TOKEN_COLOCATED) != 0 ? "+" : "") +
                          std::string(token, static_cast<std::size_t>(length)) + "@" + std::to_string(start) +
                          "-" + std::to_string(end));
                      // Any other result would make the tokenizer stop before the end of the text.
                      return SQLITE_OK;
                    });
  // The instance goes before the connection its tokenizer was registered on.
  methods.xDelete(instance);
  sqlite3_close(raw);
  return tokens;
}

TEST(ChineseScriptTokens, FoldToSimplifiedKeepingTheCharactersOffsets) {
  struct Case {
    const char* text;
    int flags;
    std::vector<std::string> tokens;
  };
  // Offsets are bytes of the original text, three for each of these characters. A document gives
  // each character and, on the same position, its pair with the next one, in both readings where
  // they differ. A query gives only pairs and the last character: 計畫 becomes 计划 then 划, which
  // match the page's positions one and two. A lone 畫 asks for 画 and matches the extra token there.
  const Case cases[] = {
      {"學術", FTS5_TOKENIZE_DOCUMENT, {"学@0-3", "+学术@0-6", "术@3-6"}},
      {"學術", FTS5_TOKENIZE_QUERY, {"学术@0-6", "术@3-6"}},
      // Inside the word 畫 is 划, alone it is 画: the page holds both on its position.
      {"計畫", FTS5_TOKENIZE_DOCUMENT, {"计@0-3", "+计划@0-6", "+计画@0-6", "划@3-6", "+画@3-6"}},
      {"計畫", FTS5_TOKENIZE_QUERY, {"计划@0-6", "划@3-6"}},
      {"畫", FTS5_TOKENIZE_QUERY, {"画@0-3"}},
      {"かな學", FTS5_TOKENIZE_DOCUMENT, {"か@0-3", "+かな@0-6", "な@3-6", "+な学@3-9", "学@6-9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokensOf(c.text, c.flags), c.tokens) << c.text;
}

TEST(ChineseScriptText, FoldsHanCharactersOnly) {
  // Plain text has room for one reading only, so 計畫 becomes 计划 by the word, not 计画 by its
  // characters.
  EXPECT_EQ(db::foldedChineseText("Trust 學術工作, 計畫 and ÅB"), "Trust 学术工作, 计划 and ÅB");
  // A byte that is not valid UTF-8 is kept as it is, and folding goes on after it.
  EXPECT_EQ(db::foldedChineseText(std::string("bad \xff 學")), std::string("bad \xff 学"));
}

TEST(ChineseScriptMigration, ReindexesAndDropsTheOldWordLists) {
  db::testing::TempFolder folder;
  std::size_t before = 0;
  // Counts the migrations below version 19, so that the old database is built without that step
  // and the later open has to apply it.
  for (const db::Migration& migration : db::builtInMigrations()) before += migration.version < 19 ? 1 : 0;
  {
    // The inner block closes this connection before the same file is opened again.
    auto old = db::Database::open(folder.databaseFile(), db::testing::firstMigrations(before));
    old->execute("INSERT INTO papers (id, title) VALUES ('p', '論文')");
    old->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('a', 'p', 1, '學術')");
    // The page as an index of the earlier reading holds it: none of the folded tokens.
    old->execute(
        "INSERT INTO paper_text_fts (paper_text_fts, rowid, paper_id, page_number, title, text_content) "
        "SELECT 'delete', rowid, paper_id, page_number, '論文', text_content FROM paper_pages");
    old->execute(
        "INSERT INTO paper_text_fts (rowid, paper_id, page_number, title, text_content) "
        "SELECT rowid, paper_id, page_number, 'old', 'tokens of the earlier reading' FROM paper_pages");
    // Confirms the starting point: before the migration the index really does not answer this
    // query.
    EXPECT_TRUE(searchFullText(*old, "学术").empty());
    // A stored word entry from before the change; the migration has to empty this table, as the
    // count below checks.
    old->execute(
        "INSERT INTO search_words (phrase, pages, unlisted_weight, unlisted_row, average_length, watermark, "
        "changes_seen, snippet_phrase) VALUES ('\"学术\"', 1, 0, 0, 2, 1, 0, '\"学术\"')");
  }
  // Opening without a list of migrations applies the built-in ones, and with them the step under
  // test.
  auto after = db::Database::open(folder.databaseFile());
  EXPECT_EQ(after->select("SELECT count(*) AS n FROM search_words")[0]["n"], 0);
  db::testing::expectIndexMatchesPageText(*after);
  EXPECT_EQ(searchFullText(*after, "学术").size(), 1u);
  EXPECT_EQ(searchFullText(*after, "论文").size(), 1u) << "titles are folded too";
}

}  // namespace
}  // namespace quorvel::library
