// What the search box understands (phrases, C++ and C#, exclusions, OR, one-letter words, literal text that
// is never index syntax) and the order it returns: every matching page takes part, and the best pages come
// in exactly the order FTS5's bm25() gives them, however many newer pages also match.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "db/database.h"
#include "db/page_lengths.h"
#include "db/search_rank.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

class QuerySyntaxTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const std::string languages = insertPaper("Languages", "/x/languages.pdf", "a");
    insertPage(languages, 1, "We compare C++ and C# code, then F#.");
    insertPage(languages, 2, "The letter c on covers of chains");
    insertPage(languages, 3, "Here a+b equals n+1 and #define names a macro");
    const std::string models = insertPaper("Models", "/x/models.pdf", "b");
    insertPage(models, 1, "A linear model fits the data");
    insertPage(models, 2, "The model is linear in its parameters");
    const std::string animals = insertPaper("Animals", "/x/animals.pdf", "c");
    insertPage(animals, 1, "cat and dog");
    insertPage(animals, 2, "cat only");
    insertPage(animals, 3, "dog only");
    insertPage(animals, 4, "fish");
    const std::string zh = insertPaper("Chinese", "/x/zh.pdf", "d");
    insertPage(zh, 1, "本研究的方法");
    insertPage(zh, 2, "研");
  }

  std::string snippetOn(std::string_view query, const std::string& titleAndPage) {
    for (const auto& hit : searchFullText(db(), query)) {
      if (hit.title + "#" + std::to_string(hit.pageNumber) == titleAndPage) return hit.snippet;
    }
    return "(no hit)";
  }
};

