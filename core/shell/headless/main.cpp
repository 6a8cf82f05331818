// quorvel-headless: the same core as the desktop program, served on loopback HTTP for browser tests and
// measurements. Opens and migrates the database first; prints one JSON line with its URL and token when
// ready.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/secret_store.h"
#include "core/bridge/command_table.h"
#include "core/bridge/dispatch.h"
#include "core/bridge/events.h"
#include "core/bridge/worker_pool.h"
#include "core/commands/register_commands.h"
#include "core/shell/headless/http_shell.h"
#include "db/database.h"

namespace {

using namespace quorvel;

struct Options {
  std::optional<std::filesystem::path> configDir;
  int port = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "quorvel-headless: " << problem << "\n"
            << "usage: quorvel-headless [--config-dir DIR] [--port N]\n";
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing the loop's own index: for `--port 8080`, i goes from 1
    // to 2 here and the loop's ++i then moves past the value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--config-dir") {
      options.configDir = std::filesystem::path(value());
    } else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      // strtol leaves `end` at the start when there is no number and at the 'x' in "80x". Numbers
      // too large for a long are clamped to its limits, so the range test refuses them too. 0
      // passes and lets the OS choose the port.
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) usage("invalid port " + text);
      options.port = static_cast<int>(port);
    } else {
      usage("unknown option " + arg);
    }
  }
  return options;
}

// Stands in where no credential store can be reached; refuses rather than keeping secrets in plain text.
class UnavailableSecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string&) override { refuse(); }
  void write(const std::string&, const std::string&) override { refuse(); }
  void remove(const std::string&) override { refuse(); }

 private:
  // Being [[noreturn]] is what lets read() go without a return statement.
  [[noreturn]] static void refuse() { throw AppError("No credential store is available on this system."); }
};

}  // namespace

// Exit status: 2 for bad arguments, 101 when the database cannot be opened, 1 when the port cannot
// be bound, 0 after a stop signal.
int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<db::Database> database;
  try {
    database = db::Database::open(db::databasePath(options.configDir));
  } catch (const std::exception& error) {
    std::cerr << "quorvel-headless: an error occurred while running the application: " << error.what()
              << "\n";
    return 101;
  }

  bridge::EventHub events;
  UnavailableSecretStore secrets;
  commands::AppContext context{*database, events, secrets};
  bridge::CommandTable table;
  commands::registerAllCommands(table, context);

  // hardware_concurrency() may return 0 when the number is unknown; that counts as 2 cores and
  // still gives 8 workers, while 16 cores give 32.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  bridge::WorkerPool pool(std::max(8u, cores * 2));
  bridge::Bridge bridge(table, pool);

  headless::HttpShell shell(bridge, events, headless::makeRandomToken());
  int port = 0;
  try {
    port = shell.bind(options.port);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-headless: " << error.what() << "\n";
    return 1;
  }
  shell.start();

  const nlohmann::json ready{{"url", "http://127.0.0.1:" + std::to_string(port) + "/"},
                             {"token", shell.token()}};
  // std::endl flushes, so a process reading this through a pipe gets the line at once.
  std::cout << ready.dump() << std::endl;

  int received = 0;
  // Since both signals are blocked, one that arrived earlier is still pending and is taken here
  // instead of ending the process.
  sigwait(&stopSignals, &received);

  // The server stops first so that no request brings new work, then the pool, and only then is the
  // database closed that the commands were given.
  shell.stop();
  pool.stop();
  database.reset();
  return 0;
}
