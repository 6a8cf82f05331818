// The headless shell as tests and measurements use it: one ready line, calls guarded by the per-run token and
// the Host header, failures in the bridge's wire format, clean exit on SIGTERM, and refusals at start-up that
// never touch the researcher's files.
#include "tests/support/headless_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace quorvel::testing {
namespace {

using nlohmann::json;

TEST(HeadlessShell, CreatesTheDatabaseAndAnswersTheFirstCommand) {
  TempDir config;
  HeadlessShell shell(config.path());
  EXPECT_EQ(shell.url().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(shell.token().size(), 64u);
  EXPECT_TRUE(std::filesystem::exists(config / "com.quorvel.desktop" / "quorvel.db"));

  const HttpAnswer answer = shell.call("read_language_settings");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(),
            json::parse(R"({"uiLanguage":"en","aiInputLanguage":"auto","aiOutputLanguage":"en"})"));

  EXPECT_EQ(shell.call("write_setting", {{"key", "ui_language"}, {"value", "zh-Hant"}}).status, 200);
  EXPECT_EQ(shell.call("read_language_settings").json()["uiLanguage"], "zh-Hant");
  EXPECT_EQ(shell.terminate(), 0);
}

TEST(HeadlessShell, RefusesCallsWithoutTheTokenOrFromAnotherHost) {
  TempDir config;
  HeadlessShell shell(config.path());
  const std::string loopbackHost = "127.0.0.1:" + std::to_string(shell.port());
  struct Case {
    const char* name;
    std::multimap<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 403},
      {"wrong token", {{"X-Quorvel-Token", std::string(64, '0')}}, 403},
      {"token of another length", {{"X-Quorvel-Token", shell.token().substr(1)}}, 403},
      {"rebound host name",
       {{"X-Quorvel-Token", shell.token()}, {"Host", "evil.example:" + std::to_string(shell.port())}},
       403},
      {"right token and host", {{"X-Quorvel-Token", shell.token()}, {"Host", loopbackHost}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        shell.request("POST", "/ipc/write_setting", R"({"key":"ui_language","value":"zh-Hans"})", c.headers)
            .status,
        c.status);
  }
  // Only the accepted call wrote anything.
  EXPECT_EQ(shell.call("read_language_settings").json()["uiLanguage"], "zh-Hans");
}

TEST(HeadlessShell, AnswersFailuresWithTheWireFormat) {
  TempDir config;
  HeadlessShell shell(config.path());
  struct Case {
    const char* name;
    const char* command;
    json args;
    int status;
    json error;
  };
  const Case cases[] = {
      {"unknown", "no_such_command", json::object(), 404, "Command no_such_command not found"},
      {"wrong case", "Read_Language_Settings", json::object(), 404,
       "Command Read_Language_Settings not found"},
      {"missing key", "write_setting", json{{"value", 1}}, 400,
       "command write_setting missing required key key"},
      {"wrong type", "write_setting", json{{"key", 7}, {"value", 1}}, 400,
       "invalid args `key` for command `write_setting`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = shell.call(c.command, c.args);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
}

TEST(HeadlessShellStart, StopsWithAMessageAndKeepsFilesWhenTheDatabaseCannotBeOpened) {
  TempDir config;
  const auto folder = config / "com.quorvel.desktop";
  std::filesystem::create_directories(folder);
  const std::string notSqlite = "These are the researcher's notes, not a database.\n";
  std::ofstream(folder / "quorvel.db") << notSqlite;

  auto [status, errors] = HeadlessShell::runToExit({"--config-dir", config.path().string()});
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find("an error occurred while running the application"), std::string::npos) << errors;
  std::ifstream kept(folder / "quorvel.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), notSqlite);
}

TEST(HeadlessShellStart, StopsWithAMessageWhenTheFolderCannotBeCreated) {
  TempDir config;
  // A plain file where the configuration folder should be cannot be made into a folder, even by root.
  std::ofstream(config / "blocked") << "file";
  auto [status, errors] = HeadlessShell::runToExit({"--config-dir", (config / "blocked").string()});
  EXPECT_NE(status, 0);
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace quorvel::testing
