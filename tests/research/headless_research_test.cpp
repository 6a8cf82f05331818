// Research Cards through the real quorvel-headless process, as the interface reaches them over loopback
// HTTP: the commands are registered, answer JSON, and fail in the wire format with their own sentences.
#include <gtest/gtest.h>

#include "research_fixture.h"
#include "tests/fakecloud/fake_cloud.h"
#include "tests/support/headless_shell.h"

namespace quorvel::research {
namespace {

using nlohmann::json;
using quorvel::testing::HeadlessShell;
using quorvel::testing::TempDir;

// Seeds a database on disk, closes it, then starts the shell on the same folder and works only
// through its HTTP calls. The order matters: the card is read empty before the first save, and the
// evidence list is read after the save whose id it must show.
TEST(HeadlessResearchTest, CardsAndEvidenceWorkEndToEnd) {
  TempDir config;
  {
    // The shell creates and migrates the database; the paper and its page text are put in first.
    auto database = db::Database::open(config.path() / "com.quorvel.desktop" / "quorvel.db");
    database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Trust in AI')");
    database->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash) "
        "VALUES ('pg1', 'p1', 1, 'We examine how trust shapes adoption.', 'h')");
  }
  HeadlessShell shell(config.path(), {"--memory-secrets"});

  // No card exists yet, and the answer is still an object, with a null id.
  EXPECT_EQ(shell.call("load_current_card", {{"paperId", "p1"}}).json().at("id"), json());
  EXPECT_EQ(shell
                .call("save_card_field",
                      {{"paperId", "p1"}, {"fieldKey", "keyFindings"}, {"value", "Trust helps."}})
                .status,
            200);
  EXPECT_EQ(shell.call("load_current_card", {{"paperId", "p1"}}).json().at("content"),
            (json{{"keyFindings", "Trust helps."}}));

  const auto saved = shell.call(
      "save_manual_evidence",
      {{"paperId", "p1"}, {"pageNumber", 1}, {"snippet", "trust"}, {"startOffset", 15}, {"endOffset", 20}});
  // Stops here on failure, since the body is next read as the new evidence id, which is the whole
  // answer and not a field in an object.
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(shell.call("list_page_evidence", {{"paperId", "p1"}, {"pageNumber", 1}}).json().at(0).at("id"),
            saved.json());

  const auto refused = shell.call("save_card_field", {{"paperId", "p1"}, {"fieldKey", "X"}, {"value", ""}});
  // Leaves the exact error status open; the body below is what is fixed.
  EXPECT_NE(refused.status, 200);
  EXPECT_EQ(refused.json(),
            (json{{"error", {{"name", "Error"}, {"message", "Invalid Research Card field."}}}}));

  EXPECT_EQ(shell.call("has_access_token").json(), false);
  // Page 1 exists and the arguments are complete, so only the missing token stands in the way.
  const auto analysis = shell.call("analyze_page_range", {{"sessionId", "s"},
                                                          {"runId", "r"},
                                                          {"paperId", "p1"},
                                                          {"title", "Trust in AI"},
                                                          {"firstPage", 1},
                                                          {"lastPage", 1},
                                                          {"outputLanguage", "en"}});
  EXPECT_EQ(analysis.json().at("error").at("message"),
            "Connect your Quorvel account before requesting AI analysis.");
}

// A shell pointed at a local cloud signs in through it; the token stays in the core.
TEST(HeadlessResearchTest, SignsInThroughTheCloudNamedAtStart) {
  // Declared before the shell and so destroyed after it, which keeps the cloud reachable for as
  // long as the process runs.
  fakecloud::FakeCloud cloud;
  TempDir config;
  // The shell is a separate process, so an override made inside the test would not reach it; the
  // address has to go in on the command line.
  HeadlessShell shell(config.path(), {"--memory-secrets", "--cloud-api-url", cloud.apiUrl()});
  EXPECT_EQ(shell.call("check_cloud_health").json(), true);

  const json device =
      shell.call("describe_device", {{"userAgent", "Mozilla/5.0 (X11; Linux x86_64)"}, {"platform", "Linux"}})
          .json();
  const auto start = shell.call("start_device_authorization", device);
  ASSERT_EQ(start.status, 200) << start.body;
  const auto approved =
      shell.call("get_device_authorization_status", {{"deviceCode", start.json().at("deviceCode")}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json().at("status"), "approved");
  // Searches the raw body, so the token would be found under any key.
  EXPECT_EQ(approved.body.find(fakecloud::AuthScript().accessToken), std::string::npos);
  EXPECT_EQ(shell.call("has_access_token").json(), true);
  // One status command makes exactly one request: the shell does not poll by itself, and repeating
  // is left to the caller.
  EXPECT_EQ(cloud.requests("/desktop/auth/status").size(), 1u);
}

// A bad address must end the process at start, so the test waits for its exit and makes no calls.
// The error names the setting QUORVEL_CLOUD_API_URL even though the value came in through the
// flag.
TEST(HeadlessResearchTest, RefusesAnInvalidCloudAddressAtStart) {
  TempDir config;
  auto [status, errors] = HeadlessShell::runToExit(
      {"--config-dir", config.path().string(), "--memory-secrets", "--cloud-api-url", "ftp://example.org"});
  EXPECT_EQ(status, 101);
  EXPECT_NE(errors.find("Invalid QUORVEL_CLOUD_API_URL"), std::string::npos) << errors;
}

}  // namespace
}  // namespace quorvel::research
