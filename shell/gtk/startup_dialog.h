// The native error dialog shown when the database cannot be opened, migrated or written at start-up: what
// happened, the reason, the folder, and the ways out. Main thread, after GTK is initialised.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/migrator.h"

namespace quorvel::gtk {

enum class StartupChoice { Quit, TryAgain, RestoreBackup };

struct StartupFailure {
  db::StartupProblem problem = db::StartupProblem::Other;
  std::string detail;  // the start-up error's own message, as written to standard error
  std::filesystem::path folder;
  bool backupAvailable = false;
};

// Runs the dialog until the person picks Quit, Try again or Restore latest backup (each offered only where
// it can help); "Open folder" opens the folder in the file manager and keeps the dialog. `notice`, when
// given, is shown above the reason (a restore that failed). Closing the dialog counts as Quit.
StartupChoice runStartupDialog(const StartupFailure& failure, std::string_view language,
                               const std::string& notice = {});

}  // namespace quorvel::gtk
