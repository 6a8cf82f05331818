// Counts, the Library list with its fallbacks, full-text search semantics and ranking, the reader's paper and
// page text, and the re-anchoring of evidence when the reader stores captured text.
#include "app/library/library_queries.h"
#include "app/search/search.h"

#include <gtest/gtest.h>

#include <utility>

#include "common/errors.h"
#include "tests/library/library_fixture.h"

namespace quorvel::library {
namespace {

using testing::LibraryTest;

// Returns the caught AppError's sentence, or a marker that matches none of the sentences expected
// here, so a call that wrongly succeeds shows up as a plain text mismatch. Unlike outcome() in the
// fixture it does not catch BareError: a bare failure leaves this function and fails the test by
// itself.
std::string appErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const AppError& error) {
    return error.what();
  }
  return "(no error)";
}

// Adds nothing to the fixture; it gives these tests their own suite name. They start without rows
// of their own and insert what they need, while SearchTest begins with two papers already stored.
class QueriesTest : public LibraryTest {};

TEST_F(QueriesTest, CountsOnlyTheFixedTables) {
  insertPaper("one", "/x/one.pdf", "a");
  insertPaper("two", "/x/two.pdf", "b");
  db().execute("INSERT INTO projects (id, title) VALUES ('p', 'Project')");
  EXPECT_EQ(countLibraryRows(db(), "papers"), 2);
  // One string pins the key names and the numbers together. The tables this test never fills must
  // be reported as 0, not left out.
  EXPECT_EQ(toJson(loadLibraryOverview(db())).dump(),
            R"({"gaps":0,"models":0,"papers":2,"projects":1,"theories":0,"variables":0})");
  // Each name fails for a different reason: a real table that is not on the list (insertPaper has
  // put two rows in it), a wrong letter case, a listed name with SQL behind it, and an empty name.
  // The message must repeat the name exactly as given.
  for (const char* refused : {"paper_files", "Papers", "papers; DROP TABLE papers", ""}) {
    EXPECT_EQ(appErrorOf([&] { countLibraryRows(db(), refused); }),
              std::string("Unsupported count table: ") + refused);
  }
  // Still 2 after the refusals, so the text with DROP TABLE in it was never run as SQL.
  EXPECT_EQ(countLibraryRows(db(), "papers"), 2);
}

