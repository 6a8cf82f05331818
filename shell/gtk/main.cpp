// quorvel: the desktop program. Builds the shell configuration on its own thread, opens and migrates the
// database before any window exists, then runs the GTK main loop with the one window `main`. Closing the
// window, SIGTERM or SIGINT end the loop and cancel running imports; the database is closed and the process
// exits with status 0.
// Takes no command-line options and reads no configuration files.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include "app/cloud/cloud_config.h"
#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/events.h"
#include "bridge/work_queues.h"
#include "commands/register_commands.h"
#include "db/database.h"
#include "shell/assets/shell_config.h"
#include "shell/gtk/desktop_window.h"
#include "shell/gtk/scheme_handlers.h"
#include "shell/gtk/startup_config.h"
#include "shell/secrets/libsecret_store.h"

namespace {

using namespace quorvel;

[[noreturn]] void fatal(const std::string& detail) {
  std::cerr << "quorvel: an error occurred while running the application: " << detail << std::endl;
  std::exit(101);
}

gboolean quitOnSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int, char**) {
  const shell::ShellConfig config = gtk::buildConfigOnLargeStack([] {
    const cloud::CloudConfig cloudConfig = cloud::initCloudConfig();
    return shell::buildShellConfig({{"ipc:", "ipc://localhost"}, {"quorvel:", gtk::kAppOrigin}},
                                   cloudConfig.cloudApiUrl);
  });

  bridge::EventHub events;
  secrets::LibsecretStore secrets;

  std::unique_ptr<db::Database> database;
  try {
    database = db::Database::open(db::databasePath());
  } catch (const std::exception& error) {
    fatal(error.what());
  }
  g_info("database ready: %s", database->file().c_str());

  commands::BackgroundWork background(*database, events);
  commands::AppContext context{*database, events, secrets, background};
  bridge::CommandTable table;
  commands::registerAllCommands(table, context);
  bridge::WorkQueues queues;
  background.attachFilesQueue(queues, bridge::LaneSizes::forThisMachine().files);
  bridge::Bridge bridge(table, queues);

  // The program's own arguments are not handed to GTK: it takes no options.
  if (!gtk_init_check(nullptr, nullptr)) fatal("unable to open a display");

  gtk::SchemeContext schemes{bridge, nullptr, config.contentSecurityPolicy, nullptr};
  std::unique_ptr<gtk::DesktopWindow> window;
  try {
    window = std::make_unique<gtk::DesktopWindow>(config, schemes, events);
  } catch (const std::exception& error) {
    fatal(error.what());
  }
  // Closing the window ends the loop; a window destroyed after the loop ended (SIGTERM) has nothing to end.
  g_signal_connect(window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);
  g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
  g_unix_signal_add(SIGINT, quitOnSignal, nullptr);

  try {
    background.resumeInterruptedExtractions();
  } catch (const std::exception& error) {
    g_warning("unable to resume unfinished extractions: %s", error.what());
  }
  // Scanned papers waiting for text recognition, and any whose recognition a crash interrupted.
  background.queueAwaitingOcr();
  window->show();
  g_info("window shown: %s", config.window.label.c_str());
  gtk_main();

  // Imports and extractions are cancelled first and end within moments; a call still running finishes its
  // job, and its answer has no page to go to and is dropped.
  background.shutDown();
  window.reset();
  queues.stop();
  database.reset();
  g_info("database closed");
  return 0;
}
