// AI page-range analysis against a real database and the fake cloud on loopback: the range and size limits,
// the idempotency key across failures and changes, cancellation, and every merge rule, including an answer
// that breaks a database rule and must leave the card, its evidence and the paper exactly as they were.
#include "app/research/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/cloud/token_store.h"
#include "app/research/card_merges.h"
#include "app/research/cards.h"
#include "common/errors.h"
#include "research_fixture.h"
#include "shell/secrets/memory_secret_store.h"
#include "tests/fakecloud/fake_cloud.h"

namespace quorvel::research {
namespace {

using fakecloud::CannedResponse;
using fakecloud::FakeCloud;
using testing::ResearchDatabaseTest;

constexpr const char* kAnalyzePath = "/desktop/research-card/analyze";

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error.name() + ": " + error.what();
  } catch (const BareError& error) {
    return std::string("bare: ") + error.what();
  }
  return "no error";
}

Json item(const std::string& field, const std::string& value, const std::string& kind,
          Json evidence = Json::array(), Json confidence = 0.9) {
  return Json{{"fieldKey", field},
              {"value", value},
              {"factKind", kind},
              {"confidence", confidence},
              {"evidence", evidence}};
}

Json answer(Json items, const std::string& model = "model-a") {
  return Json{{"items", std::move(items)}, {"discardedExplicitItems", 1}, {"meta", {{"model", model}}}};
}

class AnalysisTest : public ResearchDatabaseTest {
 protected:
  void SetUp() override {
    ResearchDatabaseTest::SetUp();
    addPaper("p1", "Trust in AI");
    config.webAppUrl = cloud.origin();
    config.cloudApiUrl = cloud.apiUrl();
    cloud::saveAccessToken(secrets, "fake-access-token-7f3e");
  }

  AnalysisOutcome analyze(Json first, Json last, const std::string& language = "en",
                          std::shared_ptr<cloud::AbortSignal> signal = nullptr,
                          const std::string& inputLanguage = "auto") {
    AnalysisRun run{"view-1",        "p1",     "Trust in AI",     std::move(first),
                    std::move(last), language, std::move(signal), inputLanguage};
    return analyzePageRange(*database, secrets, config, sessions, run);
  }
  std::string lastKey() { return cloud.requests(kAnalyzePath).back().header("idempotency-key"); }

  FakeCloud cloud;
  cloud::CloudConfig config;
  secrets::MemorySecretStore secrets;
  AnalysisSessions sessions;
};

