// The program's side of the helper. One control socket per helper, over which each new connection's socket
// is handed across; one connection per page being read, kept for the next page while the helper lives.
// A helper is owned by exactly one Helper object, whose end closes the control socket, waits a moment for
// the exit and kills it after that, and always reaps it. A closed connection is how a page is cancelled.
#include "pdf/recognition/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/errors.h"
#include "pdf/recognition/wire.h"
#include "pdf/unicode_text.h"

extern char** environ;

namespace quorvel::pdf {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace wire = recognition;

constexpr auto kStartTime = std::chrono::seconds(10);  // from the spawn to the helper's first message
constexpr auto kExitGrace = std::chrono::seconds(2);   // from closing its control socket to a kill
constexpr auto kGateSlice = std::chrono::milliseconds(50);
constexpr int kStartsPerPage = 2;

// How long a page may take in the helper before the program gives up on it: MuPDF's phases up to their
// wall-clock ceilings (six times their processor time, pdf/mupdf_document.cpp), recognition up to its
// deadline twice over (orientation detection cannot be stopped), and a minute for loading engines.
Clock::duration answerTime(const PageOcrLimits& limits) {
  return (limits.openTime + limits.renderTime) * 6 + limits.recognizeTime * 2 + std::chrono::minutes(1);
}

std::atomic<std::uint64_t> nextPaperId{1};

// What Tesseract reads to find its models, and the locale; nothing else of the program's environment. Each
// page is read on one thread, as many pages at once as the program asks: OpenMP starts no threads of its own.
std::vector<std::string> helperEnvironment() {
  std::vector<std::string> kept{"OMP_THREAD_LIMIT=1"};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("TESSDATA_PREFIX=") || text.starts_with("LANG=") || text.starts_with("LANGUAGE=") ||
        text.starts_with("LC_")) {
      kept.emplace_back(text);
    }
  }
  return kept;
}

// One of posix_spawn's settings objects, initialised and destroyed with the pair of calls it comes with.
template <typename Setting, int (*initialise)(Setting*), int (*destroy)(Setting*)>
class SpawnSetting {
 public:
  SpawnSetting() { initialise(&setting_); }
  ~SpawnSetting() { destroy(&setting_); }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;
  Setting* get() { return &setting_; }

 private:
  Setting setting_;
};

using SpawnActions =
    SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

SealedPdf::SealedPdf(std::string_view bytes) : size_(bytes.size()), id_(nextPaperId++) {
  const auto fail = [](int error) {
    return BareError("Unable to hand the PDF to text recognition: " + describeOsError(error) + ".");
  };
  fd_ = UniqueFd(memfd_create("quorvel-paper", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd_.valid()) throw fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t done = write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) throw fail(done < 0 ? errno : EIO);
    written += static_cast<std::size_t>(done);
  }
  if (fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw fail(errno);
}

