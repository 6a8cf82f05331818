// Full-text search over Chinese, Japanese and Korean text: words are found inside unbroken runs and marked
// exactly in snippets, Latin text tokenizes as before, and a database built with the old index upgrades.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "db/cjk_tokenizer.h"
#include "tests/db/db_test_support.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using db::Json;

// Loads five papers whose pages the tests name as title#page, so the queries and snippets below
// rest on the exact wording here. The base fixture is set up first because the inserts need its
// database. Between them the pages cover simplified and traditional Chinese, Japanese, Korean, a
// page mixing Chinese with English, and a Chinese title over English pages.
class CjkSearchTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const std::string zh = insertPaper("Workplace study", "/x/zh.pdf", "a");
    insertPage(zh, 1, "本研究探讨人工智能信任对员工绩效的影响。");
    insertPage(zh, 2, "深度学习 deep learning 模型在医学影像中的应用");
    const std::string hant = insertPaper("Traditional", "/x/hant.pdf", "b");
    insertPage(hant, 1, "本研究探討人工智慧信任對員工績效的影響");
    const std::string ja = insertPaper("Japanese", "/x/ja.pdf", "c");
    insertPage(ja, 1, "日本語のテキストを検索するための方法");
    const std::string ko = insertPaper("Korean", "/x/ko.pdf", "d");
    insertPage(ko, 1, "한국어 텍스트 검색 기능을 평가한다");
    // Both pages of this paper are English, so a Chinese query that returns them can only have
    // matched through the title.
    const std::string titled = insertPaper("组织信任与领导力", "/x/title.pdf", "e");
    insertPage(titled, 1, "Leadership and organisational behaviour");
    insertPage(titled, 2, "Second page in English only");
  }
};

TEST_F(CjkSearchTest, FindsWordsInsideUnbrokenRuns) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> pages;
  };
  // 员, 绩效的影响 and 員工績效 expect both the simplified and the traditional page, although the two write
  // them with different characters; 人工智能 and 人工智慧 are different words and find one page each. 机器学习
  // finds nothing even though 学习 is on a page, as part of a run is not enough. 深度 and 人工智能 are
  // both in one paper but on different pages, so that query is empty: words must meet on a single
  // page.
  const Case cases[] = {
      {"one character starting a pair", "员", {"Traditional#1", "Workplace study#1"}},
      {"two characters",
       "信任",
       {"Traditional#1", "Workplace study#1", "组织信任与领导力#1", "组织信任与领导力#2"}},
      {"three characters at the start of a run", "本研究", {"Traditional#1", "Workplace study#1"}},
      {"four characters in the middle of a run", "人工智能", {"Workplace study#1"}},
      {"four characters before punctuation", "绩效的影响", {"Traditional#1", "Workplace study#1"}},
      {"absent word", "机器学习", {}},
      {"traditional characters", "人工智慧", {"Traditional#1"}},
      {"traditional and simplified differ", "員工績效", {"Traditional#1", "Workplace study#1"}},
      {"chinese and english on one page", "learning 模型", {"Workplace study#2"}},
      {"chinese next to english", "深度 deep", {"Workplace study#2"}},
      {"both words must be there", "深度 人工智能", {}},
      {"katakana", "テキスト", {"Japanese#1"}},
      {"kanji inside kana", "検索", {"Japanese#1"}},
      {"hangul", "텍스트 검색", {"Korean#1"}},
      {"hangul inside a longer word", "평가", {"Korean#1"}},
      {"chinese title finds every page", "领导力", {"组织信任与领导力#1", "组织信任与领导力#2"}},
  };
  // Whole vectors are compared, so an extra page or a different order fails the case as surely as
  // a missing page.
  for (const auto& c : cases) EXPECT_EQ(pagesFound(c.query), c.pages) << c.name;
}