TEST_F(QueriesTest, ListCarriesEveryFieldAndItsFallbacks) {
  const std::string withFile = insertPaper("With file", "/x/with.pdf", "a");
  // The author array mixes a number and a null with two names. The strings are kept in their order
  // and the rest is skipped, so the list is expected to hold Ada and Grace.
  db().execute("UPDATE papers SET authors_json = $1, year = 2021, favorite = 1 WHERE id = $2",
               {R"([3, "Ada", null, "Grace"])", withFile});
  db().execute("UPDATE paper_files SET page_count = 7, extraction_status = 'partial' WHERE paper_id = $1",
               {withFile});
  // The ids run against the names: t1 is beta and t2 is Alpha. A list ordered by id or by
  // insertion would start with beta, so the expected Alpha, beta, gamma shows ordering by name.
  db().execute("INSERT INTO tags (id, name) VALUES ('t1', 'beta'), ('t2', 'Alpha'), ('t3', 'gamma')");
  db().execute("INSERT INTO paper_tags (paper_id, tag_id) VALUES ($1, 't1'), ($1, 't2'), ($1, 't3')",
               {withFile});
  db().execute("INSERT INTO collections (id, name) VALUES ('c1', 'One'), ('c2', 'Two')");
  db().execute("INSERT INTO collection_papers (collection_id, paper_id) VALUES ('c1', $1), ('c2', $1)",
               {withFile});
  // With three tags, two collections and two notes, one plain join over all of them would yield 3
  // x 2 x 2 = 12 rows for this paper. The later checks for a note count of 2 and for tags and
  // collections without repeats would catch such a query.
  db().execute("INSERT INTO paper_notes (id, paper_id, content) VALUES ('n1', $1, 'a'), ('n2', $1, 'b')",
               {withFile});

  // This paper has no paper_files row and an authors_json that does not parse. It must still be
  // listed, with an empty author list and the file fields at their fallbacks, instead of making
  // the whole list fail.
  db().execute("INSERT INTO papers (id, title, authors_json) VALUES ('bare', 'No file', 'not json')");

  const auto papers = listLibraryPapers(db(), 500);
  ASSERT_EQ(papers.size(), 2u);
  // The two papers are told apart by id because the order of the list is not under test here. Both
  // names are references into papers, which has to outlive them.
  const auto& bare = papers[0].id == "bare" ? papers[0] : papers[1];
  const auto& full = papers[0].id == "bare" ? papers[1] : papers[0];

  EXPECT_EQ(full.authors, (std::vector<std::string>{"Ada", "Grace"}));
  EXPECT_EQ(full.year, 2021);
  EXPECT_TRUE(full.favorite);
  EXPECT_EQ(full.fileState, "available");
  EXPECT_EQ(full.filename, "with.pdf");
  EXPECT_EQ(full.extractionStatus, "partial");
  EXPECT_EQ(full.pageCount, 7);
  EXPECT_EQ(full.ocrStatus, "not_required");
  std::vector<std::string> tagNames;
  for (const auto& tag : full.tags) tagNames.push_back(tag.name);
  EXPECT_EQ(tagNames, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  auto collections = full.collectionIds;
  // The order of collection ids is left open, so a copy is sorted before comparing. Tags are
  // compared unsorted above because their order is part of what is tested.
  std::sort(collections.begin(), collections.end());
  EXPECT_EQ(collections, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(full.noteCount, 2);

  // Comparing the full JSON shows which absent values become null and which get a default, such as
  // "missing", "pending" or "to_read". A field added to the list item has to be added here too, in
  // alphabetical place.
  EXPECT_EQ(
      toJson(bare).dump(),
      R"({"authors":[],"collectionIds":[],"extractionError":null,"extractionStatus":"pending","favorite":false,)"
      R"("fileState":"missing","filename":null,"folder":null,"id":"bare","lastAnalyzedAt":null,"lastOpenedAt":null,)"
      R"("noteCount":0,"ocrReading":null,"ocrStatus":"not_required","pageCount":null,"passwordProtected":false,)"
      R"("readingStatus":"to_read","relinkedAutomaticallyAt":null,"tags":[],"textIndexConsentedAt":null,)"
      R"("title":"No file","watchedFolder":null,"year":null})");
}

TEST_F(QueriesTest, ListIsNewestFirstAndLimited) {
  // The sort time is the last opening, else the last analysis, else the creation. That gives 2024
  // for "opened", 2023 for "analysed", 2022 for "opened-wins" and 2020 for "old". Taking the
  // latest of the three times instead would put "opened-wins" first with its analysis in 2025.
  const char* rows[][4] = {
      // id, created_at, last_analyzed_at, last_opened_at
      {"old", "2020-01-01T00:00:00.000Z", nullptr, nullptr},
      {"opened", "2019-01-01T00:00:00.000Z", nullptr, "2024-03-01T00:00:00.000Z"},
      {"analysed", "2018-01-01T00:00:00.000Z", "2023-01-01T00:00:00.000Z", nullptr},
      {"opened-wins", "2017-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z", "2022-01-01T00:00:00.000Z"},
  };
  for (const auto& row : rows) {
    // A null char pointer cannot be turned into a JSON string, so it is mapped to a JSON null,
    // which is bound as SQL NULL.
    const auto orNull = [](const char* v) { return v ? db::Json(v) : db::Json(nullptr); };
    db().execute(
        "INSERT INTO papers (id, title, created_at, last_analyzed_at, last_opened_at) VALUES ($1, $1, $2, "
        "$3, $4)",
        {row[0], row[1], orNull(row[2]), orNull(row[3])});
  }
  std::vector<std::string> order;
  for (const auto& paper : listLibraryPapers(db(), 500)) order.push_back(paper.id);
  EXPECT_EQ(order, (std::vector<std::string>{"opened", "analysed", "opened-wins", "old"}));
  EXPECT_EQ(listLibraryPapers(db(), 2).size(), 2u);
  EXPECT_EQ(listLibraryPapers(db()).size(), 4u);  // default limit 8
}

TEST_F(QueriesTest, PagesOfTheListNeverOverlapEvenWhenEveryPaperHasTheSameTime) {
  for (int i = 0; i < 7; ++i) {
    db().execute("INSERT INTO papers (id, title, created_at) VALUES ($1, $1, '2020-01-01T00:00:00.000Z')",
                 {"paper-" + std::to_string(i)});
  }
  std::vector<std::string> paged;
  // Offsets 0, 3 and 6 return 3, 3 and 1 papers. As all the times are equal, the query needs a
  // tie-breaker that stays the same between calls; without one, a paper could appear on two pages
  // or on none, and the joined pages would differ from the whole list.
  for (std::int64_t offset = 0; offset < 9; offset += 3) {
    for (const auto& paper : listLibraryPapers(db(), 3, offset)) paged.push_back(paper.id);
  }
  std::vector<std::string> whole;
  for (const auto& paper : listLibraryPapers(db(), 500)) whole.push_back(paper.id);
  EXPECT_EQ(paged, whole);
  EXPECT_EQ(whole.size(), 7u);
  EXPECT_EQ(whole.front(), "paper-6");  // equal times: the newest insert first
}

// Two papers chosen so that "trust" stands in the title of the first and in the text of one page
// of the second. This separates title hits from text hits; tests that add papers should keep in
// mind that these five pages are searched as well.
class SearchTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const std::string a = insertPaper("Trust in machines", "/x/a.pdf", "a");
    insertPage(a, 1, "Organizational behaviour of large firms");
    insertPage(a, 2, "Café culture and résumé writing");
    insertPage(a, 3,
               "A \"quoted\" phrase and one two three four five six seven eight nine ten eleven twelve");
    const std::string b = insertPaper("Unrelated title", "/x/b.pdf", "b");
    insertPage(b, 1, "trust appears once here in the text body");
    insertPage(b, 2, "nothing relevant");
  }
};

