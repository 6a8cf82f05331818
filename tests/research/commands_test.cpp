// The research and cloud commands as the interface calls them, through the real command table, argument
// checks, worker pool and error wire format, against a real database and the fake cloud. Proves that the
// access token never reaches the interface: no answer, error or database file carries it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "app/cloud/cloud_config.h"
#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "bridge/worker_pool.h"
#include "commands/register_commands.h"
#include "research_fixture.h"
#include "shell/secrets/memory_secret_store.h"
#include "tests/fakecloud/fake_cloud.h"

namespace quorvel::commands {
namespace {

using fakecloud::CannedResponse;
using nlohmann::json;

// Sends commands through a bridge to a temporary database and a fake cloud and checks the JSON
// that comes back. The fixture points the cloud configuration at the fake, fills the command table
// and stores paper p1 with two pages. Tests mostly use call(), which waits for the reply and
// appends it to seen, or ok(), which also expects success. The cancel test starts its analysis
// with bridge->call instead, so that another command can be sent while the first is unanswered.
// Members are destroyed in reverse order: the bridge goes first, then the context, then the
// background work.
class CommandsTest : public research::testing::ResearchDatabaseTest {
 protected:
  void SetUp() override {
    ResearchDatabaseTest::SetUp();
    // The member cloud does not hide the namespace here, because a name before :: is looked up
    // only among namespaces, types and templates. The same holds for bridge further down.
    cloud::overrideCloudConfig({cloud.origin(), cloud.apiUrl()});
    background = std::make_unique<BackgroundWork>(*database, events, QUORVEL_RECOGNIZER_PROGRAM);
    // The commands work on the fixture's own secrets object: a token a test writes there after
    // SetUp is the one an analysis then uses.
    context = std::make_unique<AppContext>(AppContext{*database, events, secrets, *background});
    registerResearchCommands(table, *context);
    registerCloudCommands(table, *context);
    bridge = std::make_unique<bridge::Bridge>(table, pool);
    addPaper("p1", "Trust in AI");
    // The evidence offsets in these tests count from this text: "trust" starts at 15 and ends at
    // 20, the end not included.
    putPage("p1", 1, "We examine how trust shapes adoption.");
    putPage("p1", 2, "A survey of 412 employees.");
  }
  // The override outlives the fixture object, so without this step a later test in the same
  // process would still be pointed at this test's fake.
  void TearDown() override { cloud::overrideCloudConfig(cloud::resolveBuildCloudConfig()); }