TEST_F(CjkSearchTest, SnippetsMarkExactlyTheWord) {
  struct Case {
    const char* query;
    const char* page;  // title#page whose snippet is checked
    const char* snippet;
  };
  // The first page has 19 characters before its full stop and its snippet is cut after the 18th,
  // hence the trailing ellipsis. The mixed page (15 Chinese characters and two English words) and
  // the Japanese page (18 characters) come back whole. 用 is the last character of its run, so it
  // begins no pair and must still be marked alone.
  const Case cases[] = {
      {"人工智能", "Workplace study#1", "本研究探讨‹人工智能›信任对员工绩效的影 … "},
      {"绩效", "Workplace study#1", "本研究探讨人工智能信任对员工‹绩效›的影 … "},
      {"应用", "Workplace study#2", "深度学习 deep learning 模型在医学影像中的‹应用›"},
      {"用", "Workplace study#2", "深度学习 deep learning 模型在医学影像中的应‹用›"},
      {"模型", "Workplace study#2", "深度学习 deep learning ‹模型›在医学影像中的应用"},
      {"テキスト", "Japanese#1", "日本語の‹テキスト›を検索するための方法"},
  };
  for (const auto& c : cases) {
    const auto hits = searchFullText(db(), c.query);
    const auto hit = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) {
      return h.title + "#" + std::to_string(h.pageNumber) == c.page;
    });
    // Stops the test here, because the next line would otherwise dereference the end iterator.
    ASSERT_NE(hit, hits.end()) << c.query;
    EXPECT_EQ(hit->snippet, c.snippet) << c.query;
  }
}

// Token streams of one tokenizer over a text, as "token@start-end", a colocated token with a leading "+".
std::vector<std::string> tokensOf(sqlite3* connection, const char* tokenizer, const std::string& text,
                                  int flags = FTS5_TOKENIZE_DOCUMENT) {
  fts5_api* api = db::fts5ApiOf(connection);
  void* userData = nullptr;
  fts5_tokenizer methods{};
  EXPECT_EQ(api->xFindTokenizer(api, tokenizer, &userData, &methods), SQLITE_OK);
  // Options are passed as name and value strings, and 2 is the count of strings. Both tokenizers
  // get the same option, so their streams can be compared directly.
  const char* arguments[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* instance = nullptr;
  EXPECT_EQ(methods.xCreate(userData, arguments, 2, &instance), SQLITE_OK);
  std::vector<std::string> tokens;
  // The callback is a plain C function pointer, so the lambda captures nothing and the vector
  // travels through the context pointer.
  methods.xTokenize(instance, &tokens, flags, text.data(), static_cast<int>(text.size()),
                    [](void* out, int tokenFlags, const char* token, int length, int start, int end) {
                      // The token comes with a length and need not end in a null byte. Start and
                      // end are byte offsets into the source text, not character counts.
                      static_cast<std::vector<std::string>*>(out)->push_back(
                          std::string((tokenFlags & FTS5_TOKEN_COLOCATED) != 0 ? "+" : "") +
                          std::string(token, static_cast<std::size_t>(length)) + "@" + std::to_string(start) +
                          "-" + std::to_string(end));
                      // Any other result would make the tokenizer stop early.
                      return SQLITE_OK;
                    });
  methods.xDelete(instance);
  return tokens;
}

TEST(CjkTokenizer, GivesUnicode61TokensOutsideCjkAndCharactersWithTheirPairsInside) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, sqlite3_close);
  // Registration belongs to this connection and must come before the tokenizer is looked up by
  // name.
  ASSERT_EQ(db::registerCjkTokenizer(raw), SQLITE_OK);

  const std::string latin[] = {
      "Crème brûlée, naïve café; O'Neil's \"quoted\" x-ray 3.14 ÅNGSTRÖM Ærøskøbing",
      "Straße ΣΊΣΥΦΟΣ Привет мир — tab\tand\nnewline, e-mail@example.org",
      std::string("bad \xff\xfe bytes and a lone \xe4\xb8 lead"),
      // An overlong form of U+4E00 is malformed bytes, not a CJK character.
      std::string("an overlong \xf0\x84\xb8\x80 ideograph"),
      "",
  };
  for (const auto& text : latin) {
    EXPECT_EQ(tokensOf(raw, db::kCjkTokenizerName, text), tokensOf(raw, "unicode61", text)) << text;
  }

  // Each CJK character takes three UTF-8 bytes: 信 is 2-5, 任 is 5-8, and their pair 2-8 shares the
  // position of 信. 任 and 中 are followed by Latin letters, so they start no pair.
  EXPECT_EQ(tokensOf(raw, db::kCjkTokenizerName, "AI信任ab中c 한"),
            (std::vector<std::string>{"ai@0-2", "信@2-5", "+信任@2-8", "任@5-8", "ab@8-10", "中@10-13",
                                      "c@13-14", "한@15-18"}));
  EXPECT_EQ(tokensOf(raw, db::kCjkTokenizerName, "人工智能"),
            (std::vector<std::string>{"人@0-3", "+人工@0-6", "工@3-6", "+工智@3-9", "智@6-9", "+智能@6-12",
                                      "能@9-12"}));
  // A query is its pairs and its last character, with no alternatives on any position.
  EXPECT_EQ(tokensOf(raw, db::kCjkTokenizerName, "人工智能", FTS5_TOKENIZE_QUERY),
            (std::vector<std::string>{"人工@0-6", "工智@3-9", "智能@6-12", "能@9-12"}));
  // A lone character has no pair, so the query keeps the character itself.
  EXPECT_EQ(tokensOf(raw, db::kCjkTokenizerName, "法 x", FTS5_TOKENIZE_QUERY),
            (std::vector<std::string>{"法@0-3", "x@4-5"}));
}

