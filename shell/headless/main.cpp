// quorvel-headless: the same core as the desktop program, served on loopback HTTP for browser tests and
// measurements. Opens and migrates the database first; prints one JSON line with its URL and token when
// ready. Its interface page is the printed URL with "#quorvel-token=<token>" appended; without the fragment
// the page runs as a browser preview. One program per configuration folder: a second start on the same folder
// is refused with a message on standard error and status 101, as is any start that cannot open the
// database (what was found is said on the lines after the first). With --restore-backup a database the page
// check finds damaged is moved aside and the best sound backup (the one the desktop's dialog offers) put in
// its place before opening; a database that is not damaged is never replaced, and the start is refused.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/cloud/cloud_config.h"
#include "app/library/library_queries.h"
#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "bridge/work_queues.h"
#include "commands/register_commands.h"
#include "common/errors.h"
#include "common/freed_memory.h"
#include "common/secret_store.h"
#include "db/backup.h"
#include "db/database.h"
#include "db/folder_lock.h"
#include "db/integrity.h"
#include "db/migrator.h"
#include "db/startup_report.h"
#include "pdf/sha256.h"
#include "shell/assets/database_upkeep.h"
#include "shell/assets/opened_files.h"
#include "shell/assets/shell_config.h"
#include "shell/headless/http_shell.h"
#include "shell/headless/test_services.h"
#include "shell/secrets/libsecret_store.h"
#include "shell/secrets/memory_secret_store.h"

namespace {

using namespace quorvel;

struct Options {
  std::optional<std::filesystem::path> configDir;
  int port = 0;
  bool memorySecrets = false;
  bool restoreBackup = false;
  std::optional<std::string> cloudApiUrl;  // a local fake service for browser tests
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr
      << "quorvel-headless: " << problem << "\n"
      << "usage: quorvel-headless [--config-dir DIR] [--port N] [--memory-secrets] [--cloud-api-url URL] "
         "[--restore-backup]\n";
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) usage("invalid port " + text);
      options.port = static_cast<int>(port);
    } else if (arg == "--memory-secrets") {
      options.memorySecrets = true;
    } else if (arg == "--restore-backup") {
      options.restoreBackup = true;
    } else if (arg == "--cloud-api-url") {
      options.cloudApiUrl = value();
    } else {
      usage("unknown option " + arg);
    }
  }
  return options;
}