// One running helper. Its end is the helper's end: see the file's opening.
struct RecognitionProcess::Helper {
  pid_t pid = -1;
  UniqueFd control;
  std::uint64_t generation = 0;
  std::size_t engines = 0;
  bool reaped = false;

  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  ~Helper() {
    control = UniqueFd();  // the helper exits once its control socket closes
    if (reaped || pid <= 0) return;
    const Clock::time_point giveUp = Clock::now() + kExitGrace;
    while (Clock::now() < giveUp) {
      if (exited()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Reaps the helper when it has exited.
  bool exited() {
    if (reaped) return true;
    int status = 0;
    const pid_t found = waitpid(pid, &status, WNOHANG);
    reaped = found == pid || (found < 0 && errno == ECHILD);
    return reaped;
  }
};

struct RecognitionProcess::Answer {
  Asked asked = Asked::Stopped;
  wire::PageReply reply;
};

RecognitionProcess::RecognitionProcess(std::filesystem::path program, std::uint64_t addressSpaceLimit)
    : program_(std::move(program)),
      addressSpaceLimit_(addressSpaceLimit),
      environment_(helperEnvironment()) {}

RecognitionProcess::~RecognitionProcess() {
  end();
}

void RecognitionProcess::checkProgram() const {
  if (access(program_.c_str(), X_OK) != 0) {
    const int error = errno;
    throw BareError(
        "Text recognition needs its helper program " + program_.string() + ", which " +
        (error == ENOENT ? std::string("is missing.") : "cannot be run: " + describeOsError(error) + "."));
  }
}

std::unique_ptr<RecognitionProcess::Helper> RecognitionProcess::start(std::uint64_t generation,
                                                                      const CancelFlag* cancel) const {
  checkProgram();
  const auto fail = [this](const std::string& why) {
    return BareError("The text recognition helper " + program_.string() + " could not be started: " + why);
  };
  int pair[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw fail(describeOsError(errno) + ".");
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  if (theirs.get() <= wire::kControlFd) {
    // dup2 onto the descriptor it already is would leave it close-on-exec.
    theirs = UniqueFd(fcntl(theirs.get(), F_DUPFD_CLOEXEC, wire::kControlFd + 1));
    if (!theirs.valid()) throw fail(describeOsError(errno) + ".");
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), wire::kControlFd);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), wire::kControlFd + 1);
  // Signals the program blocks or ignores are the helper's defaults again; its own process group keeps a
  // terminal's Ctrl-C from ending it before the program has stopped its pages.
  SpawnAttributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> args = {program_.string(), "--serve", "--address-space",
                                   std::to_string(addressSpaceLimit_)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  auto helper = std::make_unique<Helper>();
  helper->generation = generation;
  const int spawned =
      posix_spawn(&helper->pid, program_.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (spawned != 0) {
    helper->pid = -1;
    throw fail(describeOsError(spawned) + ".");
  }
  helper->control = std::move(ours);
  theirs = UniqueFd();
  wire::Received ready =
      wire::receiveMessage(helper->control.get(), wire::kRequestLimit, 0, cancel, Clock::now() + kStartTime);
  if (ready.outcome == wire::Received::Outcome::Cancelled) throw Cancelled();
  const json& body = ready.body;
  if (ready.outcome != wire::Received::Outcome::Message || !body.is_object() ||
      body.value("type", json()) != "ready" || body.value("version", json()) != wire::kProtocolVersion) {
    throw fail("it did not answer as this version's helper does.");
  }
  return helper;
}

void RecognitionProcess::markAsking() {
  ++asking_;
  lastAsked_ = Clock::now();
}

std::optional<RecognitionProcess::Connection> RecognitionProcess::takeConnection(
    std::unique_ptr<Helper>& gone) {
  if (!helper_) return std::nullopt;
  if (helper_->exited()) {
    gone = std::move(helper_);
    idle_.clear();
    return std::nullopt;
  }
  if (!idle_.empty()) {
    Connection connection = std::move(idle_.back());
    idle_.pop_back();
    markAsking();
    return connection;
  }
  int pair[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw BareError("Unable to reach the text recognition helper: " + describeOsError(errno) + ".");
  UniqueFd ours(pair[0]);
  const UniqueFd theirs(pair[1]);
  if (wire::sendMessage(helper_->control.get(), json{{"type", "connect"}}, theirs.get())) {
    markAsking();
    return Connection{std::move(ours), helper_->generation};
  }
  gone = std::move(helper_);
  idle_.clear();
  return std::nullopt;
}

RecognitionProcess::Connection RecognitionProcess::connect(const CancelFlag* cancel) {
  for (int starts = 0;;) {
    std::unique_ptr<Helper> gone;  // ends outside the lock
    {
      std::lock_guard lock(mutex_);
      if (std::optional<Connection> connection = takeConnection(gone)) return std::move(*connection);
    }
    if (gone) continue;
    if (++starts > kStartsPerPage) throw BareError(kRecognitionStoppedMessage);
    std::lock_guard startLock(starting_);
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (helper_) continue;  // another page started one meanwhile
      generation = ++generation_;
    }
    std::unique_ptr<Helper> started = start(generation, cancel);
    // The new helper and this page's connection to it come under one lock: the idle check cannot end a
    // helper started for a page before the page has its connection.
    std::lock_guard lock(mutex_);
    helper_ = std::move(started);
    idle_.clear();
    lastAsked_ = Clock::now();
    if (std::optional<Connection> connection = takeConnection(gone)) return std::move(*connection);
  }
}

void RecognitionProcess::stopped(std::uint64_t generation) {
  std::unique_ptr<Helper> gone;  // a crashed helper is reaped at once, one that misbehaved after its grace
  std::lock_guard lock(mutex_);
  if (helper_ && helper_->generation == generation) {
    gone = std::move(helper_);
    idle_.clear();
  }
}

RecognitionProcess::Answer RecognitionProcess::ask(const json& request, const SealedPdf& paper,
                                                   int pageNumber, const CancelFlag* cancel,
                                                   Clock::time_point deadline) {
  // Counted as asking from the moment connect() handed the connection out, under the same lock: the idle
  // check never ends a helper whose connection a page has just taken.
  Connection connection = connect(cancel);
  struct Asking {
    RecognitionProcess& owner;
    ~Asking() {
      std::lock_guard lock(owner.mutex_);
      --owner.asking_;
      owner.lastAsked_ = Clock::now();
    }
  } asking{*this};

  Answer answer;
  if (!wire::sendMessage(connection.socket.get(), request, paper.fd())) {
    stopped(connection.generation);
    return answer;
  }
  wire::Received got = wire::receiveMessage(connection.socket.get(), wire::kReplyLimit, 0, cancel, deadline);
  switch (got.outcome) {
    case wire::Received::Outcome::Message:
      break;
    case wire::Received::Outcome::Cancelled:
      answer.asked = Asked::Cancelled;  // the connection closes as it goes, which stops the helper's page
      return answer;
    case wire::Received::Outcome::TimedOut:
      answer.asked = Asked::TimedOut;
      stopped(connection.generation);
      return answer;
    case wire::Received::Outcome::Closed:
    case wire::Received::Outcome::Refused:
      stopped(connection.generation);
      return answer;
  }
  try {
    answer.reply = wire::pageReplyFrom(got.body, pageNumber);
  } catch (const BareError&) {
    stopped(connection.generation);  // a helper that answers nonsense is not asked again
    return answer;
  }
  if (answer.reply.cancelled && !isCancelled(cancel)) {
    stopped(connection.generation);
    return answer;
  }
  answer.asked = Asked::Answered;
  std::lock_guard lock(mutex_);
  if (helper_ && helper_->generation == connection.generation) {
    helper_->engines = answer.reply.engines;
    idle_.push_back(std::move(connection));
  }
  return answer;
}

RecognizedPage RecognitionProcess::recognize(const SealedPdf& paper, int pageNumber,
                                             const std::vector<std::string>& languages,
                                             const PageOcrLimits& limits, const CancelFlag* cancel) {
  const json request = wire::pageRequestMessage({paper.id(), paper.size(), pageNumber, languages, limits});
  for (bool retry = false;; retry = true) {
    if (retry) {
      enterRetry(cancel);
    } else {
      enterFirstTry(cancel);
    }
    struct Turn {
      RecognitionProcess& owner;
      bool retry;
      ~Turn() {
        if (retry) {
          owner.leaveRetry();
        } else {
          owner.leaveFirstTry();
        }
      }
    } turn{*this, retry};
    Answer answer = ask(request, paper, pageNumber, cancel, Clock::now() + answerTime(limits));
    switch (answer.asked) {
      case Asked::Answered:
        if (answer.reply.page) return std::move(*answer.reply.page);
        if (answer.reply.failure) throw BareError(*answer.reply.failure);
        throw Cancelled();
      case Asked::Cancelled:
        throw Cancelled();
      case Asked::TimedOut:
        throw BareError("Recognising the text of this page took too long.");
      case Asked::Stopped:
        throwIfCancelled(cancel);
        if (retry) throw BareError(kRecognitionStoppedMessage);
        break;
    }
  }
}

void RecognitionProcess::enterFirstTry(const CancelFlag* cancel) {
  std::unique_lock lock(gateMutex_);
  while (retriesWaiting_ > 0 || retrying_) {
    throwIfCancelled(cancel);
    gateChanged_.wait_for(lock, kGateSlice);
  }
  ++firstTries_;
}

void RecognitionProcess::leaveFirstTry() {
  std::lock_guard lock(gateMutex_);
  --firstTries_;
  gateChanged_.notify_all();
}

void RecognitionProcess::enterRetry(const CancelFlag* cancel) {
  std::unique_lock lock(gateMutex_);
  ++retriesWaiting_;
  while (firstTries_ > 0 || retrying_) {
    if (isCancelled(cancel)) {
      --retriesWaiting_;
      gateChanged_.notify_all();
      throw Cancelled();
    }
    gateChanged_.wait_for(lock, kGateSlice);
  }
  --retriesWaiting_;
  retrying_ = true;
}

void RecognitionProcess::leaveRetry() {
  std::lock_guard lock(gateMutex_);
  retrying_ = false;
  gateChanged_.notify_all();
}

RecognitionProcess::IdleCheck RecognitionProcess::endIfIdle(std::chrono::milliseconds idle) {
  std::unique_ptr<Helper> ending;
  {
    std::lock_guard lock(mutex_);
    if (!helper_) return {};
    const Clock::time_point now = Clock::now();
    if (asking_ > 0) return {false, now + idle};
    const Clock::time_point due = lastAsked_ + idle;
    if (now < due) return {false, due};
    ending = std::move(helper_);
    idle_.clear();
  }
  ending.reset();
  return {true, std::nullopt};
}

void RecognitionProcess::end() {
  std::unique_ptr<Helper> ending;
  {
    std::lock_guard lock(mutex_);
    ending = std::move(helper_);
    idle_.clear();
  }
}

std::optional<pid_t> RecognitionProcess::pid() const {
  std::lock_guard lock(mutex_);
  if (!helper_) return std::nullopt;
  return helper_->pid;
}

std::size_t RecognitionProcess::loadedEngines() const {
  std::lock_guard lock(mutex_);
  return helper_ ? helper_->engines : 0;
}

}  // namespace quorvel::pdf
