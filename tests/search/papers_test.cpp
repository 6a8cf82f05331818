// The Library's search by paper: every paper with a hit listed once, ranked by its best page, each with its
// best pages whose text holds the query (so a paper whose title matches every page cannot crowd out the
// others), papers found by a tag or by the details of an unindexed paper, exact counts where the whole list
// is read and honest bounds where it is not. The order is checked against searchFullText's own ranking of
// every page, grouped by hand.
#include "app/search/papers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/library/organisation.h"
#include "app/search/search.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

// A paper of the list as a test reads it: its title, and its pages shown then "n more".
struct Row {
  std::string title;
  std::vector<std::int64_t> pages;
  std::int64_t more = 0;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  out << row.title << " [";
  for (const auto page : row.pages) out << page << ' ';
  return out << "+" << row.more << "]";
}

class PaperSearchTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Its title holds the word, so every one of its 40 pages matches; 30 hold it in their text.
    const std::string crowded = paper("Tabular layouts in LaTeX");
    for (int page = 1; page <= 40; ++page) {
      insertPage(crowded, page,
                 page <= 30
                     ? "A tabular environment with " + std::string(static_cast<std::size_t>(page % 7), 'x') +
                           " columns and rules for tabular material"
                     : "Floats, captions and references on page " + std::to_string(page));
    }
    const std::string titleOnly = paper("Tabular data at scale");
    for (int page = 1; page <= 5; ++page)
      insertPage(titleOnly, page, "Column stores compress well, page " + std::to_string(page));
    paper("Tabular scans of ledgers");  // no page stored: found by its title alone
    const std::string tagged = paper("Spreadsheets in practice");
    insertPage(tagged, 1, "Cells, formulas and macros");
    addPaperTag(db(), tagged, "tabular work");
    const std::string taggedWithText = paper("Grids and lattices");
    insertPage(taggedWithText, 1, "A tabular grid");
    insertPage(taggedWithText, 2, "No such word here");
    insertPage(taggedWithText, 3, "tabular lattices, tabular grids");
    addPaperTag(db(), taggedWithText, "Tabular");
    addPaperTag(db(), paper("Untouched and tagged"),
                "nontabular");  // holds the word, not where a word starts
    const std::string author = paper("Column stores");
    insertPage(author, 1, "Compression of columns");
    insertPage(author, 2, "More on compression");
    db().execute("UPDATE papers SET metadata_search_text = 'Ada Tabular' WHERE id = $1", {author});
    for (int i = 0; i < 10; ++i) {
      const std::string other = paper("Study " + std::to_string(i));
      std::string text = "Results";
      for (int n = 0; n <= i % 4; ++n) text += " tabular results";
      insertPage(other, 1, text + " of study " + std::to_string(i));
      insertPage(other, 2, i % 3 == 0 ? "Also tabular here" : "Nothing of note");
      others_.push_back(other);
    }
    insertPage(paper("Unrelated"), 1, "Nothing about the word at all");
    // A page stored long after its paper's others: its rowid is far from theirs.
    insertPage(others_[0], 3, "A late tabular page");
  }

  std::string paper(const std::string& title) {
    const std::string id = insertPaper(title, "/x/" + title + ".pdf", title);
    titles_[id] = title;
    return id;
  }

  std::vector<Row> rowsOf(const PaperSearch& found) {
    std::vector<Row> rows;
    for (const PaperHits& paper : found.papers) {
      Row row{titles_.at(paper.paperId), {}, paper.morePages};
      for (const SearchHit& hit : paper.pageHits) {
        EXPECT_EQ(hit.paperId, paper.paperId);
        row.pages.push_back(hit.pageNumber);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The ranked part of the list worked out from searchFullText: its hits are every matching page in bm25()
  // order, and a snippet of the page text with a marked match is a page whose text holds the query.
  std::vector<Row> rankedByHand(const std::string& query, const std::set<std::string>& leftOut) {
    std::vector<Row> rows;
    std::map<std::string, std::size_t> at;
    std::map<std::string, std::int64_t> textPages;
    for (const SearchHit& hit : searchFullText(db(), query, kMaxSearchLimit)) {
      if (leftOut.count(hit.title) != 0) continue;
      if (at.emplace(hit.paperId, rows.size()).second) rows.push_back({hit.title, {}, 0});
      if (hit.snippet.find("‹") == std::string::npos) continue;
      Row& row = rows[at[hit.paperId]];
      if (row.pages.size() < kBestPagesShown) {
        row.pages.push_back(hit.pageNumber);
      } else {
        ++row.more;
      }
    }
    return rows;
  }

  std::vector<std::string> others_;
  std::map<std::string, std::string> titles_;
};

TEST_F(PaperSearchTest, ListsEveryPaperOnceWithItsBestPages) {
  const PaperSearch found = searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer);
  const std::vector<Row> rows = rowsOf(found);
  ASSERT_GE(rows.size(), 4u);
  // Found by a tag or, unindexed, by the title: first, by title, with the pages their text holds.
  EXPECT_EQ(rows[0], (Row{"Grids and lattices", {3, 1}, 0}));
  EXPECT_EQ(rows[1], (Row{"Spreadsheets in practice", {}, 0}));
  EXPECT_EQ(rows[2], (Row{"Tabular scans of ledgers", {}, 0}));
  EXPECT_FALSE(found.papers[0].bestRank.has_value());

  const std::vector<Row> ranked(rows.begin() + 3, rows.end());
  EXPECT_EQ(ranked, rankedByHand("tabular", {"Grids and lattices", "Spreadsheets in practice"}));
  struct Case {
    const char* what;
    const char* title;
    std::size_t shown;
    std::int64_t more;
  };
  const Case cases[] = {
      {"one paper's 30 pages: its best three, then 27 more", "Tabular layouts in LaTeX", 3, 27},
      {"a title that matches every page: listed once, no page", "Tabular data at scale", 0, 0},
      {"an author's name in the first page's details", "Column stores", 0, 0},
      {"a page stored long after its paper's others", "Study 0", 3, 0},
      {"one page", "Study 1", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row =
        std::find_if(ranked.begin(), ranked.end(), [&](const Row& r) { return r.title == c.title; });
    ASSERT_NE(row, ranked.end());
    EXPECT_EQ(row->pages.size(), c.shown);
    EXPECT_EQ(row->more, c.more);
  }
  std::set<std::string> titles;
  for (const Row& row : rows) EXPECT_TRUE(titles.insert(row.title).second) << row.title << " twice";
  EXPECT_EQ(titles.count("Untouched and tagged"), 0u) << "the tag holds the word inside another";
  EXPECT_EQ(titles.count("Unrelated"), 0u);

  // Crowded 30, tagged 2 + ... the studies' pages; titles and details alone count no page.
  std::int64_t studyPages = 1;  // the late page
  for (int i = 0; i < 10; ++i) studyPages += 1 + (i % 3 == 0 ? 1 : 0);
  EXPECT_EQ(found.pageCount.count, 30 + 2 + studyPages);
  EXPECT_TRUE(found.pageCount.exact);
  EXPECT_EQ(found.paperCount.count, 16);
  EXPECT_TRUE(found.paperCount.exact);
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()), found.paperCount.count);
  EXPECT_FALSE(found.morePapers);
  EXPECT_FALSE(found.newestOnly);
}

