// The best pages of frequent words kept beside the index: a search they answer returns bm25()'s pages in
// bm25()'s order with its scores, also after pages are written, rewritten or deleted since the lists were
// built; whatever they cannot prove is ranked in full. Lists here are a page or a few long, so the bound on
// the pages left out decides most answers.
#include "app/search/word_blocks.h"
#include "app/search/word_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/library/index_upkeep.h"
#include "app/library/library_queries.h"
#include "app/search/search.h"
#include "db/database.h"
#include "db/page_lengths.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

class WordListsTest : public testing::LibraryTest {
 public:
  // Page lengths come from the snapshot kept in memory, as in a large Library, so that every comparison
  // with bm25() below also checks that a snapshot is never used once the index has changed.
  void SetUp() override {
    LibraryTest::SetUp();
    db::snapshotPageLengthsFrom(1);
  }
  void TearDown() override { db::snapshotPageLengthsFrom(db::kSnapshotFromPages); }

 protected:
  struct Ranked {
    std::vector<std::string> pages;
    std::vector<double> scores;
  };

  // bm25() over every matching page, best first, ties newest first.
  Ranked reference(const std::string& query, std::int64_t limit) {
    Ranked ranked;
    const db::Json rows = db().select(
        "SELECT p.title || '#' || f.page_number AS page, bm25(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS score "
        "FROM paper_text_fts f JOIN papers p ON p.id = f.paper_id WHERE paper_text_fts MATCH $1 "
        "ORDER BY score, f.rowid DESC LIMIT $2",
        {buildFullTextMatchExpression(query), limit});
    for (const auto& row : rows) {
      ranked.pages.push_back(row["page"].get<std::string>());
      ranked.scores.push_back(row["score"].get<double>());
    }
    return ranked;
  }

  // The search as the program runs it; with `pagesPerPart`, on the reads of a search, which rank every match
  // in parts of that many pages at the same time.
  Ranked ours(const std::string& query, std::int64_t limit, std::int64_t pagesPerPart = 0) {
    Ranked ranked;
    db::SearchExecutor search(db(), "");
    const auto hits = pagesPerPart > 0 ? searchFullText(search, query, limit, kExactRankBudget, pagesPerPart)
                                       : searchFullText(db(), query, limit);
    for (const auto& hit : hits) {
      ranked.pages.push_back(hit.title + "#" + std::to_string(hit.pageNumber));
      ranked.scores.push_back(hit.rank);
    }
    return ranked;
  }

  // Whether the blocks answer the query with a rank that is the phrase's weight alone, not bm25()'s score.
  bool rankedByWeightAlone(const std::string& query, std::int64_t limit) {
    const auto ranking = rankFromWordBlocks(db(), readMatchQuery(query), limit);
    return ranking && !ranking->bm25Scores;
  }

  bool listsAnswer(const std::string& query, std::int64_t limit) {
    return rankFromWordLists(db(), buildFullTextMatchExpression(query), limit).has_value();
  }

  void insertPages(const std::string& paperId, int first, int count,
                   const std::function<std::string(int)>& text) {
    db().runInTransaction([&](db::Executor& tx) {
      for (int page = first; page < first + count; ++page) {
        tx.execute(
            "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ($1, $2, $3, $4)",
            {paperId + "-" + std::to_string(page), paperId, page, text(page)});
      }
    });
  }

  bool blocksAnswer(const std::string& query, std::int64_t limit) {
    return rankFromWordBlocks(db(), readMatchQuery(query), limit).has_value();
  }

