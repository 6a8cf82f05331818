// The desktop program's own options, read before GTK starts so that --version and --help answer without a
// display. Everything else (the files to open, GTK's and GApplication's options) is left for GApplication.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::gtk {

struct DesktopCommandLine {
  enum class Action { Run, PrintVersion, PrintHelp, Refuse };
  Action action = Action::Run;
  std::optional<std::string> cloudApiUrl;  // a development stand-in on this machine
  std::vector<char*> remaining;            // argv[0] and what GApplication should see, then a null
  std::string problem;                     // why the command line was refused
};

DesktopCommandLine parseDesktopCommandLine(int argc, char** argv);

// The text of --help: usage, options, files and environment.
std::string desktopHelpText();

}  // namespace quorvel::gtk