// pagesFound() sorts its result, so the expected pages are listed in sorted order and ranking
// plays no part. Words are joined within one page: "organizational" and "café" stand on pages 1
// and 2 of the same paper and so find nothing together. The thirteenth word, "zzzz", occurs
// nowhere, so the match on page 3 proves it was dropped.
TEST_F(SearchTest, MatchingRules) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"a word is a prefix", "organ", {"Trust in machines#1"}},
      {"accents do not matter in the query", "cafe resume", {"Trust in machines#2"}},
      {"accents do not matter in the text", "résumé", {"Trust in machines#2"}},
      {"letter case does not matter", "ORGANIZATIONAL", {"Trust in machines#1"}},
      {"words are joined with AND", "organizational café", {}},
      {"a double quote is literal", "\"quoted\"", {"Trust in machines#3"}},
      {"a lone double quote is no syntax error", "\"", {}},
      {"OR takes either word",
       "machines OR nothing",
       {"Trust in machines#1", "Trust in machines#2", "Trust in machines#3", "Unrelated title#2"}},
      {"a lower-case or is a plain word", "trust or nothing", {}},
      {"AND and NOT are plain words", "trust AND NOT", {}},
      {"twelve words",
       "one two three four five six seven eight nine ten eleven twelve",
       {"Trust in machines#3"}},
      {"a thirteenth word is ignored",
       "one two three four five six seven eight nine ten eleven twelve zzzz",
       {"Trust in machines#3"}},
      {"a title word finds every page of the paper",
       "machines",
       {"Trust in machines#1", "Trust in machines#2", "Trust in machines#3"}},
      {"white space of every kind separates", "\u3000organ\u00a0\tbehav\u2003", {"Trust in machines#1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pagesFound(c.query), c.pages) << c.name;
}

TEST_F(SearchTest, TitleHitsRankAboveTextHitsAndSnippetsMarkTerms) {
  const auto hits = searchFullText(db(), "trust");
  ASSERT_EQ(hits.size(), 4u);
  // A smaller rank is a better hit, so the ranks must not fall from one hit to the next. The three
  // pages of the first paper match through their title and come before the text hit of the second.
  for (std::size_t i = 0; i + 1 < hits.size(); ++i) EXPECT_LE(hits[i].rank, hits[i + 1].rank);
  EXPECT_EQ(hits.back().title, "Unrelated title");  // only a text hit
  EXPECT_EQ(hits.back().snippet, "‹trust› appears once here in the text body");
  EXPECT_EQ(searchFullText(db(), "trust", 2).size(), 2u);
}

// The needle is token 61 of 121. A window of 18 tokens that holds it starts at token 44 at the
// earliest and ends at token 78 at the latest, so text is cut off on both sides and both ends need
// an ellipsis.
TEST_F(SearchTest, LongPagesGetAnEighteenTokenSnippetWithEllipses) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "filler" + std::to_string(i) + " ";
  text += "needle";
  for (int i = 0; i < 60; ++i) text += " tail" + std::to_string(i);
  insertPage(insertPaper("Long", "/x/long.pdf", "c"), 1, text);
  const auto hits = searchFullText(db(), "needle");
  ASSERT_EQ(hits.size(), 1u);
  const std::string& snippet = hits[0].snippet;
  EXPECT_NE(snippet.find("‹needle›"), std::string::npos) << snippet;
  EXPECT_EQ(snippet.rfind(" … ", 0), 0u) << snippet;
  // The length is taken from the string because the ellipsis is three bytes in UTF-8, which makes
  // the marker five bytes long, not three. The rfind with position 0 above is a starts-with test.
  EXPECT_EQ(snippet.substr(snippet.size() - std::string(" … ").size()), " … ") << snippet;
}