TEST_F(PaperSearchTest, QueriesOfEveryKindAgreeWithTheRankingOfEveryPage) {
  const std::set<std::string> details = {"Grids and lattices", "Spreadsheets in practice"};
  for (const std::string query : {"tabular", "tab", "tabul", "tabular -layouts", "\"tabular results\"",
                                  "tabular OR floats", "results tabular"}) {
    SCOPED_TRACE(query);
    std::vector<Row> rows = rowsOf(searchLibraryPapers(db(), query, kMaxPapersPerAnswer));
    std::erase_if(rows, [&](const Row& row) {
      return details.count(row.title) || row.title == "Tabular scans of ledgers";
    });
    EXPECT_EQ(rows, rankedByHand(query, details));
  }
}

TEST_F(PaperSearchTest, PartsOfTheListJoinIntoTheWholeList) {
  const std::vector<Row> whole = rowsOf(searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer));
  std::vector<Row> joined;
  for (std::int64_t offset = 0;; offset += 4) {
    const PaperSearch part = searchLibraryPapers(db(), "tabular", 4, offset);
    for (Row& row : rowsOf(part)) joined.push_back(std::move(row));
    if (!part.morePapers) break;
  }
  EXPECT_EQ(joined, whole);
}

// Past the size where every page is scored, the best pages are ranked as far as the asked papers: the
// same papers and pages. While the pages whose text holds the query are all counted their count is exact,
// past that it is a bound; the paper count is exact or a bound below the truth.
TEST_F(PaperSearchTest, ABroadSearchShowsTheSamePapersWithHonestBounds) {
  const PaperSearch whole = searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer);
  const std::vector<Row> all = rowsOf(whole);
  struct Case {
    const char* what;
    PaperSearchSizes sizes;
    bool exact;
  };
  const Case cases[] = {
      {"every page scored, the text's pages read by their weights", {5'000, 20}, true},
      {"ranked, every page counted", {10, 5'000}, true},
      {"ranked, pages counted in part", {10, 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::int64_t limit : {1, 5, 12}) {
      SCOPED_TRACE(limit);
      const PaperSearch broad = searchLibraryPapers(db(), "tabular", limit, 0, c.sizes);
      EXPECT_EQ(rowsOf(broad), std::vector<Row>(all.begin(), all.begin() + limit));
      EXPECT_TRUE(broad.morePapers);
      EXPECT_EQ(broad.pageCount.exact, c.exact);
      EXPECT_EQ(broad.pageCount.count, c.exact ? whole.pageCount.count : 20);
      // Either every match was ranked on the way, or "more than n" with n below the true count.
      if (broad.paperCount.exact) {
        EXPECT_EQ(broad.paperCount.count, whole.paperCount.count);
      } else {
        EXPECT_LT(broad.paperCount.count, whole.paperCount.count);
      }
    }
    // Further on, each part is still the whole list's, and the last one says so.
    const PaperSearch later = searchLibraryPapers(db(), "tabular", 5, 5, c.sizes);
    EXPECT_EQ(rowsOf(later), std::vector<Row>(all.begin() + 5, all.begin() + 10));
    const auto count = static_cast<std::int64_t>(all.size());
    const PaperSearch last = searchLibraryPapers(db(), "tabular", 5, count - 3, c.sizes);
    EXPECT_EQ(rowsOf(last), std::vector<Row>(all.end() - 3, all.end()));
    EXPECT_FALSE(last.morePapers);
  }
}

// A query of several pieces is counted by walking the index, not by a word's list: each size gives the
// same papers and pages as the whole search, and counts that are exact or the bound they say.
TEST_F(PaperSearchTest, QueriesOfSeveralPiecesCountTheSameAtEverySize) {
  struct Case {
    const char* what;
    PaperSearchSizes sizes;
    bool exact;
  };
  const Case cases[] = {
      {"every page scored, the text's pages read by their weights", {5'000, 3}, true},
      {"ranked, every page counted", {2, 5'000}, true},
      {"ranked, pages counted in part", {2, 3}, false},
  };
  for (const std::string query :
       {"tabular -layouts", "\"tabular results\"", "tabular OR floats", "results tabular"}) {
    SCOPED_TRACE(query);
    const PaperSearch whole = searchLibraryPapers(db(), query, kMaxPapersPerAnswer);
    const std::vector<Row> all = rowsOf(whole);
    ASSERT_TRUE(whole.pageCount.exact);
    ASSERT_GT(whole.pageCount.count, 3);
    ASSERT_GE(all.size(), 4U);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const PaperSearch part = searchLibraryPapers(db(), query, 4, 0, c.sizes);
      EXPECT_EQ(rowsOf(part), std::vector<Row>(all.begin(), all.begin() + 4));
      EXPECT_EQ(part.pageCount.exact, c.exact);
      EXPECT_EQ(part.pageCount.count, c.exact ? whole.pageCount.count : 3);
      if (part.paperCount.exact) {
        EXPECT_EQ(part.paperCount.count, whole.paperCount.count);
      } else {
        EXPECT_LT(part.paperCount.count, whole.paperCount.count);
      }
    }
  }
}

TEST_F(PaperSearchTest, APapersFurtherPagesComeInTheirOrder) {
  const std::string crowded = "paper-1";
  ASSERT_EQ(titles_.at(crowded), "Tabular layouts in LaTeX");
  const PaperPages first = searchPaperPages(db(), "tabular", crowded, 0, 3);
  const PaperPages rest = searchPaperPages(db(), "tabular", crowded, 3, 100);
  EXPECT_EQ(first.total, 30);
  EXPECT_EQ(rest.total, 30);
  EXPECT_EQ(rest.hits.size(), 27u);
  std::vector<std::int64_t> pages;
  for (const auto* part : {&first, &rest}) {
    for (const SearchHit& hit : part->hits) {
      EXPECT_NE(hit.snippet.find("‹tabular›"), std::string::npos) << "a page whose text holds the word";
      pages.push_back(hit.pageNumber);
    }
  }
  std::vector<std::int64_t> byHand;
  for (const SearchHit& hit : searchFullText(db(), "tabular", kMaxSearchLimit)) {
    if (hit.paperId == crowded && hit.snippet.find("‹") != std::string::npos)
      byHand.push_back(hit.pageNumber);
  }
  EXPECT_EQ(pages, byHand);
  std::vector<std::int64_t> shown;
  for (const PaperHits& paper : searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer).papers) {
    if (paper.paperId != crowded) continue;
    for (const SearchHit& hit : paper.pageHits) shown.push_back(hit.pageNumber);
  }
  EXPECT_EQ(shown, std::vector<std::int64_t>(byHand.begin(), byHand.begin() + 3));

  EXPECT_EQ(searchPaperPages(db(), "tabular", "paper-2", 0, 10).total, 0) << "its title alone matches";
  EXPECT_EQ(searchPaperPages(db(), "tabular", "no-such-paper", 0, 10).total, 0);
  EXPECT_EQ(searchPaperPages(db(), "tabular", crowded, 40, 10).hits.size(), 0u);
}

TEST_F(PaperSearchTest, ChangesToTheIndexAreSeenByTheNextSearch) {
  const std::int64_t before = searchLibraryPapers(db(), "tabular").pageCount.count;
  insertPage(others_[5], 3, "One more tabular page");
  const PaperSearch after = searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer);
  EXPECT_EQ(after.pageCount.count, before + 1);
  // A page moved to another paper counts for that paper.
  db().execute("DELETE FROM papers WHERE id = $1", {others_[1]});
  const std::string moved = paper("Moved in later");
  insertPage(moved, 1, "tabular tabular tabular");
  const std::vector<Row> rows = rowsOf(searchLibraryPapers(db(), "tabular", kMaxPapersPerAnswer));
  const auto row =
      std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.title == "Moved in later"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->pages, std::vector<std::int64_t>{1});
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.title == "Study 1"; }));
}

TEST_F(PaperSearchTest, TagsAndTheDetailsOfUnindexedPapersMatchAsTheIndexReadsWords) {
  addPaperTag(db(), paper("Tagged C++"), "C++ sources");
  addPaperTag(db(), paper("Tagged c"), "c");
  addPaperTag(db(), paper("Tagged cats"), "cats");
  paper("Unindexed C# notes");  // no page stored
  const auto titlesFound = [&](const std::string& query) {
    std::vector<std::string> titles;
    for (const Row& row : rowsOf(searchLibraryPapers(db(), query, kMaxPapersPerAnswer)))
      titles.push_back(row.title);
    return titles;
  };
  EXPECT_EQ(titlesFound("c"), std::vector<std::string>{"Tagged c"}) << "one letter is a whole word";
  EXPECT_EQ(titlesFound("c++"), std::vector<std::string>{"Tagged C++"});
  EXPECT_EQ(titlesFound("cat"), std::vector<std::string>{"Tagged cats"}) << "a longer word is a prefix";
  EXPECT_EQ(titlesFound("c#"), std::vector<std::string>{"Unindexed C# notes"});
  EXPECT_EQ(titlesFound("ledger"), std::vector<std::string>{"Tabular scans of ledgers"});
  EXPECT_TRUE(titlesFound("edger").empty()) << "inside a word";
}

TEST_F(PaperSearchTest, RefusesLimitsAndFindsNothingWithoutPieces) {
  EXPECT_TRUE(searchLibraryPapers(db(), "  \t").papers.empty());
  EXPECT_EQ(searchLibraryPapers(db(), "zzzz-nothing").paperCount.count, 0);
  struct Case {
    std::int64_t limit;
    std::int64_t offset;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, "The paper limit must be between 1 and 500."},
      {501, 0, "The paper limit must be between 1 and 500."},
      {10, -1, "The paper offset must be between 0 and 10,000,000."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::outcome([&] { searchLibraryPapers(db(), "tabular", c.limit, c.offset); }), c.message);
  }
  EXPECT_EQ(testing::outcome([&] { searchPaperPages(db(), "tabular", "paper-1", 0, 0); }),
            "The page limit must be between 1 and 500.");
}

}  // namespace
}  // namespace quorvel::library
