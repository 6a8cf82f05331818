/*
 * Splits the arguments in one pass into the program's own options, which set the action or the
 * cloud URL, and the rest, which is kept in order for GApplication. A refusal returns at once,
 * whatever came before it; otherwise the last option of a kind wins. The help text is a separate
 * constant, so a changed option must be changed there too.
 */
#include "shell/gtk/command_line.h"

#include <string_view>

#include "app/cloud/url.h"

namespace quorvel::gtk {

// The kept pointers are argv's own, not copies, so argv must outlive the result.
DesktopCommandLine parseDesktopCommandLine(int argc, char** argv) {
  DesktopCommandLine line;
  if (argc > 0) line.remaining.push_back(argv[0]);
  bool filesOnly = false;  // after "--" every argument is a file
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (filesOnly) {
      line.remaining.push_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
      // The "--" is passed on too, so that GApplication also takes what follows as files, even one
      // named "--help".
      line.remaining.push_back(argv[i]);
    } else if (arg == "--version" || arg == "-v") {
      line.action = DesktopCommandLine::Action::PrintVersion;
    } else if (arg == "--help" || arg == "-h" || arg == "--help-all") {
      line.action = DesktopCommandLine::Action::PrintHelp;
    } else if (arg == "--cloud-api-url" || arg.starts_with("--cloud-api-url=")) {
      std::string value;
      if (arg == "--cloud-api-url") {
        if (i + 1 >= argc) {
          line.action = DesktopCommandLine::Action::Refuse;
          line.problem = "--cloud-api-url needs a URL";
          return line;
        }
        // The next argument is taken as the value whatever it looks like, and the loop then skips
        // it.
        value = argv[++i];
      } else {
        value = std::string(arg.substr(std::string_view("--cloud-api-url=").size()));
      }
      if (!cloud::isLoopbackHttpUrl(value)) {
        line.action = DesktopCommandLine::Action::Refuse;
        line.problem = "--cloud-api-url accepts only a service on this machine (localhost, 127.0.0.1 or [::1]): " +
                       value;
        return line;
      }
      line.cloudApiUrl = value;
    } else {
      line.remaining.push_back(argv[i]);
    }
  }
  // The null ends the array but is no argument: for "quorvel a.pdf" the vector holds three entries
  // and main passes a count of two.
  if (line.action == DesktopCommandLine::Action::Run) line.remaining.push_back(nullptr);
  return line;
}

std::string desktopHelpText() {
  return "Usage: quorvel [OPTION...] [FILE...]\n"
         "Quorvel: a research workspace for the PDF papers on this computer.\n"
         "\n"
         "FILE...                  PDF papers to import and show; a running window receives them.\n"
         "  -h, --help             Print this help and exit.\n"
         "  -v, --version          Print the version and exit.\n"
         "  --cloud-api-url URL    Use a development stand-in for Quorvel Cloud on this machine\n"
         "                         (http://localhost:PORT/api/v1); other hosts are refused.\n"
         "\n"
         "Files: the Library lives in $XDG_CONFIG_HOME/com.quorvel.desktop/quorvel.db (~/.config when\n"
         "XDG_CONFIG_HOME is unset), with its backups beside it; PDFs stay where they are.\n"
         "Environment: XDG_CONFIG_HOME, LC_ALL, LC_MESSAGES and LANG (the language of the first start).\n";
}

}  // namespace quorvel::gtk