  // Every query of the table against the reference, at several limits; returns how many the lists answered
  // (a one-word query from its own list, and the others from the blocks in `byBlocks`).
  int expectReferenceOrder(const std::vector<std::string>& queries, const std::string& when,
                           int* byBlocks = nullptr, std::int64_t pagesPerPart = 0) {
    int answered = 0;
    for (const std::string& query : queries) {
      for (const std::int64_t limit : {1, 3, 10, 40}) {
        const Ranked expected = reference(query, limit);
        const Ranked found = ours(query, limit, pagesPerPart);
        EXPECT_EQ(found.pages, expected.pages) << when << ": " << query << " limit " << limit;
        if (rankedByWeightAlone(query, limit) || ranksByPhraseWeight(readMatchQuery(query))) {
          EXPECT_TRUE(std::is_sorted(found.scores.begin(), found.scores.end())) << when << ": " << query;
        } else {
          EXPECT_EQ(found.scores, expected.scores) << when << ": " << query << " limit " << limit;
        }
        answered += listsAnswer(query, limit) ? 1 : 0;
        if (byBlocks != nullptr && !listsAnswer(query, limit) && blocksAnswer(query, limit)) ++*byBlocks;
      }
    }
    return answered;
  }

  // A paper of its own for each call, with the given title.
  std::string newPaper(const std::string& title) {
    ++papers_;
    return insertPaper(title, "/x/p" + std::to_string(papers_) + ".pdf", std::to_string(papers_));
  }

  void writeMixed(unsigned seed, int pages);

  static WordListOptions tinyLists(std::int64_t length) {
    WordListOptions options;
    options.minPages = 5;
    options.minShare = 0;
    options.listLength = length;
    return options;
  }

 private:
  int papers_ = 0;
};

// Pages of different lengths with different counts of a few words, in two papers whose titles hold words of
// the text too, so neither length nor frequency alone decides the order.
void writeMixedPages(
    const std::function<void(const std::string&, int, int, const std::function<std::string(int)>&)>& insert,
    const std::function<std::string(const std::string&)>& paper, unsigned seed, int pages) {
  std::mt19937 random(seed);
  const char* words[] = {"alpha",     "beta", "gamma", "delta", "model",
                         "modelling", "c++",  "研究",  "的",    "filler"};
  for (const char* title : {"Gamma survey", "Plain notes"}) {
    insert(paper(title), 1, pages, [&](int) {
      std::string text;
      const int length = 5 + static_cast<int>(random() % 80);
      for (int i = 0; i < length; ++i) {
        text += words[random() % 100 < 60 ? 9 : random() % 9];
        text += ' ';
      }
      return text;
    });
  }
}

void WordListsTest::writeMixed(unsigned seed, int pages) {
  writeMixedPages(
      [this](const std::string& id, int first, int count, const std::function<std::string(int)>& text) {
        insertPages(id, first, count, text);
      },
      [this](const std::string& title) { return newPaper(title); }, seed, pages);
}

const std::vector<std::string> kQueries = {
    "alpha", "gamma", "model", "modelling", "mo", "c++", "的", "研究", "\"beta\"",
    // What the lists leave to the full ranking must come out the same.
    "alpha beta", "alpha beta gamma", "alpha modelling", "alpha OR delta", "alpha -beta", "\"alpha beta\"",
    "nothing", "alpha alpha", "研究 的", "研究的", "c++ gamma", "gamma OR c++ -delta",
    "modelling alpha -\"beta gamma\""};