// The function only builds text, so no database is needed. Quoting turns operators and punctuation
// in the query into plain words, and a quote inside a word is doubled. In these cases a prefix
// star follows when the last run of letters has two or more, as in "ab" but not "C++", and never
// follows a phrase or a Chinese word. OR counts as an operator only between two words to be found;
// at either end or before an exclusion it is a word.
TEST(FullTextExpression, QuotesEveryWordAndPhraseAndWritesOnlyItsOwnOperators) {
  const std::pair<const char*, const char*> cases[] = {
      {"  ", ""},
      {"a", "\"a\""},
      {" ab  b ", "\"ab\"* AND \"b\""},
      {"say\"hi\"", "\"say\"\"hi\"\"\"*"},
      {"C++ c#", "\"C++\" AND \"c#\""},
      {"\"linear model\" fit", "\"linear model\" AND \"fit\"*"},
      {"\"unclosed phrase", "\"unclosed phrase\""},
      {"\"glued\"tail", "\"glued\" AND \"tail\"*"},
      {"trust -team", "(\"trust\"*) NOT \"team\"*"},
      {"trust -\"the team\" -x", "((\"trust\"*) NOT \"the team\") NOT \"x\""},
      {"-only -exclusions", ""},
      {"cat OR dog fish", "(\"cat\"* OR \"dog\"*) AND \"fish\"*"},
      {"OR cat", "\"OR\"* AND \"cat\"*"},
      {"cat OR", "\"cat\"* AND \"OR\"*"},
      {"cat or dog", "\"cat\"* AND \"or\"* AND \"dog\"*"},
      {"cat OR -dog", "(\"cat\"* AND \"OR\"*) NOT \"dog\"*"},
      {"NEAR(a b) col:x ^y *", "\"NEAR(a\" AND \"b)\" AND \"col:x\" AND \"^y\""},
      {"研究 法", "\"研究\" AND \"法\""},
  };
  // The brackets in the expected text matter because FTS5 binds NOT tighter than AND, and AND
  // tighter than OR. Without them, cat OR dog fish would mean cat, or dog together with fish. NOT
  // also needs a left side, so a query made up of exclusions gives an empty expression.
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(buildFullTextMatchExpression(query), expected) << query;
}

TEST_F(SearchTest, BlankQueryRunsNoStatement) {
  // With the index gone, any statement would fail; a blank query must not reach the database.
  db().execute("DROP TABLE paper_text_fts");
  EXPECT_TRUE(searchFullText(db(), " \t\u3000").empty());
  // The counter-check: a real word does reach the missing index and fails, so the empty result
  // above cannot come from an error being swallowed.
  EXPECT_THROW(searchFullText(db(), "trust"), BareError);
}

