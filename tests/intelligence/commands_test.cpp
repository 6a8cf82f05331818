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

class IntelligenceCommandsTest : public intelligence::testing::IntelligenceTest {
 protected:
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
  json ok(const std::string& name, json args = json::object()) {
    bridge::Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.failureBody().dump();
    return reply.value;
  }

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

  ok("save_card_field",
     {{"paperId", "p1"}, {"fieldKey", "hypotheses"}, {"value", "H1: Trust increases use"}});
  const json matrix =
      ok("load_literature_matrix", {{"projectId", projectId}, {"columns", {"title", "hypotheses"}}});
  EXPECT_EQ(matrix.at("rows").at(0).at("cells").at("hypotheses").at("text"), "H1: Trust increases use");

  const json suggested = ok("suggest_card_entities", {{"paperId", "p1"}});
  ASSERT_FALSE(suggested.at("suggestions").empty());
  const json accepted =
      ok("accept_entity_suggestions", {{"paperId", "p1"}, {"suggestions", suggested.at("suggestions")}});
  EXPECT_EQ(accepted.at("linked").at("relationship"), 1);
  const json relationships = ok("list_relationships", {{"projectId", projectId}});
  ASSERT_EQ(relationships.size(), 1u);
  EXPECT_EQ(relationships[0].at("fromName"), "Trust");
  EXPECT_EQ(relationships[0].at("direction"), "positive");
  EXPECT_EQ(ok("list_variables").size(), 2u);
  EXPECT_EQ(ok("list_matrix_columns").size(), 20u);

  const auto path = folder.path() / "review.csv";
  const json exported =
      ok("export_literature_matrix", {{"projectId", projectId}, {"format", "csv"}, {"path", path.string()}});
  EXPECT_EQ(exported.at("rows"), 1);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(IntelligenceCommandsTest, ArgumentsAndRefusalsReachTheInterfaceInItsWireFormat) {
  const bridge::Reply missing = call("create_project", json::object());
  EXPECT_EQ(missing.failure, bridge::Reply::Failure::BadArguments);
  EXPECT_EQ(missing.failureBody().dump(),
            json({{"error", "command create_project missing required key title"}}).dump());

  const bridge::Reply empty = call("create_project", {{"title", "  "}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.value.at("message"), "A project needs a title.");

  const bridge::Reply typed = call("set_project_papers", {{"projectId", "x"}, {"add", "p1"}});
  EXPECT_EQ(typed.failure, bridge::Reply::Failure::BadArguments);

  const bridge::Reply gone = call("delete_project", {{"projectId", "nothing"}});
  EXPECT_EQ(gone.value.at("message"), "The project no longer exists.");
  const bridge::Reply format = call("export_literature_matrix", {{"format", "pdf"}, {"path", "/tmp/x.pdf"}});
  EXPECT_EQ(format.value.at("message"), "A literature matrix is exported as csv, xlsx or markdown.");
}

}  // namespace
}  // namespace quorvel::commands