TEST_F(WordListsTest, AnswersLikeBm25AtEveryListLengthAndAfterPagesChange) {
  writeMixed(11, 150);

  for (const std::int64_t length : {1, 2, 5, 64}) {
    SCOPED_TRACE("list length " + std::to_string(length));
    ASSERT_GT(rebuildWordLists(db(), tinyLists(length)).phrases, 0u);
    EXPECT_FALSE(wordListsBehind(db()));
    int byBlocks = 0;
    const int answered = expectReferenceOrder(kQueries, "fresh lists", &byBlocks);
    if (length == 64) {
      EXPECT_GT(answered, 20);  // long lists prove most one-word queries
      EXPECT_GT(byBlocks, 30);  // and their blocks most of the others
    }
  }

  // Newer pages than the lists know, longer than the pages before (the average length grows, and with it the
  // weight of every page left out); one of them is the densest page of "alpha".
  const std::string later = newPaper("Later");
  insertPages(later, 1, 40, [](int page) {
    if (page == 7) return std::string("alpha alpha alpha alpha alpha alpha alpha alpha alpha alpha");
    std::string text = "alpha ";
    for (int i = 0; i < 150; ++i) text += "filler ";
    return text;
  });
  EXPECT_TRUE(wordListsBehind(db()));
  EXPECT_GT(expectReferenceOrder(kQueries, "newer pages"), 0);
  EXPECT_EQ(ours("alpha", 1).pages, std::vector<std::string>{"Later#7"});

  // A deleted page never comes back, a rewritten one is not ranked by its old text, and a renamed paper's
  // title and metadata line count as they now read: the lists that might hold them wait for the next build.
  rebuildWordLists(db(), tinyLists(5));
  for (const char* query : {"gamma", "beta", "alpha", "delta"}) ASSERT_TRUE(listsAnswer(query, 3)) << query;
  const std::string densest = ours("gamma", 1).pages.at(0);
  db().execute(
      "DELETE FROM paper_pages WHERE rowid = (SELECT f.rowid FROM paper_text_fts f JOIN papers p ON p.id = "
      "f.paper_id WHERE paper_text_fts MATCH 'gamma' AND p.title || '#' || f.page_number = $1)",
      {densest});
  db().execute("UPDATE paper_pages SET text_content = 'beta beta beta beta beta beta' WHERE rowid = 5");
  db().execute("UPDATE papers SET title = 'Alpha alpha' WHERE title = 'Plain notes'");
  db().execute("UPDATE papers SET metadata_search_text = 'delta delta delta' WHERE title = 'Gamma survey'");
  EXPECT_TRUE(wordListsBehind(db()));
  expectReferenceOrder(kQueries, "after changes");
  EXPECT_NE(ours("gamma", 1).pages.at(0), densest);
  EXPECT_EQ(ours("beta", 1).pages.at(0), "Gamma survey#5");
  for (const char* query : {"gamma", "beta", "alpha", "delta"}) EXPECT_FALSE(listsAnswer(query, 3)) << query;

  rebuildWordLists(db(), tinyLists(5));
  EXPECT_FALSE(wordListsBehind(db()));
  EXPECT_GT(expectReferenceOrder(kQueries, "rebuilt"), 0);

  // Two pages that trade lengths leave the index's totals as they were; their lengths are still read anew.
  db().runInTransaction([](db::Executor& tx) {
    tx.execute("UPDATE paper_pages SET text_content = 'alpha gamma' WHERE rowid = 7");
    tx.execute(
        "UPDATE paper_pages SET text_content = 'alpha beta filler filler filler filler' WHERE rowid = 8");
  });
  expectReferenceOrder(kQueries, "two pages that trade lengths");
  db().runInTransaction([](db::Executor& tx) {
    tx.execute(
        "UPDATE paper_pages SET text_content = 'alpha beta filler filler filler filler' WHERE rowid = 7");
    tx.execute("UPDATE paper_pages SET text_content = 'alpha gamma' WHERE rowid = 8");
  });
  expectReferenceOrder(kQueries, "the two pages traded back");
}

// Thousands of pages make dozens of blocks, so a search of several words skips most of them: a bound
// below a block's real best page, or a block skipped that could hold a better page, shows in the order.
TEST_F(WordListsTest, BlocksOfPagesAreSkippedOnlyWhenNoneOfTheirPagesCanComeFirst) {
  writeMixed(5, 1500);
  rebuildWordLists(db(), tinyLists(16));
  const std::vector<std::string> queries = {"alpha beta",  "alpha beta gamma", "alpha OR delta",
                                            "gamma -beta", "\"alpha beta\"",   "研究 的",
                                            "alpha alpha", "model delta"};
  int byBlocks = 0;
  expectReferenceOrder(queries, "many blocks", &byBlocks);
  EXPECT_GE(byBlocks, 28);  // of 32 searches
}

