// The native error dialog shown when the database cannot be opened, migrated or written at start-up: what
// happened, the reason, the folder, and the ways out. Main thread, after GTK is initialised.
#pragma once

#include <string>
#include <string_view>

#include "db/startup_report.h"

namespace quorvel::gtk {

enum class StartupChoice { Quit, TryAgain, RestoreBackup };

// Runs the dialog for `report` until the person picks Quit, Try again or Restore backup (each offered only
// where it can help: Restore only for a file the page check found damaged, with the backup it names; Try
// again where the cause can go away); "Open folder" opens the folder in the file manager and keeps the
// dialog. `notice`, when given, is shown above the reason (a restore that failed). Closing the dialog counts
// as Quit.
StartupChoice runStartupDialog(const db::StartupReport& report, std::string_view language,
                               const std::string& notice = {});

// Whether the dialog for `report` offers each way out.
bool offersRestore(const db::StartupReport& report);
bool offersTryAgain(db::StartupProblem problem);

}  // namespace quorvel::gtk