  // Every answer and error the interface receives is kept, to search them for the token at the end.
  bridge::Reply call(const std::string& name, json args = json::object()) {
    bridge::Reply reply = bridge->callAndWait(name, std::move(args));
    // Failures are recorded as well as answers, since an error message could carry the token just
    // as an answer could.
    seen += (reply.ok() ? reply.value.dump() : reply.failureBody().dump()) + "\n";
    return reply;
  }
  json ok(const std::string& name, json args = json::object()) {
    bridge::Reply reply = call(name, std::move(args));
    // The streamed failure body is evaluated only when the expectation fails, so a successful
    // reply is never asked for one.
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.failureBody().dump();
    return reply.value;
  }
  static std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string; binary mode keeps the bytes as they
    // stand on disk.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fakecloud::FakeCloud cloud;
  secrets::MemorySecretStore secrets;
  bridge::EventHub events;
  bridge::CommandTable table;
  bridge::WorkerPool pool{4};
  std::unique_ptr<BackgroundWork> background;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<bridge::Bridge> bridge;
  std::string seen;
};

TEST_F(CommandsTest, SignInAnalysisAndSignOutWithoutTheTokenEverReachingTheInterface) {
  const std::string token = fakecloud::AuthScript().accessToken;
  EXPECT_EQ(ok("has_access_token"), false);
  EXPECT_EQ(ok("read_cloud_config"), (json{{"webAppUrl", cloud.origin()}, {"configured", true}}));
  EXPECT_EQ(ok("check_cloud_health"), true);

  // Analysis before sign-in fails before any network access.
  const json run{{"sessionId", "view-1"},  {"runId", "run-1"}, {"paperId", "p1"},
                 {"title", "Trust in AI"}, {"firstPage", 1},   {"lastPage", 2},
                 {"outputLanguage", "en"}};
  EXPECT_EQ(json(call("analyze_page_range", run).failureBody()),
            (json{{"error",
                   {{"name", "Error"},
                    {"message", "Connect your Quorvel account before requesting AI analysis."}}}}));

  // The answer is passed on whole as the arguments of the next command, so its keys have to be the
  // ones start_device_authorization expects.
  const json device =
      ok("describe_device", {{"userAgent", "Mozilla/5.0 (X11; Linux x86_64)"}, {"platform", "Linux"}});
  const json start = ok("start_device_authorization", device);
  // This one status query both reports the approval and leaves the token in the store:
  // has_access_token was false at the start and is true right after it.
  const json approved = ok("get_device_authorization_status", {{"deviceCode", start.at("deviceCode")}});
  EXPECT_EQ(approved.at("status"), "approved");
  EXPECT_EQ(ok("has_access_token"), true);
  EXPECT_EQ(ok("get_desktop_account").at("user").at("email"), "researcher@example.org");
  // Shows that the token searched for at the end is the one really sent to the cloud; otherwise
  // its absence from the answers would prove nothing.
  EXPECT_EQ(cloud.requests("/desktop/me").back().header("authorization"), "Bearer " + token);

  cloud.setAnalysisAnswer(fakecloud::loadFixture("analysis_mixed.json"));
  EXPECT_EQ(ok("analyze_page_range", run), (json{{"items", 4}, {"discardedExplicitItems", 3}}));
  const json card = ok("load_current_card", {{"paperId", "p1"}});
  EXPECT_EQ(card.at("sourceScope"), "selected_pages");
  EXPECT_EQ(card.at("canUndoAnalysis"), true);
  const json evidence = ok("list_paper_evidence", {{"paperId", "p1"}});
  EXPECT_EQ(evidence.size(), 5u);
  std::map<std::string, int> quotes;
  for (const json& item : evidence) ++quotes[item.at("quoteStatus").get<std::string>()];
  // Page 1 holds the first quote; "trust" is on page 1 too (not at 4 on page 2); "412 employees" on page 2.
  EXPECT_EQ(quotes, (std::map<std::string, int>{{"on_page", 3}, {"none", 2}}));
  // The merge created the card, so undoing it leaves the paper without one.
  EXPECT_EQ(ok("undo_card_analysis", {{"paperId", "p1"}}), json());
  // A paper without a card still gets an object, with a null id, not an error.
  EXPECT_EQ(ok("load_current_card", {{"paperId", "p1"}}).at("id"), json());
  EXPECT_EQ(ok("load_current_card", {{"paperId", "p1"}}).at("canUndoAnalysis"), false);
  EXPECT_EQ(ok("list_paper_evidence", {{"paperId", "p1"}}), json::array());
  // The first undo used up what there was to undo, so a second one is refused rather than reaching
  // further back.
  EXPECT_EQ(call("undo_card_analysis", {{"paperId", "p1"}}).failureBody().at("error").at("message"),
            "There is no AI analysis to undo.");

  // Revoking runs while the token is still stored, and clearing follows. The single revoke request
  // counted below shows that clearing sends no second one.
  ok("revoke_desktop_token");
  ok("clear_access_token");
  EXPECT_EQ(ok("has_access_token"), false);
  EXPECT_EQ(cloud.requests("/desktop/auth/revoke").size(), 1u);

  // Every command of this test went through call(), directly or by ok(), so seen holds all the
  // replies up to here.
  EXPECT_EQ(seen.find(token), std::string::npos) << seen;
  // With write-ahead logging, recent writes can stand in the -wal file before they reach the main
  // one, so both are searched while the database is still open.
  for (const char* suffix : {"", "-wal"}) {
    EXPECT_EQ(fileText(folder.path() / (std::string("quorvel.db") + suffix)).find(token), std::string::npos);
  }
}

TEST_F(CommandsTest, CancelCommandEndsARunningAnalysisAndNothingIsMerged) {
  // Puts the token straight into the store in place of the device sign-in. The key has to be the
  // one the commands read, or the analysis would be refused as not connected.
  secrets.write("quorvel.desktop.accessToken", fakecloud::AuthScript().accessToken);
  CannedResponse slow = CannedResponse::json(200, fakecloud::loadFixture("analysis_mixed.json"));
  // The delay of 60 seconds is well beyond the 20 seconds the test waits for the reply, so a reply
  // in time cannot be the cloud's normal answer.
  slow.delayMs = 60'000;
  cloud.respond("POST", "/desktop/research-card/analyze", slow);

  std::promise<bridge::Reply> answered;
  bridge->call("analyze_page_range",
               {{"sessionId", "view-1"},
                {"runId", "run-7"},
                {"paperId", "p1"},
                {"title", "Trust in AI"},
                {"firstPage", 1},
                {"lastPage", 2},
                {"outputLanguage", "en"}},
               [&](bridge::Reply reply) { answered.set_value(std::move(reply)); });
  // Cancelling only after the request has arrived makes sure the run is under way; an earlier
  // cancel might find no run-7 and answer false.
  ASSERT_TRUE(cloud.waitForRequests("/desktop/research-card/analyze", 1));
  EXPECT_EQ(ok("cancel_card_analysis", {{"runId", "run-7"}}), true);

  auto reply = answered.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The name sets a cancelled run apart from a failed one, whose error is named "Error".
  EXPECT_EQ(reply.get().failureBody().at("error").at("name"), "AbortError");
  EXPECT_EQ(ok("load_current_card", {{"paperId", "p1"}}).at("id"), json());
  // Cancelling a run that has already ended is no error; it just answers false.
  EXPECT_EQ(ok("cancel_card_analysis", {{"runId", "run-7"}}), false);
}

TEST_F(CommandsTest, CardCommandsAnswerInTheWireFormat) {
  // The blanks around the value are there to be trimmed: the card read back holds "412 employees".
  ok("save_card_field", {{"paperId", "p1"}, {"fieldKey", "sample"}, {"value", " 412 employees "}});
  EXPECT_EQ(ok("load_current_card", {{"paperId", "p1"}}).at("content"), (json{{"sample", "412 employees"}}));
  const json id = ok(
      "save_manual_evidence",
      {{"paperId", "p1"}, {"pageNumber", 1}, {"snippet", "trust"}, {"startOffset", 15}, {"endOffset", 20}});
  ok("link_evidence_to_field", {{"paperId", "p1"}, {"evidenceId", id}, {"fieldKey", "theories"}});
  EXPECT_EQ(ok("list_page_evidence", {{"paperId", "p1"}, {"pageNumber", 1}}).at(0).at("fieldKey"),
            "theories");
  EXPECT_EQ(json(call("set_evidence_status", {{"paperId", "p1"}, {"evidenceId", id}, {"status", "maybe"}})
                     .failureBody()),
            (json{{"error", {{"name", "Error"}, {"message", "Invalid Evidence verification status."}}}}));
  // 15.5 is a number but not a whole one, and it gets the same sentence as offsets of a wrong
  // type.
  EXPECT_EQ(call("save_manual_evidence", {{"paperId", "p1"},
                                          {"pageNumber", 1},
                                          {"snippet", "trust"},
                                          {"startOffset", 15.5},
                                          {"endOffset", 20}})
                .failureBody()
                .at("error")
                .at("message"),
            "The Evidence character offsets are invalid.");
  // The range asks for pages 2 and 3 but only page 2 is stored; the absent page is left out and
  // the call still succeeds.
  EXPECT_EQ(ok("read_analysis_pages", {{"paperId", "p1"}, {"firstPage", 2}, {"lastPage", 3}}).size(), 1u);
}

// Offsets and page bounds of the wrong type reach the operation, which answers with its own sentence rather
// than the bridge's type message; an absent key is still the bridge's.
TEST_F(CommandsTest, MistypedOffsetsAndPageBoundsGetTheirOwnMessages) {
  const std::string offsets = "The Evidence character offsets are invalid.";
  const std::string range = "Choose a valid page range for AI analysis.";
  // Both offsets are left out on purpose: each case adds its own, and the last check sends this
  // object as it is.
  const json evidence{{"paperId", "p1"}, {"pageNumber", 1}, {"snippet", "trust"}};
  const json pages{{"paperId", "p1"}};
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string message;
  };
  const Case cases[] = {
      {"start offset as text", "save_manual_evidence", {{"startOffset", "0"}, {"endOffset", 5}}, offsets},
      {"end offset null", "save_manual_evidence", {{"startOffset", 0}, {"endOffset", nullptr}}, offsets},
      {"offset as a list",
       "save_manual_evidence",
       {{"startOffset", json::array()}, {"endOffset", 5}},
       offsets},
      {"first page as text", "read_analysis_pages", {{"firstPage", "1"}, {"lastPage", 2}}, range},
      {"last page null", "read_analysis_pages", {{"firstPage", 1}, {"lastPage", nullptr}}, range},
      {"first page null in a run",
       "analyze_page_range",
       {{"sessionId", "s"},
        {"runId", "r"},
        {"title", "T"},
        {"outputLanguage", "en"},
        {"firstPage", nullptr},
        {"lastPage", 2}},
       range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json args = std::string(c.command) == "save_manual_evidence" ? evidence : pages;
    // Merges the case's keys over the shared ones, so that only the offset or bound under test is
    // wrong.
    args.update(c.args);
    const bridge::Reply reply = call(c.command, args);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.failureBody().at("error").at("message"), c.message) << reply.failureBody().dump();
  }
  // With both offsets absent the message names startOffset alone, and error is a plain string
  // here, not an object with name and message.
  EXPECT_EQ(json(call("save_manual_evidence", evidence).failureBody()),
            json({{"error", "command save_manual_evidence missing required key startOffset"}}));
}

}  // namespace
}  // namespace quorvel::commands