// A Library written in many transactions is spread over many index segments; merging them changes no
// search's pages or scores, and a merge stopped half way goes on at the next call.
TEST_F(WordListsTest, MergingTheIndexSegmentsKeepsEverySearch) {
  for (unsigned seed = 1; seed <= 12; ++seed) writeMixed(seed, 20);
  const std::int64_t spread = countIndexSegments(db());
  ASSERT_GE(spread, 3);
  std::vector<Ranked> before;
  for (const std::string& query : kQueries) before.push_back(ours(query, 10));

  CancelFlag stop;
  stop.cancel();
  const IndexMerge first = mergeIndexSegments(db(), 2, 1, &stop);  // one step of one page, then stopped
  EXPECT_EQ(first.steps, 1);
  const IndexMerge rest = mergeIndexSegments(db(), spread + 1, 50);  // below the threshold: goes on anyway
  EXPECT_GT(rest.steps, 0);
  EXPECT_EQ(countIndexSegments(db()), 1);
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    const Ranked after = ours(kQueries[i], 10);
    EXPECT_EQ(after.pages, before[i].pages) << kQueries[i];
    EXPECT_EQ(after.scores, before[i].scores) << kQueries[i];
  }
  EXPECT_EQ(mergeIndexSegments(db()).steps, 0);  // one segment: nothing to do
}

// The case the full ranking was built for, answered from the lists: one old page dense in a word that
// thousands of newer pages mention once.
TEST_F(WordListsTest, TheDenseOldPageComesFirstFromTheLists) {
  insertPage(insertPaper("Old", "/x/old.pdf", "a"), 1, "zebra stripes zebra herds zebra foals zebra");
  insertPages(insertPaper("Newer", "/x/newer.pdf", "b"), 1, 3000, [](int page) {
    return "a page about savanna animals where one zebra appears, number " + std::to_string(page);
  });
  WordListOptions options;
  options.minPages = 100;
  options.listLength = 8;
  rebuildWordLists(db(), options);
  ASSERT_TRUE(listsAnswer("zebra", 5));
  const Ranked found = ours("zebra", 5);
  ASSERT_EQ(found.pages.size(), 5u);
  EXPECT_EQ(found.pages[0], "Old#1");
  EXPECT_EQ(found.pages, reference("zebra", 5).pages);
  EXPECT_EQ(found.scores, reference("zebra", 5).scores);
  // A word on too few pages gets no list; a limit beyond what a list can prove goes to the full ranking.
  EXPECT_FALSE(listsAnswer("stripes", 5));
  EXPECT_FALSE(listsAnswer("zebra", 3001));
  EXPECT_EQ(ours("zebra", 3001).pages, reference("zebra", 3001).pages);
}

// A list holds its word's best pages at the average page length of its time. Longer pages written since raise
// the average, and with it the weight of long pages over short ones: a long page left out of the list may
// now come first, so the list must not answer alone.
TEST_F(WordListsTest, AGrowingAveragePageLengthCanLiftAPageLeftOutAboveTheList) {
  const std::string id = insertPaper("T", "/x/t.pdf", "t");
  insertPage(id, 1, "alpha");  // short, once
  insertPage(
      id, 2, "alpha alpha alpha " + [] {
        std::string filler;
        for (int i = 0; i < 27; ++i) filler += "filler ";
        return filler;
      }());
  insertPages(id, 3, 8, [](int) { return std::string("short filler text here"); });
  WordListOptions options = tinyLists(1);
  options.minPages = 2;
  rebuildWordLists(db(), options);
  ASSERT_TRUE(listsAnswer("alpha", 1));
  EXPECT_EQ(ours("alpha", 1).pages, std::vector<std::string>{"T#1"});

  insertPages(insertPaper("Long", "/x/long.pdf", "l"), 1, 20, [](int) {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "filler ";
    return text;
  });
  EXPECT_EQ(reference("alpha", 1).pages, std::vector<std::string>{"T#2"});
  EXPECT_FALSE(listsAnswer("alpha", 1));
  EXPECT_EQ(ours("alpha", 1).pages, std::vector<std::string>{"T#2"});
}