TEST_F(QueriesTest, ReaderPaperAndPageText) {
  const std::string paper = insertPaper("Readable", "/x/r.pdf", "abc");
  db().execute("UPDATE paper_files SET page_count = 3 WHERE paper_id = $1", {paper});
  insertPage(paper, 2, "second page");
  // The two page counts have different sources: pageCount is the 3 set on the file row, while
  // storedPageCount is the one page that has a text row.
  EXPECT_EQ(toJson(loadReaderPaper(db(), paper)).dump(),
            R"({"filename":"r.pdf","pageCount":3,"paperId":")" + paper +
                R"(","passwordProtected":false,"path":"/x/r.pdf","sha256":"abc","storedPageCount":1,)"
                R"("textIndexConsentedAt":null,"title":"Readable"})");
  EXPECT_EQ(readPageText(db(), paper, 2), "second page");
  // Page 1 lies within the paper but has no text row, which reads as empty text and not as an
  // error.
  EXPECT_EQ(readPageText(db(), paper, 1), "");

  EXPECT_EQ(appErrorOf([&] { loadReaderPaper(db(), "nope"); }), "The PDF is no longer in the local Library.");
  db().execute("INSERT INTO papers (id, title) VALUES ('nofile', 'x')");
  EXPECT_EQ(appErrorOf([&] { loadReaderPaper(db(), "nofile"); }),
            "The PDF is no longer in the local Library.");
  // A null and an empty fingerprint must both count as not fingerprinted.
  for (const db::Json& digest : {db::Json(nullptr), db::Json("")}) {
    db().execute("UPDATE paper_files SET sha256 = $1 WHERE paper_id = $2", {digest, paper});
    EXPECT_EQ(appErrorOf([&] { loadReaderPaper(db(), paper); }),
              "The PDF must be fingerprinted before it can be opened.");
  }
}

TEST_F(QueriesTest, CapturedTextReplacesAnUnusablePageAndReanchorsEvidence) {
  const std::string paper = insertPaper("Paper", "/x/p.pdf", "a");
  insertPage(paper, 1, "a \uFFFD\uFFFD");
  // Kept to show later that the capture updates the existing row, so that the page keeps its id.
  const std::string pageId = scalar("SELECT id FROM paper_pages");
  // Each item starts with the offsets 0 and 1, so a moved, a cleared and an untouched item can be
  // told apart afterwards.
  const auto addEvidence = [&](const char* id, const db::Json& snippet, int page) {
    db().execute(
        "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number, snippet, start_offset, "
        "end_offset) VALUES ($1, $2, 'f', 'c', $3, $4, 0, 1)",
        {id, paper, page, snippet});
  };
  addEvidence("moved", "the \U0001F4DA claim", 1);
  addEvidence("gone", "vanished words", 1);
  addEvidence("empty", "", 1);
  addEvidence("other-page", "claim", 2);

  // Offsets count UTF-16 code units: the emoji before the snippet takes two.
  const std::string captured = "  \U0001F600 new: the \U0001F4DA claim, and the \U0001F4DA claim again\n";
  // The snippet occurs twice in the captured text, and the first place wins: 8-20, not 26-38.
  // Offsets refer to the trimmed text that is stored; counted with the two leading spaces they
  // would be 10-22.
  EXPECT_TRUE(storeCapturedPageText(db(), paper, 1, captured));

  const std::string trimmed = "\U0001F600 new: the \U0001F4DA claim, and the \U0001F4DA claim again";
  const auto page =
      db().select("SELECT id, text_content, text_hash FROM paper_pages WHERE page_number = 1").at(0);
  EXPECT_EQ(page["id"], pageId);
  EXPECT_EQ(page["text_content"], trimmed);
  EXPECT_EQ(page["text_hash"], quorvel::testing::pdf::sha256Of(trimmed));
  // The word "again" is new with the capture, so finding it shows that the full-text index
  // followed the change of the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_text_fts WHERE paper_text_fts MATCH 'again'"), 1);

  const auto offsets = [&](const char* id) {
    const auto row =
        db().select("SELECT start_offset, end_offset FROM evidence_items WHERE id = $1", {id}).at(0);
    return row["start_offset"].dump() + "-" + row["end_offset"].dump();
  };
  EXPECT_EQ(offsets("moved"), "8-20");  // "😀 new: " is 8 units; "the 📚 claim" is 12
  EXPECT_EQ(offsets("gone"), "null-null");
  // A plain search for an empty snippet would succeed at position 0, so it has to be treated as
  // not found.
  EXPECT_EQ(offsets("empty"), "null-null");
  // Its snippet does occur in the captured text, but the item belongs to page 2 and must keep its
  // offsets.
  EXPECT_EQ(offsets("other-page"), "0-1");
}