// --restore-backup: only a damaged file is replaced, by the backup the desktop would offer.
void restoreBeforeOpening(const std::filesystem::path& file) {
  const db::IntegrityReport live = db::checkIntegrity(file);
  if (live.verdict != db::Verdict::Damaged) {
    throw BareError("--restore-backup: the database " + file.string() +
                    (live.verdict == db::Verdict::Sound    ? " is sound"
                     : live.verdict == db::Verdict::Locked ? " is in use by another program"
                                                           : " could not be checked: " + live.findings) +
                    "; no backup was restored");
  }
  const std::optional<db::BackupInfo> backup = db::backupToRestore(file, db::countPapers(file));
  if (!backup) {
    throw BareError("--restore-backup: no sound backup in " + db::backupFolder(file).string());
  }
  const auto movedAside = db::restoreBackupBeforeOpen(file, backup->file);
  std::cerr << "quorvel-headless: restored " << backup->file.string() << ", taken "
            << db::localTimeText(backup->takenAt) << ", with " << backup->papers.value_or(0) << " papers"
            << (movedAside ? "; the damaged file is kept as " + movedAside->string() : std::string()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  limitHeapArenas(kProgramHeapArenas);
  const Options options = parseOptions(argc, argv);

  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader that went away (a closed standard error) must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  db::WriteGuard guard;  // outlives the database, whose connections call it
  std::unique_ptr<db::FolderLock> lock;
  std::unique_ptr<db::Database> database;
  cloud::CloudConfig cloudConfig;
  try {
    cloudConfig = cloud::initCloudConfig();
    if (options.cloudApiUrl) {
      // Checked by the same rules as the built-in setting; the web application keeps its built-in origin.
      cloudConfig = cloud::resolveCloudConfig(cloudConfig.webAppUrl, *options.cloudApiUrl, "");
      cloud::overrideCloudConfig(cloudConfig);
    }
    const std::filesystem::path file = db::databasePath(options.configDir);
    try {
      lock = db::FolderLock::acquire(file.parent_path());
      if (options.restoreBackup) restoreBeforeOpening(file);
      std::vector<db::ConnectionSetup> setup = db::defaultConnectionSetup();
      setup.push_back(guard.setupStep());
      database = db::Database::open(file, db::builtInMigrations(), setup);
    } catch (const db::StartupError& error) {
      std::cerr << "quorvel-headless: an error occurred while running the application: " << error.what()
                << "\n";
      const db::StartupReport report = db::diagnoseStartup(error, file);
      if (const std::string facts = db::describeReport(report); !facts.empty()) {
        std::cerr << "quorvel-headless: " << facts << "\n";
      }
      if (report.backup) std::cerr << "quorvel-headless: start with --restore-backup to restore it\n";
      return 101;
    }
  } catch (const std::exception& error) {
    std::cerr << "quorvel-headless: an error occurred while running the application: " << error.what()
              << "\n";
    return 101;
  }

  bridge::EventHub events;
  // libsecret when a secret service answers (it says so per call when none does); memory only on request.
  std::unique_ptr<SecretStore> secrets;
  if (options.memorySecrets) {
    secrets = std::make_unique<secrets::MemorySecretStore>();
  } else {
    secrets = std::make_unique<secrets::LibsecretStore>();
  }
  commands::BackgroundWork background(*database, events, shell::recognizerProgram());
  commands::AppContext context{*database, events, *secrets, background};
  bridge::CommandTable table;
  commands::registerAllCommands(table, context);

  // Only problems reach standard error; a test harness may have closed it.
  shell::DatabaseUpkeep upkeep(*database, guard, events, [](bool problem, const std::string& message) {
    if (problem) std::cerr << "quorvel-headless: " << message << std::endl;
  });
  upkeep.registerCommands(table);
  // The interface asks both shells for files handed to the program; this one is never handed any.
  shell::OpenedFiles opened;
  opened.registerCommands(table);

  bridge::WorkQueues queues;
  background.attachFilesQueue(queues, bridge::LaneSizes::forThisMachine().files);
  bridge::Bridge bridge(table, queues);

  headless::TestServices services;
  services.setPageTextPlanter(
      [&database](const std::string& paperId, std::int64_t pageNumber, const std::string& text) {
        database->runInTransaction([&](db::Executor& tx) {
          library::replacePageText(tx, paperId, pageNumber, text, pdf::sha256Hex(text));
        });
      });
  headless::HttpShell shell(bridge, events, services, headless::makeRandomToken(), cloudConfig.cloudApiUrl);
  int port = 0;
  try {
    port = shell.bind(options.port);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-headless: " << error.what() << "\n";
    return 1;
  }
  // Papers an earlier run left unextracted are queued before any import can start.
  try {
    background.resumeInterruptedExtractions();
  } catch (const std::exception& error) {
    std::cerr << "quorvel-headless: unable to resume unfinished extractions: " << error.what() << "\n";
  }
  // Scanned papers waiting for text recognition, and any whose recognition a crash interrupted.
  background.queueAwaitingOcr();
  shell.start();
  upkeep.start();
  // The watched folders are walked in the background once calls are served.
  background.startWatching();

  const nlohmann::ordered_json ready{{"url", "http://127.0.0.1:" + std::to_string(port) + "/"},
                                     {"token", shell.token()}};
  std::cout << ready.dump() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);

  // Running imports and extractions stop first, so the calls waiting on them answer and the server can stop.
  upkeep.stop();
  background.shutDown();
  shell.stop();
  queues.stop();
  database.reset();
  return 0;
}