TEST(CjkIndexMigration, UpgradesAVersionThreeDatabaseWithPages) {
  db::testing::TempFolder folder;
  const std::string latinPage = "Trust and résumé writing in organisations";
  const std::string chinesePage = "本研究探讨人工智能信任对员工绩效的影响";
  {
    // Opened with the first three migrations only; the enclosing block closes this database before
    // the file is opened again.
    auto before = db::Database::open(folder.databaseFile(), db::testing::firstMigrations(3));
    before->execute("INSERT INTO papers (id, title) VALUES ('p', '旧论文 Old paper')");
    before->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('a', 'p', 1, $1)",
        {latinPage});
    before->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('b', 'p', 2, $1)",
        {chinesePage});
    EXPECT_EQ(searchFullText(*before, "resume").size(), 1u);
    EXPECT_TRUE(searchFullText(*before, "人工智能").empty()) << "the old index cannot find words inside runs";
  }
  // With no migration list given, opening brings the file up to the newest built-in version, which
  // the next check confirms.
  auto after = db::Database::open(folder.databaseFile());
  EXPECT_EQ(after->select("SELECT max(version) AS v FROM _schema_migrations")[0]["v"],
            db::builtInMigrations().back().version);
  EXPECT_EQ(after->select("SELECT count(*) AS n FROM paper_text_fts")[0]["n"], 2);
  // FTS5 takes an insert into the column named after the table as a command: it adds no row, and
  // fails if the index is inconsistent.
  after->execute("INSERT INTO paper_text_fts (paper_text_fts) VALUES ('integrity-check')");
  db::testing::expectIndexMatchesPageText(*after);

  const auto latin = searchFullText(*after, "resume");
  ASSERT_EQ(latin.size(), 1u);
  EXPECT_EQ(latin[0].pageNumber, 1);
  const auto chinese = searchFullText(*after, "人工智能");
  ASSERT_EQ(chinese.size(), 1u);
  EXPECT_EQ(chinese[0].pageNumber, 2);
  // Only page 2 has Chinese text and it lacks 论文, so both hits come from the title, which is
  // indexed with every page.
  EXPECT_EQ(searchFullText(*after, "论文").size(), 2u) << "titles are rebuilt into the index";

  // The triggers are back: new pages and renamed titles reach the new index.
  after->execute(
      "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('c', 'p', 3, '新的页面')");
  EXPECT_EQ(searchFullText(*after, "页面").size(), 1u);
  after->execute("UPDATE papers SET title = '信任研究' WHERE id = 'p'");
  // Page 2 already holds 研究 in its text; pages 1 and 3 can match only through the new title, so
  // three hits show that the rename reached all the paper's rows.
  EXPECT_EQ(searchFullText(*after, "研究").size(), 3u);
}

}  // namespace
}  // namespace quorvel::library
