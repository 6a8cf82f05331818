// The intelligence commands as the interface calls them: through the real command table, argument checks,
// worker pool and error wire format, with the card's own field save editing a matrix cell.
#include <gtest/gtest.h>

#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "bridge/worker_pool.h"
#include "commands/register_commands.h"
#include "intelligence_fixture.h"
#include "shell/secrets/memory_secret_store.h"

namespace quorvel::commands {
namespace {

using nlohmann::json;

// Runs the research and intelligence commands end to end against the fixture's database, entering
// by command name and JSON arguments as the interface does. SetUp fills one command table from a
// shared context, and a bridge over that table and a two-thread pool carries each call and waits
// for its reply. The tests then chain commands, feeding ids and suggestions returned by one reply
// into the next call, so the order of calls within a test matters. Refused calls are checked by
// failure kind or by message.
class IntelligenceCommandsTest : public intelligence::testing::IntelligenceTest {
 protected:
  // The order follows the references: the base opens the database, the background work takes it,
  // the context takes both, and the handlers are registered with that context. The bridge comes
  // last, over a filled table.
  void SetUp() override {
    IntelligenceTest::SetUp();
    background = std::make_unique<BackgroundWork>(*database, events, QUORVEL_RECOGNIZER_PROGRAM);
    context = std::make_unique<AppContext>(AppContext{*database, events, secrets, *background});
    registerResearchCommands(table, *context);
    registerIntelligenceCommands(table, *context);
    bridge = std::make_unique<bridge::Bridge>(table, pool);
  }

  bridge::Reply call(const std::string& name, json args = json::object()) {
    return bridge->callAndWait(name, std::move(args));
  }
  // EXPECT_TRUE does not stop the test, so a refused call is reported with its name and body, and
  // the value is still returned to the caller.
  json ok(const std::string& name, json args = json::object()) {
    bridge::Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.failureBody().dump();
    return reply.value;
  }