TEST_F(AnalysisTest, PageRangeChecksComeBeforeAnyRead) {
  struct Case {
    const char* name;
    Json first;
    Json last;
    const char* expected;
  };
  const Case cases[] = {
      {"first page 0", 0, 3, "Error: Choose a valid page range for AI analysis."},
      {"last before first", 4, 3, "Error: Choose a valid page range for AI analysis."},
      {"fraction", 1.5, 3, "Error: Choose a valid page range for AI analysis."},
      {"24 pages", 1, 24, "no error"},
      {"25 pages", 1, 25, "Error: Analyze at most 24 pages at a time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { readAnalysisPages(*database, "p1", c.first, c.last); }), c.expected);
  }
}

TEST_F(AnalysisTest, ReadsOnlyPagesWithTextAfterTheDatabaseTrimInOrder) {
  putPage("p1", 3, "third");
  putPage("p1", 1, "  first  ", "hash-1");
  putPage("p1", 2, "   ");
  putPage("p1", 9, "outside");
  const auto pages = readAnalysisPages(*database, "p1", 1, 4);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(toJson(pages[0]), (Json{{"pageNumber", 1}, {"text", "  first  "}, {"textHash", "hash-1"}}));
  EXPECT_EQ(pages[1].pageNumber, 3);

  EXPECT_EQ(failureOf([&] { analyze(2, 2); }), "Error: No indexed text is available in this page range.");
  EXPECT_EQ(failureOf([&] { analyze(20, 30); }), "Error: No indexed text is available in this page range.");
  EXPECT_TRUE(cloud.requests(kAnalyzePath).empty());
}

TEST_F(AnalysisTest, SendsCutPagesWithinTheTotalLimit) {
  for (int page = 1; page <= 11; ++page) putPage("p1", page, std::string(15'000, 'a' + page));
  putPage("p1", 12, std::string(30'000, 'x'));

  EXPECT_EQ(failureOf([&] { analyze(1, 11); }),
            "Error: This range contains too much text. Choose fewer pages.");
  EXPECT_TRUE(cloud.requests(kAnalyzePath).empty());

  EXPECT_EQ(failureOf([&] { analyze(1, 10); }), "no error");
  EXPECT_EQ(failureOf([&] { analyze(12, 12); }), "no error");
  const auto sent = cloud.requests(kAnalyzePath);
  ASSERT_EQ(sent.size(), 2u);
  const Json tenPages = Json::parse(sent[0].body);
  EXPECT_EQ(tenPages.at("pages").size(), 10u);
  EXPECT_EQ(tenPages.at("pages").at(9).at("text"), std::string(12'000, 'a' + 10));
  const Json body = Json::parse(sent[1].body);
  EXPECT_EQ(body, (Json{{"title", "Trust in AI"},
                        {"outputLanguage", "en"},
                        {"inputLanguage", "auto"},
                        {"pages", {{{"pageNumber", 12}, {"text", std::string(12'000, 'x')}}}}}));
  EXPECT_EQ(sent[1].header("authorization"), "Bearer fake-access-token-7f3e");
  EXPECT_EQ(sent[1].header("content-type"), "application/json");
}

TEST_F(AnalysisTest, WithoutATokenNothingIsSent) {
  putPage("p1", 1, "text");
  cloud::clearAccessToken(secrets);
  EXPECT_EQ(failureOf([&] { analyze(1, 1); }),
            "Error: Connect your Quorvel account before requesting AI analysis.");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AnalysisTest, IdempotencyKeyLivesUntilASuccessfulMergeAndFollowsTheRequest) {
  putPage("p1", 1, "page one");
  putPage("p1", 2, "page two");

  // An offline attempt (nothing listens there) keeps its key for the retry.
  const cloud::CloudConfig reachable = config;
  config.cloudApiUrl = "http://127.0.0.1:1/api/v1";
  EXPECT_EQ(failureOf([&] { analyze(1, 2); }).rfind("CloudOfflineError: ", 0), 0u);
  const auto offlineKey = sessions.rememberedKey("view-1");
  config = reachable;

  // A server error, then a retry: same key both times, and the same as the offline attempt's.
  cloud.respond("POST", kAnalyzePath, CannedResponse::json(503, {{"error", "Busy, retry."}}, 1));
  EXPECT_EQ(failureOf([&] { analyze(1, 2); }), "CloudRequestError: Busy, retry.");
  EXPECT_EQ(lastKey(), offlineKey);
  // An answer that the merge refuses also keeps the key.
  cloud.setAnalysisAnswer(answer({item("sample", "n", "guess")}));
  EXPECT_EQ(failureOf([&] { analyze(1, 2); }).rfind("bare: ", 0), 0u);
  EXPECT_EQ(lastKey(), offlineKey);

  cloud.setAnalysisAnswer(answer(Json::array()));
  const std::string base = *offlineKey;
  struct Change {
    const char* name;
    std::function<void()> run;
  };
  const Change changes[] = {
      {"other output language", [&] { analyze(1, 2, "zh-Hans"); }},
      {"other pages", [&] { analyze(1, 1); }},
      {"other input language", [&] { analyze(1, 1, "en", nullptr, "zh-Hant"); }},
      {"re-captured page text",
       [&] {
         putPage("p1", 1, "page one, captured again", "h2");
         analyze(1, 1);
       }},
  };
  std::set<std::string> keys{base};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Make each attempt fail after the answer, so the key would be kept if the request had not changed.
    cloud.respond("POST", kAnalyzePath, CannedResponse::json(500, Json::object(), 1));
    EXPECT_EQ(failureOf(change.run), "CloudRequestError: Quorvel Cloud request failed (500).");
    EXPECT_TRUE(keys.insert(lastKey()).second) << "a changed request reused a key";
    if (std::string(change.name) == "other input language") {
      EXPECT_EQ(Json::parse(cloud.requests(kAnalyzePath).back().body).at("inputLanguage"), "zh-Hant");
    }
  }

  // A success forgets the key: the same range again gets a new one.
  EXPECT_EQ(failureOf([&] { analyze(1, 1); }), "no error");
  const std::string successKey = lastKey();
  EXPECT_TRUE(keys.count(successKey)) << "the retry of the last attempt keeps its key";
  EXPECT_FALSE(sessions.rememberedKey("view-1").has_value());
  EXPECT_EQ(failureOf([&] { analyze(1, 1); }), "no error");
  EXPECT_NE(lastKey(), successKey);
}

TEST_F(AnalysisTest, CancellingDuringTheRequestMergesNothing) {
  putPage("p1", 1, "page one");
  cloud.setAnalysisAnswer(answer({item("sample", "412 employees", "explicit")}));
  cloud.respond("POST", kAnalyzePath, [] {
    CannedResponse slow = CannedResponse::json(200, answer({item("sample", "late", "explicit")}));
    slow.delayMs = 60'000;
    return slow;
  }());
  auto signal = std::make_shared<cloud::AbortSignal>();
  auto run = std::async(std::launch::async, [&] { return failureOf([&] { analyze(1, 1, "en", signal); }); });
  ASSERT_TRUE(cloud.waitForRequests(kAnalyzePath, 1));
  signal->abort();
  EXPECT_EQ(run.get(), "AbortError: The operation was aborted.");
  EXPECT_EQ(cardRow("p1"), Json());
  EXPECT_TRUE(sessions.rememberedKey("view-1").has_value());
}

class MergeTest : public ResearchDatabaseTest {
 protected:
  void SetUp() override {
    ResearchDatabaseTest::SetUp();
    addPaper("p1");
    putPage("p1", 1, "We examine how trust shapes adoption.");
    putPage("p1", 2, "The trust 412 employees of two firms.");
  }
  std::vector<std::string> column(const char* name, const std::string& where = "1") {
    std::vector<std::string> values;
    for (const Json& row : database->select(std::string("SELECT ") + name +
                                            " AS v FROM evidence_items WHERE " + where + " ORDER BY rowid")) {
      values.push_back(row.at("v").is_string() ? row.at("v").get<std::string>() : row.at("v").dump());
    }
    return values;
  }
};

TEST_F(MergeTest, BuildsFieldLinesAndOneEvidenceRowPerElement) {
  saveCardField(*database, "p1", "limitations", "Researcher's own note");
  saveCardField(*database, "p1", "researchPurpose", "Estimate global soil carbon from field samples.");
  mergeCardAnalysis(*database, "p1", fakecloud::loadFixture("analysis_mixed.json"));

  const ResearchCard card = loadCurrentCard(*database, "p1");
  EXPECT_EQ(card.content.at("researchPurpose"),
            "Estimate global soil carbon from field samples.\n"
            "\u2022 Examines how trust shapes the adoption of AI tools.\n"
            "\u2022 \u3014AI inference\u3015 Examines how trust shapes the adoption of AI tools.");
  EXPECT_EQ(card.content.at("sample"), "\u2022 412 employees of two firms.");
  EXPECT_EQ(card.content.at("limitations"), "Researcher's own note");
  EXPECT_EQ(card.extractionStatus, "ready");
  EXPECT_EQ(card.sourceScope, "selected_pages");
  EXPECT_EQ(cardRow("p1").at("extraction_model"), "quorvel-analyst-2");
  EXPECT_EQ(cardRow("p1").at("version"), 1);
  EXPECT_TRUE(
      database->select("SELECT last_analyzed_at FROM papers").at(0).at("last_analyzed_at").is_string());

  // Equal values each keep their own evidence; an item without evidence gets one row without a page.
  EXPECT_EQ(column("field_key"), (std::vector<std::string>{"researchPurpose", "researchPurpose",
                                                           "researchPurpose", "sample", "sample"}));
  EXPECT_EQ(column("claim", "fact_kind = 'inferred'"),
            std::vector<std::string>{"Examines how trust shapes the adoption of AI tools."});
  EXPECT_EQ(column("page_number"), (std::vector<std::string>{"1", "2", "null", "2", "null"}));
  EXPECT_EQ(column("start_offset"), (std::vector<std::string>{"0", "4", "null", "10", "null"}));
  EXPECT_EQ(column("confidence"), (std::vector<std::string>{"0.92", "0.8", "0.5", "null", "null"}));
  EXPECT_EQ(count("SELECT count(*) AS n FROM evidence_items WHERE extraction_source = 'ai' AND "
                  "verification_status = 'unverified' AND research_card_id IS NOT NULL"),
            5);
}

TEST_F(MergeTest, SavedTextStaysAndALaterAnalysisReplacesOnlyItsOwnUneditedLines) {
  const std::string saved = "Estimate global soil carbon from field samples.";
  saveCardField(*database, "p1", "researchPurpose", saved);
  mergeCardAnalysis(
      *database, "p1",
      answer({item("researchPurpose", "One", "explicit"), item("researchPurpose", "Two", "explicit"),
              item("researchPurpose", "Three", "inferred"), item("sample", "412", "explicit")}));
  const auto purpose = [&] { return loadCurrentCard(*database, "p1").content.at("researchPurpose"); };
  EXPECT_EQ(purpose(), saved + "\n\u2022 One\n\u2022 Two\n\u2022 \u3014AI inference\u3015 Three");

  // The researcher rewords one AI line and adds a line of their own.
  saveCardField(
      *database, "p1", "researchPurpose",
      saved + "\n\u2022 One\n\u2022 Two, measured twice\n\u2022 \u3014AI inference\u3015 Three\nCheck p. 4.");
  mergeCardAnalysis(
      *database, "p1",
      answer({item("researchPurpose", "Four", "explicit"), item("researchPurpose", "One", "explicit")}));
  EXPECT_EQ(purpose(), saved + "\n\u2022 Two, measured twice\nCheck p. 4.\n\u2022 Four\n\u2022 One");
  EXPECT_EQ(loadCurrentCard(*database, "p1").content.at("sample"), "\u2022 412")
      << "a field the later answer does not name keeps its lines";

  // The lines of the second analysis are now the AI's, and only they give way to a third.
  mergeCardAnalysis(*database, "p1", answer({item("researchPurpose", "Five", "explicit")}));
  EXPECT_EQ(purpose(), saved + "\n\u2022 Two, measured twice\nCheck p. 4.\n\u2022 Five");
  mergeCardAnalysis(*database, "p1", answer({item("sample", "500", "explicit")}));
  EXPECT_EQ(loadCurrentCard(*database, "p1").content.at("sample"), "\u2022 500");
}

// Each quote is looked up in the stored page text: at its offsets, anywhere on its page, then on the
// nearest page that holds it. A quote the paper does not hold keeps the AI's words without page or offsets.
TEST_F(MergeTest, QuotesAreAnchoredWhereThePaperHoldsThemAndFabricatedOnesLoseTheirPage) {
  putPage("p1", 3, "Results:\n\u201Ctrust\u201D predicted use \u2013 e\uFB00ects held.");
  putPage("p1", 4, "\u4FE1\u4EFB\U0001F600\u5F71\u54CD\u91C7\u7528\u3002");
  struct Case {
    const char* name;
    Json element;
    Json page, snippet, start, end;
  };
  auto element = [](Json page, Json snippet, Json start, Json end) {
    return Json{{"pageNumber", page}, {"snippet", snippet}, {"startOffset", start}, {"endOffset", end}};
  };
  const Case cases[] = {
      {"right page and offsets", element(1, "trust shapes", 15, 27), 1, "trust shapes", 15, 27},
      {"right page, wrong offsets", element(1, "shapes adoption", 0, 15), 1, "shapes adoption", 21, 36},
      {"right page, no offsets", element(2, "412 employees", nullptr, nullptr), 2, "412 employees", 10, 23},
      {"wrong page", element(1, "412 employees of two firms", 10, 36), 2, "412 employees of two firms", 10,
       36},
      {"no page", element(nullptr, "two firms", nullptr, nullptr), 2, "two firms", 27, 36},
      {"quotes, dashes and a ligature evened out", element(3, "\"trust\" predicted use - effects", 0, 5), 3,
       "\u201Ctrust\u201D predicted use \u2013 e\uFB00ects", 9, 39},
      {"CJK at byte offsets instead of UTF-16", element(4, "\u5F71\u54CD\u91C7\u7528", 10, 22), 4,
       "\u5F71\u54CD\u91C7\u7528", 4, 8},
      {"a page the paper does not have", element(9, "trust shapes", 15, 27), 1, "trust shapes", 15, 27},
      {"fabricated", element(1, "this text is not on the page", 0, 28), nullptr,
       "this text is not on the page", nullptr, nullptr},
      {"no snippet", element(2, nullptr, nullptr, nullptr), 2, nullptr, nullptr, nullptr},
  };
  Json items = Json::array();
  for (const Case& c : cases)
    items.push_back(item("keyFindings", c.name, "explicit", Json::array({c.element})));
  mergeCardAnalysis(*database, "p1", answer(items));

  const Json stored = evidenceRows("p1");
  ASSERT_EQ(stored.size(), std::size(cases));
  const Json listed = listPaperEvidence(*database, "p1");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json& row = stored.at(i);
    EXPECT_EQ(row.at("claim"), c.name);
    EXPECT_EQ(row.at("page_number"), c.page);
    EXPECT_EQ(row.at("snippet"), c.snippet);
    EXPECT_EQ(row.at("start_offset"), c.start);
    EXPECT_EQ(row.at("end_offset"), c.end);
    const Json& entry = *std::find_if(listed.begin(), listed.end(),
                                      [&](const Json& e) { return e.at("id") == row.at("id"); });
    const char* status = c.snippet.is_null() ? "none" : c.page.is_null() ? "not_found" : "on_page";
    EXPECT_EQ(entry.at("quoteStatus"), status);
    if (std::string(status) == "on_page") {
      EXPECT_EQ(entry.at("anchor"), (Json{{"pageNumber", c.page},
                                          {"startOffset", c.start},
                                          {"endOffset", c.end},
                                          {"snippet", c.snippet}}));
    } else {
      EXPECT_EQ(entry.at("anchor"), Json());
    }
  }
}

// Items stored before quotes were anchored, and pages captured again since, are judged against the page
// text stored now; the stored row itself is never rewritten by a listing.
TEST_F(MergeTest, ListingsJudgeStoredQuotesAgainstThePageTextStoredNow) {
  const char* insert =
      "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number, snippet, start_offset, "
      "end_offset, extraction_source) VALUES ($1, 'p1', 'sample', 'claim', $2, $3, $4, $5, 'ai')";
  database->execute(insert, {"moved", 2, "412 employees", 0, 13});
  database->execute(insert, {"absent", 1, "not on the page", 0, 15});
  database->execute(insert, {"exact", 1, "trust", 15, 20});
  const Json before = evidenceRows("p1");
  auto byId = [](const Json& list) {
    std::map<std::string, Json> entries;
    for (const Json& entry : list) entries[entry.at("id")] = entry;
    return entries;
  };
  auto listed = byId(listPaperEvidence(*database, "p1"));
  EXPECT_EQ(listed["moved"].at("quoteStatus"), "on_page");
  EXPECT_EQ(listed["moved"].at("anchor").at("startOffset"), 10);
  EXPECT_EQ(listed["absent"].at("quoteStatus"), "not_found");
  EXPECT_EQ(listed["exact"].at("anchor").at("startOffset"), 15);
  EXPECT_EQ(byId(listPageEvidence(*database, "p1", 1))["absent"].at("quoteStatus"), "not_found");

  putPage("p1", 1, "Captured again: faith shapes adoption.", "h2");
  listed = byId(listPaperEvidence(*database, "p1"));
  EXPECT_EQ(listed["exact"].at("quoteStatus"), "not_found");
  EXPECT_EQ(evidenceRows("p1"), before);
}

TEST_F(MergeTest, UndoPutsBackTheCardAndItsEvidenceExactly) {
  saveCardField(*database, "p1", "researchPurpose", "Estimate global soil carbon.");
  const std::string reader = saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  linkEvidenceToField(*database, "p1", reader, "sample");
  mergeCardAnalysis(*database, "p1", fakecloud::loadFixture("analysis_mixed.json"));
  const std::string kept = database
                               ->select(
                                   "SELECT id FROM evidence_items WHERE field_key = 'sample' AND "
                                   "extraction_source = 'ai' ORDER BY rowid LIMIT 1")
                               .at(0)
                               .at("id");
  setEvidenceStatus(*database, "p1", kept, "verified");
  const std::string unassigned = saveManualEvidence(*database, "p1", 2, "two firms", 27, 36);
  const Json beforeSecond = snapshot("p1");
  const Json listedBefore = listPaperEvidence(*database, "p1");
  EXPECT_FALSE(canUndoCardAnalysis(*database, "p1")) << "verifying an item ended the first merge's undo";

  mergeCardAnalysis(*database, "p1",
                    answer({item("researchPurpose", "Replaced", "explicit",
                                 Json::array({{{"pageNumber", 1}, {"snippet", "trust"}}})),
                            item("sample", "Other", "inferred"), item("limitations", "New", "explicit")},
                           "model-b"));
  ASSERT_NE(snapshot("p1"), beforeSecond);
  EXPECT_TRUE(canUndoCardAnalysis(*database, "p1"));
  // Reader evidence captured after the merge and not assigned to the card does not stand in the way.
  const std::string later = saveManualEvidence(*database, "p1", 1, "adoption", 28, 36);
  EXPECT_TRUE(canUndoCardAnalysis(*database, "p1"));

  undoCardAnalysis(*database, "p1");
  Json after = snapshot("p1");
  EXPECT_EQ(after.at("evidence").back().at("id"), later);
  after.at("evidence").erase(after.at("evidence").size() - 1);
  EXPECT_EQ(after, beforeSecond);
  Json listedAfter = listPaperEvidence(*database, "p1");
  listedAfter.erase(std::remove_if(listedAfter.begin(), listedAfter.end(),
                                   [&](const Json& e) { return e.at("id") == later; }),
                    listedAfter.end());
  EXPECT_EQ(listedAfter, listedBefore);
  EXPECT_EQ(count("SELECT count(*) AS n FROM evidence_items WHERE id = $1", {unassigned}), 1);
  EXPECT_FALSE(canUndoCardAnalysis(*database, "p1"));
  EXPECT_EQ(failureOf([&] { undoCardAnalysis(*database, "p1"); }), "Error: There is no AI analysis to undo.");

  // The first merge's lines count as the AI's again: the next analysis replaces them, not the saved text.
  mergeCardAnalysis(*database, "p1", answer({item("researchPurpose", "Third", "explicit")}));
  EXPECT_EQ(loadCurrentCard(*database, "p1").content.at("researchPurpose"),
            "Estimate global soil carbon.\n\u2022 Third");
}

TEST_F(MergeTest, UndoOfTheMergeThatCreatedTheCardRemovesIt) {
  const std::string reader = saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  const Json before = snapshot("p1");
  EXPECT_EQ(failureOf([&] { undoCardAnalysis(*database, "p1"); }), "Error: There is no AI analysis to undo.");
  mergeCardAnalysis(*database, "p1", fakecloud::loadFixture("analysis_mixed.json"));
  undoCardAnalysis(*database, "p1");
  EXPECT_EQ(snapshot("p1"), before);
  EXPECT_EQ(loadCurrentCard(*database, "p1").id, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) AS n FROM research_card_merges"), 0);
}

TEST_F(MergeTest, UndoIsRefusedOnceTheResearcherChangedTheCard) {
  mergeCardAnalysis(*database, "p1", fakecloud::loadFixture("analysis_mixed.json"));
  const std::string reader = saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  const auto aiItem = [&] {
    return database
        ->select("SELECT id FROM evidence_items WHERE extraction_source = 'ai' ORDER BY rowid DESC")
        .at(0)
        .at("id")
        .get<std::string>();
  };
  struct Change {
    const char* name;
    std::function<void()> run;
  };
  const Change changes[] = {
      {"a field saved", [&] { saveCardField(*database, "p1", "sample", "412 employees, edited"); }},
      {"an item verified", [&] { setEvidenceStatus(*database, "p1", aiItem(), "verified"); }},
      {"reader evidence assigned to the card",
       [&] { linkEvidenceToField(*database, "p1", reader, "sample"); }},
  };
  const std::string changed =
      "Error: The Research Card changed after the last AI analysis, so the analysis can no longer be undone.";
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    mergeCardAnalysis(*database, "p1", fakecloud::loadFixture("analysis_mixed.json"));
    ASSERT_TRUE(canUndoCardAnalysis(*database, "p1"));
    change.run();
    const Json before = snapshot("p1");
    EXPECT_FALSE(canUndoCardAnalysis(*database, "p1"));
    EXPECT_EQ(failureOf([&] { undoCardAnalysis(*database, "p1"); }), changed);
    EXPECT_EQ(snapshot("p1"), before);
  }
}

TEST_F(MergeTest, ReanalysisReplacesOnlyUnverifiedAiEvidenceOfTheFieldsWritten) {
  mergeCardAnalysis(*database, "p1",
                    answer({item("sample", "one", "explicit"), item("sample", "two", "explicit"),
                            item("sample", "three", "explicit"), item("context", "lab", "explicit")}));
  const auto ids = column("id", "field_key = 'sample'");
  setEvidenceStatus(*database, "p1", ids[0], "verified");
  setEvidenceStatus(*database, "p1", ids[1], "rejected");
  const std::string reader = saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  linkEvidenceToField(*database, "p1", reader, "sample");

  mergeCardAnalysis(*database, "p1", answer({item("sample", "four", "inferred")}, "model-b"));
  EXPECT_EQ(column("claim", "field_key = 'sample'"),
            (std::vector<std::string>{"one", "two", "trust", "four"}));
  EXPECT_EQ(column("claim", "field_key = 'context'"), std::vector<std::string>{"lab"});
  EXPECT_EQ(loadCurrentCard(*database, "p1").content.at("sample"), "\u2022 \u3014AI inference\u3015 four");
  EXPECT_EQ(cardRow("p1").at("extraction_model"), "model-b");
}

TEST_F(MergeTest, AnEmptyAnswerStillMarksTheCardAnalyzed) {
  saveCardField(*database, "p1", "sample", "kept");
  saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  const Json before = snapshot("p1");
  mergeCardAnalysis(*database, "p1", answer(Json::array(), "model-empty"));
  const Json after = snapshot("p1");
  EXPECT_EQ(after.at("evidence"), before.at("evidence"));
  EXPECT_EQ(after.at("card").at("content_json"), before.at("card").at("content_json"));
  EXPECT_EQ(after.at("card").at("extraction_status"), "ready");
  EXPECT_EQ(after.at("card").at("extraction_model"), "model-empty");
  EXPECT_EQ(after.at("card").at("source_scope"), "selected_pages");
  EXPECT_TRUE(after.at("paper").at(0).at("last_analyzed_at").is_string());
}

TEST_F(MergeTest, AnAnswerBreakingAnyRuleChangesNothing) {
  mergeCardAnalysis(*database, "p1", answer({item("sample", "earlier claim", "explicit")}));
  saveManualEvidence(*database, "p1", 1, "trust", 15, 20);
  const Json good = item("sample", "new claim", "explicit");
  const Json evidence =
      Json::array({{{"pageNumber", 1}, {"snippet", "trust"}, {"startOffset", 15}, {"endOffset", 20}}});
  auto withEvidence = [&](const char* key, Json value) {
    Json broken = evidence;
    broken[0][key] = std::move(value);
    return item("sample", "bad", "explicit", broken);
  };
  struct Case {
    const char* name;
    Json response;
  };
  const Case cases[] = {
      {"fact kind outside the two", answer({good, item("sample", "x", "guess")})},
      {"confidence above 1", answer({good, item("sample", "x", "explicit", Json::array(), 1.5)})},
      {"negative confidence", answer({good, item("sample", "x", "explicit", Json::array(), -0.1)})},
      {"page number 0", answer({good, withEvidence("pageNumber", 0)})},
      {"negative offset", answer({good, withEvidence("startOffset", -1)})},
      {"end before start", answer({good, withEvidence("endOffset", 10)})},
      {"missing claim",
       answer({good, Json{{"fieldKey", "sample"}, {"factKind", "explicit"}, {"evidence", Json::array()}}})},
      {"missing field key",
       answer({good, Json{{"value", "x"}, {"factKind", "explicit"}, {"evidence", Json::array()}}})},
      {"claim that is not text",
       answer({good, Json{{"fieldKey", "sample"}, {"value", 5}, {"factKind", "explicit"}}})},
      {"no item list", Json{{"meta", {{"model", "m"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json before = snapshot("p1");
    EXPECT_NE(failureOf([&] { mergeCardAnalysis(*database, "p1", c.response); }), "no error");
    EXPECT_EQ(snapshot("p1"), before);
  }
}

}  // namespace
}  // namespace quorvel::research
