// quorvel: the desktop program, one instance per configuration folder. The first launch builds the shell
// configuration on its own thread, locks the folder, opens and migrates the database before any window
// exists, then shows the one window `main`. A later launch hands the files it was given to the first one,
// which raises its window, and exits. When the database cannot be opened, migrated or written, a native
// error dialog says why and offers the ways out; quitting it exits with status 101. Closing the window,
// SIGTERM or SIGINT end the program: imports are cancelled, the database is closed, the exit status is 0.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "app/cloud/cloud_config.h"
#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "bridge/work_queues.h"
#include "commands/register_commands.h"
#include "common/freed_memory.h"
#include "db/backup.h"
#include "db/database.h"
#include "db/folder_lock.h"
#include "db/integrity.h"
#include "db/migrator.h"
#include "db/startup_report.h"
#include "shell/assets/database_upkeep.h"
#include "shell/assets/opened_files.h"
#include "shell/assets/shell_config.h"
#include "shell/gtk/command_line.h"
#include "shell/gtk/desktop_window.h"
#include "shell/gtk/scheme_handlers.h"
#include "shell/gtk/startup_config.h"
#include "shell/gtk/startup_dialog.h"
#include "shell/gtk/startup_texts.h"
#include "shell/secrets/libsecret_store.h"

namespace {

using namespace quorvel;
using gtk::GCharPtr;

constexpr char kFatalPrefix[] = "quorvel: an error occurred while running the application: ";

[[noreturn]] void fatal(const std::string& detail) {
  std::cerr << kFatalPrefix << detail << std::endl;
  std::exit(101);
}

// The application id: the product identifier for the default configuration folder, and a variant of it for
// any other folder, so a program started on another folder (a test's) never hands its files to this one.
std::string applicationId(const std::filesystem::path& databaseFile) {
  const std::filesystem::path standard =
      db::databasePath(std::filesystem::path(g_get_home_dir()) / ".config");
  std::string id(shell::kIdentifier);
  if (databaseFile == standard) return id;
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, databaseFile.c_str(), -1));
  return id + ".f" + std::string(digest.get()).substr(0, 16);
}

// The interface language stored in the database, if it can be read at all.
std::optional<std::string> storedUiLanguage(const std::filesystem::path& file) {
  const std::optional<std::string> text = db::peekSetting(file, "ui_language");
  if (!text) return std::nullopt;
  const db::Json value = db::parseJsonOr(*text, nullptr);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Everything the first instance runs, built in "startup" and torn down after the main loop.
class Desktop {
 public:
  explicit Desktop(const shell::ShellConfig& config) : config_(config) {}

  void start(GtkApplication* app) {
    app_ = app;
    openDatabase();
    background_ = std::make_unique<commands::BackgroundWork>(*database_, events_, shell::recognizerProgram());
    context_ = std::make_unique<commands::AppContext>(
        commands::AppContext{*database_, events_, secrets_, *background_});
    commands::registerAllCommands(table_, *context_);
    upkeep_ = std::make_unique<shell::DatabaseUpkeep>(*database_, guard_, events_,
                                                      [](bool problem, const std::string& message) {
                                                        if (problem) {
                                                          g_warning("%s", message.c_str());
                                                        } else {
                                                          g_info("%s", message.c_str());
                                                        }
                                                      });
    upkeep_->registerCommands(table_);
    opened_.registerCommands(table_);
    background_->attachFilesQueue(queues_, bridge::LaneSizes::forThisMachine().files);
    bridge_ = std::make_unique<bridge::Bridge>(table_, queues_);

    schemes_ = std::make_unique<gtk::SchemeContext>(
        gtk::SchemeContext{*bridge_, nullptr, config_.contentSecurityPolicy, nullptr});
    try {
      window_ = std::make_unique<gtk::DesktopWindow>(config_, *schemes_, events_);
    } catch (const std::exception& error) {
      fatal(error.what());
    }
    // The application runs as long as its window; closing the window ends it.
    gtk_window_set_application(window_->window(), app_);

    try {
      background_->resumeInterruptedExtractions();
    } catch (const std::exception& error) {
      g_warning("unable to resume unfinished extractions: %s", error.what());
    }
    // Scanned papers waiting for text recognition, and any whose recognition a crash interrupted.
    background_->queueAwaitingOcr();
    window_->show();
    g_info("window shown: %s", config_.window.label.c_str());
    // The page check reads the whole file: it starts once the window is up and never delays it.
    upkeep_->start();
    // So is the walk of the watched folders, which catches up with what changed while the program was closed.
    background_->startWatching();
  }

  // A launch without files, this one or a later one: bring the window to the front.
  void activate() {
    if (window_ && window_->window() != nullptr) gtk_window_present(window_->window());
  }

  // Files given to this launch or handed over by a later one: imported by the interface.
  void open(GFile** files, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      GCharPtr path(g_file_get_path(files[i]));
      if (path) {
        paths.emplace_back(path.get());
      } else {
        GCharPtr uri(g_file_get_uri(files[i]));
        g_warning("not a local file, not imported: %s", uri.get());
      }
    }
    g_info("files handed over: %zu", paths.size());
    opened_.add(std::move(paths), events_);
    activate();
  }

  // After the main loop: imports and extractions are cancelled first and end within moments; a call still
  // running finishes its job, and its answer has no page to go to and is dropped.
  void shutDown() {
    if (!database_) return;
    if (upkeep_) upkeep_->stop();
    if (background_) background_->shutDown();
    window_.reset();
    queues_.stop();
    database_.reset();
    g_info("database closed");
  }

 private:
  // Locks the folder and opens the database; on failure shows the dialog until it opens or the person quits.
  void openDatabase() {
    const std::filesystem::path file = db::databasePath();
    std::string notice;
    std::vector<db::ConnectionSetup> setup = db::defaultConnectionSetup();
    setup.push_back(guard_.setupStep());
    for (;;) {
      try {
        if (!lock_) lock_ = db::FolderLock::acquire(file.parent_path());
        database_ = db::Database::open(file, db::builtInMigrations(), setup);
        g_info("database ready: %s", database_->file().c_str());
        return;
      } catch (const db::StartupError& error) {
        std::cerr << kFatalPrefix << error.what() << std::endl;
        const db::StartupReport report = db::diagnoseStartup(error, file);
        if (const std::string facts = db::describeReport(report); !facts.empty()) {
          std::cerr << "quorvel: " << facts << std::endl;
        }
        const std::string language = gtk::chooseStartupLanguage(storedUiLanguage(file));
        const gtk::StartupChoice choice = gtk::runStartupDialog(report, language, notice);
        notice.clear();
        if (choice == gtk::StartupChoice::Quit) std::exit(101);
        if (choice == gtk::StartupChoice::RestoreBackup && report.backup) {
          try {
            const auto movedAside = db::restoreBackupBeforeOpen(file, report.backup->file);
            g_info("restored %s (%s papers); the damaged file is kept as %s", report.backup->file.c_str(),
                   std::to_string(report.backup->papers.value_or(0)).c_str(),
                   movedAside ? movedAside->c_str() : "(none)");
          } catch (const std::exception& restoreError) {
            std::cerr << "quorvel: unable to restore the backup: " << restoreError.what() << std::endl;
            notice = std::string(gtk::startupText(gtk::StartupText::RestoreFailed, language)) + " " +
                     restoreError.what();
          }
        }
      }
    }
  }

  const shell::ShellConfig& config_;
  GtkApplication* app_ = nullptr;
  bridge::EventHub events_;
  secrets::LibsecretStore secrets_;
  db::WriteGuard guard_;  // outlives the database, whose connections call it
  std::unique_ptr<db::FolderLock> lock_;
  std::unique_ptr<db::Database> database_;
  std::unique_ptr<commands::BackgroundWork> background_;
  std::unique_ptr<commands::AppContext> context_;
  bridge::CommandTable table_;
  shell::OpenedFiles opened_;
  bridge::WorkQueues queues_;
  std::unique_ptr<shell::DatabaseUpkeep> upkeep_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<gtk::SchemeContext> schemes_;
  std::unique_ptr<gtk::DesktopWindow> window_;
};