TEST_F(QuerySyntaxTest, FindsWhatTheQueryMeans) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"C++ is a word of its own", "C++", {"Languages#1"}},
      {"C# too, in any letter case", "c#", {"Languages#1"}},
      {"F# before a full stop", "F#", {"Languages#1"}},
      {"a lone letter is a whole word, not C++ or covers", "c", {"Languages#2"}},
      {"a one-letter word", "a", {"Languages#3", "Models#1"}},
      {"symbols between letters and digits still split", "a+b", {"Languages#3"}},
      {"so does a hash before a word", "define", {"Languages#3"}},
      {"two letters are a prefix", "ca", {"Animals#1", "Animals#2"}},
      {"a longer prefix", "chai", {"Languages#2"}},
      {"words anywhere on the page", "linear model", {"Models#1", "Models#2"}},
      {"a quoted phrase in its order", "\"linear model\"", {"Models#1"}},
      {"a phrase word is no prefix", "\"linear mod\"", {}},
      {"an unclosed phrase runs to the end", "\"model is", {"Models#2"}},
      {"an excluded word", "cat -dog", {"Animals#2"}},
      {"an excluded phrase", "model -\"linear model\"", {"Models#2"}},
      {"exclusions alone find nothing", "-cat", {}},
      {"OR between words", "cat OR fish", {"Animals#1", "Animals#2", "Animals#4"}},
      {"OR beside AND", "dog OR fish only", {"Animals#3"}},
      {"a lower-case or is a word", "cat or dog", {}},
      {"index syntax is literal text", "cat AND dog", {"Animals#1"}},
      {"NOT is a word too", "NOT dog", {}},
      {"brackets and carets are no syntax", "(cat) ^cat", {"Animals#1", "Animals#2"}},
      {"a column filter is a phrase of two words", "title:cat", {}},
      {"a lone quote finds nothing", "\"", {}},
      {"stars are no prefixes", "c*", {"Languages#2"}},
      {"one CJK character anywhere in a run", "研", {"Chinese#1", "Chinese#2"}},
      {"a CJK pair", "方法", {"Chinese#1"}},
      {"a CJK word across the run", "研究", {"Chinese#1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pagesFound(c.query), c.pages) << c.name << ": " << c.query;
}

TEST_F(QuerySyntaxTest, SnippetsMarkWholeSymbolWordsAndPhrases) {
  EXPECT_EQ(snippetOn("C++", "Languages#1"), "We compare ‹C++› and C# code, then F#.");
  EXPECT_EQ(snippetOn("\"linear model\"", "Models#1"), "A ‹linear model› fits the data");
  EXPECT_EQ(snippetOn("研", "Chinese#1"), "本‹研›究的方法");
}

// Ranks as the reference does: bm25() with the same weights over every matching page, best first, ties
// newest first.
class RankingTest : public testing::LibraryTest {
 protected:
  std::vector<std::string> reference(const std::string& query, std::int64_t limit) {
    std::vector<std::string> pages;
    const db::Json rows = db().select(
        "SELECT p.title || '#' || f.page_number AS page, bm25(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS score "
        "FROM paper_text_fts f JOIN papers p ON p.id = f.paper_id WHERE paper_text_fts MATCH $1 "
        "ORDER BY score, f.rowid DESC LIMIT $2",
        {buildFullTextMatchExpression(query), limit});
    for (const auto& row : rows) pages.push_back(row["page"].get<std::string>());
    return pages;
  }
  std::vector<std::string> ours(const std::string& query, std::int64_t limit) {
    std::vector<std::string> pages;
    for (const auto& hit : searchFullText(db(), query, limit)) {
      pages.push_back(hit.title + "#" + std::to_string(hit.pageNumber));
    }
    return pages;
  }
  void insertPages(const std::string& paperId, int count, const std::function<std::string(int)>& text) {
    db().runInTransaction([&](db::Executor& tx) {
      for (int page = 1; page <= count; ++page) {
        tx.execute(
            "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, $2, $3, $4)",
            {paperId + "-" + std::to_string(page), paperId, page, text(page)});
      }
    });
  }
};

TEST_F(RankingTest, TheDenseOldPageComesFirstAmongManyNewerMatches) {
  insertPage(insertPaper("Old", "/x/old.pdf", "a"), 1, "zebra stripes zebra herds zebra foals zebra");
  insertPages(insertPaper("Newer", "/x/newer.pdf", "b"), 3000, [](int page) {
    return "a page about savanna animals where one zebra appears, number " + std::to_string(page);
  });
  const auto hits = searchFullText(db(), "zebra", 5);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].title + "#" + std::to_string(hits[0].pageNumber), "Old#1");
  EXPECT_EQ(ours("zebra", 40), reference("zebra", 40));
}

// Ranking every match may take only so long; past that the search ranks the newest matches instead and
// marks every hit so, which here leaves the old page out. A zero budget stops the whole ranking at its
// first check, whatever the machine's speed.
TEST_F(RankingTest, ASearchPastItsRankingTimeRanksTheNewestMatchesAndSaysSo) {
  insertPage(insertPaper("Old", "/x/old.pdf", "a"), 1, "zebra stripes zebra herds zebra foals zebra");
  insertPages(insertPaper("Newer", "/x/newer.pdf", "b"), 3000, [](int page) {
    return "a page about savanna animals where one zebra appears, number " + std::to_string(page);
  });
  db::SearchExecutor search(db(), "library");
  const auto whole = searchFullText(search, "zebra", 5);
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[0].title + "#" + std::to_string(whole[0].pageNumber), "Old#1");
  for (const auto& hit : whole) EXPECT_FALSE(hit.newestOnly);

  const auto newest = searchFullText(search, "zebra", 5, std::chrono::milliseconds(0));
  ASSERT_EQ(newest.size(), 5u);
  for (const auto& hit : newest) {
    EXPECT_EQ(hit.title, "Newer");
    EXPECT_TRUE(hit.newestOnly);
    EXPECT_TRUE(toJson(hit).at("newestOnly").get<bool>());
  }
  // An executor that cannot time its reads always ranks every match.
  EXPECT_EQ(searchFullText(db(), "zebra", 5, std::chrono::milliseconds(0))[0].title, "Old");
}

