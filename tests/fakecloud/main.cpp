// quorvel-fake-cloud: the test stand-in for Quorvel Cloud as a program, for the browser tests. Prints one
// line {"origin": ..., "apiUrl": ...} when it listens, and serves until SIGINT or SIGTERM. The script is
// set over HTTP: POST /__fake/reset | auth | respond | analysis, GET /__fake/requests.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakecloud/fake_cloud.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: quorvel-fake-cloud [--port N]\n";
      return 2;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    quorvel::fakecloud::FakeCloud cloud(port);
    std::cout << quorvel::fakecloud::Json{{"origin", cloud.origin()}, {"apiUrl", cloud.apiUrl()}}.dump()
              << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-fake-cloud: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