// A large Library is ranked in parts of its rowids at the same time, each part scoring with the whole
// index's page counts (counted, or taken from the lists): the parts together give bm25()'s pages, scores and
// snippets, with or without lists and with pages the lists do not know yet.
TEST_F(WordListsTest, RankingInPartsAtTheSameTimeGivesBm25sPagesAndScores) {
  ASSERT_GE(db::Database::searchConnections(), 2u);
  writeMixed(23, 150);
  // Words from common to rare, so that each phrase's page count, and so its idf, differs.
  std::mt19937 random(5);
  insertPages(newPaper("Graded words"), 1, 120, [&](int) {
    std::string text;
    for (int i = 0, length = 10 + static_cast<int>(random() % 50); i < length; ++i) {
      const unsigned roll = random() % 1000;
      text += roll < 60   ? "often "
              : roll < 75 ? "sometimes "
              : roll < 80 ? "seldom "
              : roll < 82 ? "rarely "
              : roll < 83 ? "once "
                          : "filler ";
    }
    return text;
  });
  // Words on too few pages for lists of their own, so that the lists' blocks cannot rank a query that holds
  // one and every match is ranked in parts, with the lists there: each part then reads "model" as its
  // listed tokens "model" and "modelling", whose instances must count as the one prefix's, whether the
  // other long prefixes have lists ("zed" is short, "zeta" is not) or not.
  insertPages(newPaper("Rare words"), 1, 4, [](int page) {
    return page % 2 ? "zeta zed modelling model modelling alpha" : "zeta zed model filler beta model";
  });
  std::vector<std::string> queries = kQueries;
  queries.insert(
      queries.end(),
      {"filler alpha beta gamma delta model", "\"filler filler\"", "filler OR alpha", "often seldom",
       "once OR rarely", "sometimes often -seldom", "rarely often once", "model zeta", "zed model",
       "zeta OR model -beta", "zed model -beta", "alph zeta modell", "zed filler OR model"});

  // Parts of 40 pages: as many parts as the search has connections, each holding some of the best pages.
  expectReferenceOrder(queries, "in parts, no lists", nullptr, 40);
  rebuildWordLists(db(), tinyLists(1));
  expectReferenceOrder(queries, "in parts, page counts from the lists", nullptr, 40);
  insertPages(newPaper("Later"), 1, 30,
              [](int page) { return page % 3 ? "alpha filler beta" : "gamma model"; });
  expectReferenceOrder(queries, "in parts, pages newer than the lists", nullptr, 40);

  db::SearchExecutor search(db(), "");
  for (const std::string& query : queries) {
    const auto parts = searchFullText(search, query, 10, kExactRankBudget, 40);
    const auto whole = searchFullText(search, query, 10, kExactRankBudget, 1'000'000);
    ASSERT_EQ(parts.size(), whole.size()) << query;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].snippet, whole[i].snippet) << query;
      EXPECT_EQ(parts[i].pageNumber, whole[i].pageNumber) << query;
    }
  }
}

// Hits from the lists carry their snippets, for a prefix the index opens through its one word as for one it
// must merge.
TEST_F(WordListsTest, HitsFromTheListsCarryTheirSnippets) {
  const std::string id = insertPaper("Notes", "/x/notes.pdf", "n");
  insertPages(id, 1, 30, [](int page) {
    return page % 2 ? "the modelling of rivers" : "a model of a river and another model";
  });
  rebuildWordLists(db(), tinyLists(4));
  // "modell" starts one token only, which the index opens in its place; the last two need the blocks.
  for (const char* query :
       {"model", "modelling", "modell", "mod", "model river", "modell OR rivers -another"}) {
    ASSERT_TRUE(listsAnswer(query, 3) || blocksAnswer(query, 3)) << query;
    const auto listed = searchFullText(db(), query, 3);
    db().execute("DELETE FROM search_words");
    const auto full = searchFullText(db(), query, 3);
    ASSERT_EQ(listed.size(), full.size()) << query;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].snippet, full[i].snippet) << query;
      EXPECT_EQ(listed[i].pageNumber, full[i].pageNumber) << query;
    }
    rebuildWordLists(db(), tinyLists(4));
  }
}

}  // namespace
}  // namespace quorvel::library