TEST_F(RankingTest, GivesBm25sOrderAndScoresForEveryKindOfQuery) {
  // Pages of different lengths with different counts of a few words, so that neither length nor frequency
  // alone decides the order, and a title word that reaches every page of one paper ("gamma", also in the
  // text; "survey", in the title only).
  std::mt19937 random(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "model", "modelling", "C++", "filler"};
  for (int paper = 0; paper < 6; ++paper) {
    const std::string id = insertPaper(paper == 2 ? "Gamma survey" : "Paper " + std::to_string(paper),
                                       "/x/p" + std::to_string(paper) + ".pdf", std::to_string(paper));
    insertPages(id, 400, [&](int) {
      std::string text;
      const int length = 5 + static_cast<int>(random() % 120);
      for (int i = 0; i < length; ++i) {
        text += words[random() % 100 < 70 ? 7 : random() % 7];
        text += ' ';
      }
      return text;
    });
  }
  const std::pair<const char*, std::int64_t> cases[] = {
      {"alpha", 40},         {"alpha", 1},
      {"alpha", 500},        {"model", 40},
      {"alpha beta", 40},    {"gamma", 10},
      {"alpha OR C++", 40},  {"\"alpha beta\"", 40},
      {"filler -alpha", 40}, {"alpha OR beta delta", 25},
      {"nothing", 40},       {"gamma filler", 10},
      {"survey", 10},        {"survey alpha", 10},
  };
  // Twice: with the page lengths read from the index, and with all of them in memory, where pages are
  // first bounded from the bytes of their position lists (the title's weight among them).
  ASSERT_TRUE(db::phraseBytesBoundInstances()) << "this SQLite would never bound pages from their bytes";
  for (const bool inMemory : {false, true}) {
    db::snapshotPageLengthsFrom(inMemory ? 1 : db::kSnapshotFromPages);
    for (const auto& [query, limit] : cases) {
      EXPECT_EQ(ours(query, limit), reference(query, limit))
          << query << " limit " << limit << (inMemory ? ", lengths in memory" : "");
    }

    // The scores are bm25()'s own to the last bit, not an estimate, and pages of a broad query that cannot
    // reach the best 40 are never fully scored.
    for (const char* query : {"filler", "gamma"}) {
      const db::Json scores = db().select(
          "SELECT bm25(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS exact, "
          "quorvel_bm25_top(paper_text_fts, 40, 0.0, 0.0, 2.0, 1.0) AS ours FROM paper_text_fts "
          "WHERE paper_text_fts MATCH $1",
          {buildFullTextMatchExpression(query)});
      std::size_t skipped = 0;
      for (const auto& row : scores) {
        const double score = row["ours"].get<double>();
        if (score == db::kUnrankedScore) {
          ++skipped;
          continue;
        }
        EXPECT_EQ(score, row["exact"].get<double>()) << query;
      }
      EXPECT_GT(skipped, 0u) << query << ": of " << scores.size() << " pages";
    }
  }
  db::snapshotPageLengthsFrom(db::kSnapshotFromPages);

  // The fallback for searches that would take too long ranks the newest matches with page counts that are
  // exact below its counting limit, as here: its hits are then the reference's among those pages.
  const db::Json recent = db().select(kRecentFullTextSearchSql,
                                      {buildFullTextMatchExpression("alpha"), 10, db::kUnrankedScore, 1000});
  const db::Json reference = db().select(
      "WITH newest AS (SELECT rowid AS page_row, bm25(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS score "
      "FROM paper_text_fts WHERE paper_text_fts MATCH $1 ORDER BY rowid DESC LIMIT 1000) "
      "SELECT score FROM newest ORDER BY score, page_row DESC LIMIT 10",
      {buildFullTextMatchExpression("alpha")});
  ASSERT_EQ(recent.size(), reference.size());
  for (std::size_t i = 0; i < recent.size(); ++i) {
    EXPECT_EQ(recent[i]["rank"].get<double>(), reference[i]["score"].get<double>()) << i;
  }
}

}  // namespace
}  // namespace quorvel::library