gboolean quitOnSignal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so they work without a display.
  gtk::DesktopCommandLine line = gtk::parseDesktopCommandLine(argc, argv);
  switch (line.action) {
    case gtk::DesktopCommandLine::Action::PrintVersion:
      std::cout << shell::kProductName << " " << shell::kVersion << std::endl;
      return 0;
    case gtk::DesktopCommandLine::Action::PrintHelp:
      std::cout << gtk::desktopHelpText();
      return 0;
    case gtk::DesktopCommandLine::Action::Refuse:
      std::cerr << "quorvel: " << line.problem << "\n" << gtk::desktopHelpText();
      return 2;
    case gtk::DesktopCommandLine::Action::Run:
      break;
  }

  limitHeapArenas(kProgramHeapArenas);
  const shell::ShellConfig config = gtk::buildConfigOnLargeStack([&line] {
    cloud::CloudConfig cloudConfig = cloud::initCloudConfig();
    if (line.cloudApiUrl) {
      cloudConfig = cloud::resolveCloudConfig(cloudConfig.webAppUrl, *line.cloudApiUrl, "");
      cloud::overrideCloudConfig(cloudConfig);
    }
    return shell::buildShellConfig({{"ipc:", "ipc://localhost"}, {"quorvel:", gtk::kAppOrigin}},
                                   cloudConfig.cloudApiUrl);
  });

  // The window's class (X11) and application id (Wayland) name the desktop entry, which is how the desktop
  // matches the running window to its launcher and icon.
  g_set_prgname(std::string(shell::kIdentifier).c_str());
  g_set_application_name(std::string(shell::kProductName).c_str());
  // GTK is initialised here so that a missing display ends with this program's own status.
  if (!gtk_init_check(nullptr, nullptr)) fatal("unable to open a display");

  std::string id;
  try {
    id = applicationId(db::databasePath());
  } catch (const std::exception& error) {
    fatal(error.what());
  }
  auto app = gtk::adopt(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN));
  Desktop desktop(config);
  g_signal_connect(app.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer desktop) {
                     static_cast<Desktop*>(desktop)->start(GTK_APPLICATION(app));
                   }),
                   &desktop);
  g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer desktop) {
                     static_cast<Desktop*>(desktop)->activate();
                   }),
                   &desktop);
  g_signal_connect(app.get(), "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer desktop) {
                     static_cast<Desktop*>(desktop)->open(files, count);
                   }),
                   &desktop);
  g_unix_signal_add(SIGTERM, quitOnSignal, app.get());
  g_unix_signal_add(SIGINT, quitOnSignal, app.get());

  const int status = g_application_run(G_APPLICATION(app.get()), static_cast<int>(line.remaining.size()) - 1,
                                       line.remaining.data());
  desktop.shutDown();
  return status;
}