// Blank text is ignored; a page outside the paper is refused. While its extraction has not counted the
// pages, any page up to kMaxUncountedPage may be captured; once counted, only those.
TEST_F(QueriesTest, CapturedTextIsIgnoredWhenBlankAndRefusedOutsideThePaper) {
  const std::string paper = insertPaper("Paper", "/x/p.pdf", "a");
  insertPage(paper, 1, "kept");
  EXPECT_FALSE(storeCapturedPageText(db(), paper, 1, " \n\u3000"));
  for (const std::optional<std::int64_t> page :
       {std::optional<std::int64_t>(0), std::optional<std::int64_t>(),
        std::optional<std::int64_t>(kMaxUncountedPage + 1)}) {
    EXPECT_EQ(appErrorOf([&] { storeCapturedPageText(db(), paper, page, "text for no page"); }),
              kNoSuchPageMessage);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM paper_pages"), 1);
  EXPECT_EQ(readPageText(db(), paper, 1), "kept");
  // insertPaper() gives the file row no page count, so page 4 is accepted and gets a new row.
  EXPECT_TRUE(storeCapturedPageText(db(), paper, 4, "a new page four"));
  EXPECT_EQ(readPageText(db(), paper, 4), "a new page four");
  db().execute("UPDATE paper_files SET page_count = 3 WHERE paper_id = $1", {paper});
  // With the count now 3, page 4 is refused for storing and for reading, although its row from the
  // earlier capture is still there.
  EXPECT_EQ(appErrorOf([&] { storeCapturedPageText(db(), paper, 4, "another page four"); }),
            kNoSuchPageMessage);
  EXPECT_EQ(appErrorOf([&] { readPageText(db(), paper, 4); }), kNoSuchPageMessage);
  EXPECT_EQ(appErrorOf([&] { storeCapturedPageText(db(), "gone", 1, "text of no paper"); }),
            kPaperGoneMessage);
}

// The reader's text may fill a page the index could not read, never thin out one it could.
TEST_F(QueriesTest, CapturedTextNeverLosesIndexedCharacters) {
  struct Case {
    const char* name;
    const char* indexed;  // nullptr: the page has no row
    const char* captured;
    bool stored;
  };
  // Length does not decide. The seven digits with their spaces make 25 characters against 11
  // Chinese ones, yet would lose all of them. Replacement marks count as nothing worth keeping.
  // Short text gives way only if its characters survive: "Fig. 3" is contained in the first
  // capture, while the second has lost the 3.
  const Case kCases[] = {
      {"no row yet", nullptr, "Trust calibration in aids", true},
      {"empty page", "", "Trust calibration in aids", true},
      {"only unmapped glyphs", "\uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
       "Trust calibration in aids", true},
      {"short text kept in full", "Fig. 3", "Fig. 3 shows the trust model", true},
      {"short text losing a digit", "Fig. 3", "Figure shows the trust model", false},
      {"usable text, even with more captured", "Trust calibration in aids",
       "Trust calibration in automated decision aids", false},
      {"renderer without Chinese glyphs",
       "\u4FE1\u4EFB\u6821\u51C6\u5728\u81EA\u52A8\u51B3\u7B56\u8F85\u52A9", "1   2   3   4   5   6   7",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string paper = insertPaper(c.name, std::string("/x/") + c.name + ".pdf", c.name);
    if (c.indexed != nullptr) insertPage(paper, 1, c.indexed);
    EXPECT_EQ(storeCapturedPageText(db(), paper, 1, c.captured), c.stored);
    // A case without an indexed row must expect its text to be stored; otherwise this would build
    // a string from a null pointer.
    EXPECT_EQ(readPageText(db(), paper, 1), c.stored ? std::string(c.captured) : std::string(c.indexed));
  }
}

TEST_F(QueriesTest, MarkOpenedStampsOnlyLastOpened) {
  const std::string paper = insertPaper("Paper", "/x/p.pdf", "a");
  // An old, fixed time makes any new stamp on updated_at visible, however fast the test runs.
  db().execute("UPDATE papers SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = $1", {paper});
  markPaperOpened(db(), paper);
  const auto row = db().select("SELECT last_opened_at, updated_at FROM papers").at(0);
  EXPECT_TRUE(row["last_opened_at"].is_string());
  EXPECT_EQ(row["updated_at"], "2000-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace quorvel::library