  // Members are destroyed in reverse order, so the bridge goes first, then the context and
  // background work, and afterwards the pool, table, events and secrets they were built on.
  secrets::MemorySecretStore secrets;
  bridge::EventHub events;
  bridge::CommandTable table;
  bridge::WorkerPool pool{2};
  std::unique_ptr<BackgroundWork> background;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<bridge::Bridge> bridge;
};

TEST_F(IntelligenceCommandsTest, AProjectsMatrixIsEditedThroughTheCardAndBuildsEntities) {
  addPaper("p1", "Trust in AI");
  const json project = ok("create_project", {{"title", "Review"}, {"researchQuestion", "Why trust?"}});
  const std::string projectId = project.at("id");
  EXPECT_EQ(project.at("paperCount"), 0);
  EXPECT_EQ(ok("set_project_papers", {{"projectId", projectId}, {"add", {"p1"}}}),
            (json{{"added", 1}, {"removed", 0}, {"paperCount", 1}}));

  // The value is saved through the card command and read back below as a matrix cell, which shows
  // that both commands work on the same stored field.
  ok("save_card_field",
     {{"paperId", "p1"}, {"fieldKey", "hypotheses"}, {"value", "H1: Trust increases use"}});
  const json matrix =
      ok("load_literature_matrix", {{"projectId", projectId}, {"columns", {"title", "hypotheses"}}});
  EXPECT_EQ(matrix.at("rows").at(0).at("cells").at("hypotheses").at("text"), "H1: Trust increases use");

  const json suggested = ok("suggest_card_entities", {{"paperId", "p1"}});
  ASSERT_FALSE(suggested.at("suggestions").empty());
  // The suggestions go back unedited. The one hypothesis yields one relationship, and its two
  // ends, Trust and use, are the two variables counted below.
  const json accepted =
      ok("accept_entity_suggestions", {{"paperId", "p1"}, {"suggestions", suggested.at("suggestions")}});
  EXPECT_EQ(accepted.at("linked").at("relationship"), 1);
  const json relationships = ok("list_relationships", {{"projectId", projectId}});
  ASSERT_EQ(relationships.size(), 1u);
  EXPECT_EQ(relationships[0].at("fromName"), "Trust");
  EXPECT_EQ(relationships[0].at("direction"), "positive");
  EXPECT_EQ(ok("list_variables").size(), 2u);
  // This count is fixed here, so adding or removing a matrix column means changing it.
  EXPECT_EQ(ok("list_matrix_columns").size(), 20u);

  const auto path = folder.path() / "review.csv";
  const json exported =
      ok("export_literature_matrix", {{"projectId", projectId}, {"format", "csv"}, {"path", path.string()}});
  // The count covers papers, not lines of the file: one paper gives 1 even if a header is written.
  EXPECT_EQ(exported.at("rows"), 1);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(IntelligenceCommandsTest, ArgumentsAndRefusalsReachTheInterfaceInItsWireFormat) {
  const bridge::Reply missing = call("create_project", json::object());
  EXPECT_EQ(missing.failure, bridge::Reply::Failure::BadArguments);
  // Comparing the dumped text pins the exact body sent to the interface, which holds the error key
  // and nothing else.
  EXPECT_EQ(missing.failureBody().dump(),
            json({{"error", "command create_project missing required key title"}}).dump());

  // A blank title is present and is a string, so it passes the argument check. The command itself
  // refuses it, and the message arrives in the reply's value.
  const bridge::Reply empty = call("create_project", {{"title", "  "}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.value.at("message"), "A project needs a title.");

  // A string stands where a list is needed. The failure is BadArguments although project x was
  // never created, so the type check answers before any project lookup.
  const bridge::Reply typed = call("set_project_papers", {{"projectId", "x"}, {"add", "p1"}});
  EXPECT_EQ(typed.failure, bridge::Reply::Failure::BadArguments);

  const bridge::Reply gone = call("delete_project", {{"projectId", "nothing"}});
  EXPECT_EQ(gone.value.at("message"), "The project no longer exists.");
  // The format is what gets refused here, not the absent projectId.
  const bridge::Reply format = call("export_literature_matrix", {{"format", "pdf"}, {"path", "/tmp/x.pdf"}});
  EXPECT_EQ(format.value.at("message"), "A literature matrix is exported as csv, xlsx or markdown.");
}

TEST_F(IntelligenceCommandsTest, GapsAreFoundDecidedWrittenAndExportedThroughTheCommands) {
  addPaper("p1", "Trust in AI", "[]", 2021);
  putCard("p1", json::object());
  putEvidence("lim", "p1", "limitations", "Only one country was studied.", "ai", "unverified", 5,
              "one country");
  const std::string projectId = ok("create_project", {{"title", "Review"}}).at("id");
  ok("set_project_papers", {{"projectId", projectId}, {"add", {"p1"}}});

  const json run = ok("find_project_gaps", {{"projectId", projectId}, {"staleYears", 5}});
  EXPECT_EQ(run.at("proposed"), 1);
  ASSERT_EQ(run.at("gaps").size(), 1U);
  // This refers into run, which lives to the end of the test. It keeps the gap as first found, so
  // its status does not follow the change made below.
  const json& found = run.at("gaps").at(0);
  EXPECT_EQ(found.at("rule"), "statement.limitation");
  EXPECT_EQ(found.at("gapType"), "context");
  EXPECT_EQ(found.at("evidence").at(0).at("pageNumber"), 5);

  EXPECT_EQ(ok("set_gap_status", {{"gapId", found.at("id")}, {"status", "rejected"}}).at("status"),
            "rejected");
  const json own = ok(
      "create_gap",
      {{"projectId", projectId}, {"gapType", "population"}, {"title", "Older users"}, {"confidence", 0.5}});
  // 0.5 has an exact binary form, so plain equality holds after the trip through JSON and the
  // database.
  EXPECT_EQ(own.at("confidence"), 0.5);
  EXPECT_EQ(ok("add_gap_evidence", {{"gapId", own.at("id")}, {"evidenceId", "lim"}}).at("evidence").size(),
            1U);
  // The second run finds the same limitation again, counts it as kept and adds no new gap. The
  // list below therefore holds two: the rejected one and the handmade one.
  EXPECT_EQ(ok("find_project_gaps", {{"projectId", projectId}}).at("kept"), 1)
      << "the rejected one stays out";
  EXPECT_EQ(ok("list_gaps", {{"projectId", projectId}}).size(), 2U);

  const auto path = folder.path() / "gaps.csv";
  // The export counts both gaps, so a rejected gap is still written out.
  EXPECT_EQ(
      ok("export_gaps", {{"projectId", projectId}, {"format", "csv"}, {"path", path.string()}}).at("gaps"),
      2);
  EXPECT_TRUE(std::filesystem::exists(path));

  // The status is a string and passes the argument check, so the refusal comes from the command
  // with a message. The confidence given as text below already fails the check.
  const bridge::Reply status = call("set_gap_status", {{"gapId", own.at("id")}, {"status", "done"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.value.at("message"), "Unknown gap status: done");
  const bridge::Reply typed =
      call("create_gap",
           {{"projectId", projectId}, {"gapType", "theory"}, {"title", "x"}, {"confidence", "high"}});
  EXPECT_EQ(typed.failure, bridge::Reply::Failure::BadArguments);
  ok("delete_gap", {{"gapId", own.at("id")}});
  EXPECT_EQ(call("delete_gap", {{"gapId", own.at("id")}}).value.at("message"), "The gap no longer exists.");
}

}  // namespace
}  // namespace quorvel::commands
