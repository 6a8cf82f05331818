// quorvel-recognizer: the text recognition helper of the desktop program and the headless shell. They start
// it with their end of a socket pair as descriptor 3 (pdf/recognition/process.h); it reads scanned pages
// until that socket closes, then exits, and its heap, where recognition leaves its fragments, ends with it.
// Its address space is limited (--address-space BYTES), so a runaway page fails on its own.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/freed_memory.h"
#include "pdf/recognition/server.h"
#include "pdf/recognition/wire.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr
      << "quorvel-recognizer: " << problem << "\n"
      << "It is started by Quorvel to recognise the text of scanned pages, not by hand.\n"
      << "usage: quorvel-recognizer --serve [--address-space BYTES]  (with the socket as descriptor 3)\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using quorvel::pdf::recognition::kControlFd;
  quorvel::limitHeapArenas(quorvel::recognitionHeapArenas());
  std::uint64_t addressSpace = 0;
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--address-space" && i + 1 < argc) {
      const std::string text = argv[++i];
      char* end = nullptr;
      addressSpace = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') usage("invalid address space " + text);
    } else {
      usage("unknown option " + arg);
    }
  }
  if (!serve) usage("missing --serve");
  struct stat control {};
  if (fstat(kControlFd, &control) != 0 || !S_ISSOCK(control.st_mode)) usage("descriptor 3 is not a socket");
  // Nothing else of whoever started it stays open here.
  close_range(kControlFd + 1, ~0U, 0);
  // A program that went away is seen as a closed socket, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (addressSpace > 0) {
    const rlimit limit{addressSpace, addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      std::cerr << "quorvel-recognizer: the address space stays unlimited\n";
  }
  quorvel::pdf::serveRecognition(kControlFd);
}
