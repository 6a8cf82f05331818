/*
 * Runs the headless binary as a child process and talks to it over HTTP on the loopback address. A
 * shell meant to stay up is spawned, the first line of its standard output is parsed for address
 * and token, and later calls go to that port. One expected to stop by itself goes through
 * runToExit(), which collects standard error and the exit status instead. The process id is the
 * shared state: positive while a child is owned, -1 once it was stopped, so a second stop does
 * nothing.
 */
#include "tests/support/headless_shell.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::testing {
namespace {

// Folds both endings into one number, as a command shell does: exit code 101 stays 101, death by
// SIGKILL (9) becomes 137.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child to exit, up to `timeout`; returns its decoded status or nullopt.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return decodeStatus(status);
    // A failed wait counts as a finished child with status -1, not as a timeout, so terminate()
    // does not go on to SIGKILL.
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The caller owns both read ends and must close them, and must also wait for the process.
struct Spawned {
  pid_t pid;
  int out;
  int err;
};

Spawned spawn(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> argv{HeadlessShell::binaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or reading would never reach end of file after the
  // child exits.
  close(out[1]);
  close(err[1]);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return {pid, out[0], err[0]};
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("quorvel-test-" + std::to_string(random()));
    // False means the name already exists, so a colliding folder is never shared; another number
    // is tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind; restore them so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permissions are added before the iterator steps down into the folder, so its children can be
    // reached too. Links are skipped because the change would land on their target, perhaps
    // outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string HeadlessShell::binaryPath() {
  return QUORVEL_HEADLESS_BINARY;
}

HeadlessShell::HeadlessShell(const std::filesystem::path& configDir, std::vector<std::string> extraArgs) {
  std::vector<std::string> args{"--config-dir", configDir.string()};
  if (std::find(extraArgs.begin(), extraArgs.end(), "--cloud-api-url") == extraArgs.end()) {
    args.insert(args.end(), {"--cloud-api-url", kLocalCloudApiUrl});
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const Spawned child = spawn(args);
  pid_ = child.pid;
  close(child.err);

  std::string line;
  // One deadline covers all reads: the time left is worked out anew each round, so output arriving
  // in small pieces cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    pollfd descriptor{child.out, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.out);
  // With exceptions off, bad or empty text gives a discarded value, which is no object and so ends
  // in the failure branch.
  const auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (!ready.is_object() || !ready.contains("url") || !ready.contains("token")) {
    // A constructor that throws gets no destructor call, so the child must be stopped here.
    kill();
    throw std::runtime_error("quorvel-headless did not become ready; it printed: " + line);
  }
  url_ = ready["url"].get<std::string>();
  token_ = ready["token"].get<std::string>();
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

HeadlessShell::~HeadlessShell() {
  if (pid_ > 0) terminate();
}

HttpAnswer HeadlessShell::call(const std::string& name, const nlohmann::json& args) const {
  return request("POST", "/ipc/" + name, args.dump(), {{"X-Quorvel-Token", token_}});
}

HttpAnswer HeadlessShell::request(const std::string& method, const std::string& path, const std::string& body,
                                  const std::multimap<std::string, std::string>& headers) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(600));
  httplib::Headers sent(headers.begin(), headers.end());
  httplib::Result result =
      method == "GET" ? client.Get(path, sent) : client.Post(path, sent, body, "application/json");
  HttpAnswer answer;
  // Without any response the caller gets a default-made answer, not an exception.
  if (!result) return answer;
  answer.status = result->status;
  answer.body = result->body;
  answer.contentType = result->get_header_value("Content-Type");
  answer.headers.insert(result->headers.begin(), result->headers.end());
  return answer;
}

int HeadlessShell::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  auto status = waitFor(pid_, grace);
  // A child that outlasts the grace period is killed and normally reports 137, so a test expecting
  // 0 notices.
  if (!status) {
    ::kill(pid_, SIGKILL);
    status = waitFor(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  return status.value_or(-1);
}

void HeadlessShell::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitFor(pid_, std::chrono::seconds(5));
  pid_ = -1;
}

std::pair<int, std::string> HeadlessShell::runToExit(const std::vector<std::string>& args) {
  const Spawned child = spawn(args);
  close(child.out);
  // Standard error is drained before the wait: the other way round, a child blocked on a full pipe
  // would never exit. Nothing here limits the time.
  std::string errors = readAll(child.err);
  close(child.err);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return {decodeStatus(status), errors};
}

}  // namespace quorvel::testing
