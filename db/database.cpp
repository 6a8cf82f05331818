// The pooled database: start-up (folder, file, migrations, WAL), a small pool of reading connections handed
// out one caller at a time, and one writing connection that runs every write and transaction in arrival
// order. Every method may be called from any thread.
#include "db/database.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "db/backup.h"
#include "db/cjk_tokenizer.h"
#include "db/connection.h"
#include "db/disk_space.h"
#include "db/migrator.h"
#include "db/page_lengths.h"
#include "db/search_rank.h"

namespace quorvel::db {
namespace {

// Reads: enough that the interactive and file queues rarely wait for one another.
constexpr std::size_t kPoolSize = 8;
// Full-text searches, one per thread of the search queue.
// The processors this process may run on (its affinity, which a container or `taskset` narrows).
std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Searches read on as many connections as there are processors, between two and sixteen: a broad query
// ranked in parts takes as long as its largest part, and each connection costs only its page cache.
const std::size_t kSearchPoolSize = std::clamp<std::size_t>(usableProcessors(), 2, 16);
constexpr char kJournalModeWal[] = "PRAGMA journal_mode = WAL";
// In WAL a commit need not wait for the disk: a process killed at any moment still leaves each transaction
// whole or absent, and the log is synced at each checkpoint. Only a power cut can take back the last
// transactions, never leave one half-written. An import commits once a paper, and waiting for the disk
// each time cost it a tenth of its time.
constexpr char kSynchronousNormal[] = "PRAGMA synchronous = NORMAL";
constexpr char kBegin[] = "BEGIN IMMEDIATE";
constexpr char kCommit[] = "COMMIT";
constexpr char kAppFolder[] = "com.quorvel.desktop";
constexpr char kDatabaseFile[] = "quorvel.db";

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  throw StartupError("unable to find the home directory: HOME is not set");
}

// What the disk lacks of `needed` bytes beside `file`; nullopt when it has them or cannot be asked.
std::optional<SpaceShortage> shortage(const std::filesystem::path& file, std::uint64_t needed) {
  const std::optional<std::uint64_t> free = freeBytes(file.parent_path());
  if (!free || *free >= needed) return std::nullopt;
  return SpaceShortage{needed, *free};
}

std::string describeShortage(const SpaceShortage& space) {
  return "not enough space on its disk (about " + describeBytes(space.needed) + " needed, " +
         describeBytes(space.free) + " free)";
}

// A failure of SQLite at start-up as the StartupError it is. An I/O error on a disk with less room than a
// start needs is the full disk; a full disk says how much room there is.
StartupError startupFailure(const std::string& doing, const std::filesystem::path& file,
                            const std::string& message, StartupProblem problem, int code) {
  std::optional<SpaceShortage> space;
  if (problem == StartupProblem::DiskFull ||
      (problem == StartupProblem::Other && (code & 0xFF) == SQLITE_IOERR)) {
    space = shortage(file, spaceToStart(file));
    if (space) {
      problem = StartupProblem::DiskFull;
    } else if (problem == StartupProblem::DiskFull) {
      // More than a start's usual room ran out; how much more is not known.
      space = SpaceShortage{0, freeBytes(file.parent_path()).value_or(0)};
    }
  }
  return StartupError(doing + ": " + message, problem, space);
}

// Runs `step`, turning any failure into a StartupError that says what start-up was doing and keeps why.
template <typename Step>
auto startupStep(const std::string& doing, const std::filesystem::path& file, Step step) {
  try {
    return step();
  } catch (const StartupError& error) {
    throw StartupError(doing + ": " + error.what(), error.problem(), error.space());
  } catch (const DatabaseError& error) {
    throw startupFailure(doing, file, error.what(), problemOfSqliteCode(error.code()), error.code());
  } catch (const StorageError& error) {
    throw startupFailure(doing, file, error.detail(), problemOfStorageError(error), error.code());
  } catch (const std::exception& error) {
    throw StartupError(doing + ": " + error.what());
  }
}

}  // namespace

namespace {

// A set of connections lent one caller at a time, opened as needed up to its size.
class ConnectionSet {
 public:
  ConnectionSet(const std::filesystem::path& file, const std::vector<ConnectionSetup>& setup,
                std::size_t size)
      : file_(file), setup_(setup), size_(size) {}

  ~ConnectionSet() {
    assert(idle_.size() == open_ && "a connection is still in use while the database closes");
  }

  // A connection lent to one caller; it goes back to the set when the lease ends.
  class Lease {
   public:
    Lease(ConnectionSet& set, std::unique_ptr<Connection> connection)
        : set_(set), connection_(std::move(connection)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { set_.release(std::move(connection_)); }
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionSet& set_;
    std::unique_ptr<Connection> connection_;
  };

  void adopt(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
    ++open_;
  }

  void releaseMemory() {
    std::lock_guard lock(mutex_);
    for (const auto& connection : idle_) sqlite3_db_release_memory(connection->handle());
  }

  // Waits for an idle connection, or opens a new one while the set is below its size.
  Lease acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
    ++open_;  // the slot is taken now; the file is opened outside the lock
    lock.unlock();
    try {
      return Lease(*this, Connection::open(file_, setup_));
    } catch (...) {
      lock.lock();
      --open_;
      available_.notify_one();
      throw;
    }
  }

 private:
  void release(std::unique_ptr<Connection> connection) {
    // A transaction begun by a plain statement must not outlive the call that began it: the next borrower
    // would run inside it, and its write lock would hold off every other connection.
    connection->rollBackOpenTransaction();
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(connection));
    }
    available_.notify_one();
  }

  const std::filesystem::path& file_;
  const std::vector<ConnectionSetup>& setup_;
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

// The one connection that writes. Writers are served strictly in arrival order, so a long series of short
// transactions (a large paper stored in batches) lets every edit that arrives meanwhile in between, and no
// write ever waits on SQLite's lock, whose time-out would fail it. Readers use the pool and, with WAL,
// never wait for a writer.
class Writer {
 public:
  explicit Writer(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  class Lease {
   public:
    Lease(Writer& writer, std::uint64_t ticket) : writer_(writer), ticket_(ticket) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { writer_.release(ticket_); }
    Connection& operator*() const { return *writer_.connection_; }
    Connection* operator->() const { return writer_.connection_.get(); }

   private:
    Writer& writer_;
    std::uint64_t ticket_;
  };

  // Releases the writer's page cache only when nobody holds or awaits it; the mutex keeps it free meanwhile.
  void releaseMemory() {
    std::lock_guard lock(mutex_);
    if (serving_ == nextTicket_) sqlite3_db_release_memory(connection_->handle());
  }

  // Waits for the writer's turn. A thread that already holds it (a transaction's body calling the database
  // instead of its own executor) would wait for itself for ever, so it fails instead.
  Lease acquire() {
    if (heldHere() == this) {
      throw BareError("a statement inside a transaction must run on the transaction's own executor");
    }
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    heldHere() = this;
    return Lease(*this, ticket);
  }

  bool idle() {
    std::lock_guard lock(mutex_);
    return serving_ == nextTicket_;
  }

  sqlite3* handle() const { return connection_->handle(); }

 private:
  static const Writer*& heldHere() {
    thread_local const Writer* held = nullptr;
    return held;
  }

  void release(std::uint64_t ticket) {
    connection_->rollBackOpenTransaction();
    heldHere() = nullptr;
    {
      std::lock_guard lock(mutex_);
      assert(serving_ == ticket && "the writer was released out of turn");
      serving_ = ticket + 1;
    }
    turn_.notify_all();
  }

  std::unique_ptr<Connection> connection_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

// Copies the log into the database on a thread of its own, on a connection of its own, so that the writer
// does not: a checkpoint waits for the disk twice, and in the writer's commit it held up every write behind
// it (an import's wall time fell by a fifth without it). A commit that leaves the log at kCheckpointPages
// or more asks for one; should the log still reach kWriterCheckpointPages (checkpoints that cannot keep up,
// or no thread to be had), the writer checkpoints as SQLite would have. Passive checkpoints never wait for
// a reader or the writer.
class Checkpointer {
 public:
  Checkpointer(const std::filesystem::path& file, const std::vector<ConnectionSetup>& setup)
      : file_(file), setup_(setup) {}
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Takes the checkpoints of `writer`, which must close before this object ends.
  void serve(sqlite3* writer) {
    sqlite3_wal_autocheckpoint(writer, 0);
    sqlite3_wal_hook(writer, &Checkpointer::committed, this);
  }

 private:
  static constexpr int kCheckpointPages = 1000;  // SQLite's own automatic checkpoint
  static constexpr int kWriterCheckpointPages = 16 * kCheckpointPages;

  static int committed(void* self, sqlite3* writer, const char*, int pages) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (pages >= kWriterCheckpointPages || (pages >= kCheckpointPages && !checkpointer->request()))
      sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }

  // False when no thread could be started to checkpoint.
  bool request() {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        failed_ = true;
        return false;
      }
    }
    pending_ = true;
    wake_.notify_one();
    return true;
  }

  void run() {
    std::unique_ptr<Connection> connection;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || pending_; });
        if (stopping_) return;
        pending_ = false;
      }
      try {
        if (!connection) connection = Connection::open(file_, setup_);
        sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      } catch (const std::exception&) {
        std::lock_guard lock(mutex_);
        failed_ = true;  // the writer checkpoints from now on
        return;
      }
    }
  }

  const std::filesystem::path& file_;
  const std::vector<ConnectionSetup>& setup_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// Which search of each view is the newest, and the connection each running search uses, so a newer search
// can interrupt an older one of the same view.
class SearchRegistry {
 public:
  // The number of a new search of `view`; older searches of the view still running are interrupted.
  std::uint64_t begin(const std::string& view) {
    std::lock_guard lock(mutex_);
    const std::uint64_t number = ++counter_;
    if (view.empty()) return number;
    newest_[view] = number;
    for (const auto& [older, running] : running_) {
      if (running.view == view && older < number) sqlite3_interrupt(running.connection->handle());
    }
    return number;
  }

  bool superseded(const std::string& view, std::uint64_t number) {
    std::lock_guard lock(mutex_);
    return isSuperseded(view, number);
  }

  // Records a connection of a running search (a search may read on several); false (and nothing recorded)
  // when a newer one came first.
  bool run(const std::string& view, std::uint64_t number, Connection& connection) {
    std::lock_guard lock(mutex_);
    if (isSuperseded(view, number)) return false;
    running_.emplace(number, Running{view, &connection});
    return true;
  }

  // Called before the connection goes back to its set, so no interrupt can reach its next borrower.
  void leave(std::uint64_t number, const Connection& connection) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = running_.equal_range(number);
    for (auto it = first; it != last; ++it) {
      if (it->second.connection == &connection) {
        running_.erase(it);
        return;
      }
    }
  }

  // Called once the search has left every connection.
  void end(const std::string& view, std::uint64_t number) {
    std::lock_guard lock(mutex_);
    const auto newest = newest_.find(view);
    if (newest != newest_.end() && newest->second == number) newest_.erase(newest);
  }

 private:
  // Only the newest search of a view is recorded; an older one's entry was replaced (or, when the newer one
  // already ended, removed).
  bool isSuperseded(const std::string& view, std::uint64_t number) const {
    if (view.empty()) return false;
    const auto newest = newest_.find(view);
    return newest == newest_.end() || newest->second != number;
  }

  struct Running {
    std::string view;
    Connection* connection;
  };
  std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::map<std::string, std::uint64_t> newest_;
  std::multimap<std::uint64_t, Running> running_;
};

// Stops the statements of one connection once a time budget is spent: SQLite asks the handler between
// steps of its virtual machine, on the thread running the statement, and a non-zero answer interrupts it.
class Deadline {
 public:
  Deadline(sqlite3* handle, std::chrono::milliseconds budget)
      : handle_(handle), end_(std::chrono::steady_clock::now() + budget) {
    sqlite3_progress_handler(handle_, kStepsBetweenChecks, &Deadline::check, this);
  }
  ~Deadline() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool expired() const { return expired_; }

 private:
  static constexpr int kStepsBetweenChecks = 4000;

  static int check(void* self) {
    auto* deadline = static_cast<Deadline*>(self);
    deadline->expired_ = std::chrono::steady_clock::now() >= deadline->end_;
    return deadline->expired_ ? 1 : 0;
  }

  sqlite3* handle_;
  std::chrono::steady_clock::time_point end_;
  bool expired_ = false;
};

}  // namespace

class Database::Impl {
 public:
  Impl(std::filesystem::path file, std::vector<ConnectionSetup> setup, std::unique_ptr<Connection> first)
      : file_(std::move(file)), setup_(std::move(setup)), writer_(std::move(first)) {
    checkpointer_.serve(writer_.handle());
  }

  ~Impl() { assert(writer_.idle() && "a write is still running while the database closes"); }

  ConnectionSet::Lease acquire() { return general_.acquire(); }
  Writer::Lease acquireWriter() { return writer_.acquire(); }

  Json selectSearch(std::string_view sql, const std::vector<Json>& values, const std::string& view,
                    std::chrono::milliseconds budget) {
    return std::move(selectSearchEach(sql, {values}, view, budget).front());
  }

  std::vector<Json> selectSearchEach(std::string_view sql, const std::vector<std::vector<Json>>& valueSets,
                                     const std::string& view, std::chrono::milliseconds budget) {
    if (valueSets.empty()) return {};
    const std::uint64_t number = searches_.begin(view);
    std::vector<Json> answers(valueSets.size());
    std::vector<std::exception_ptr> failures(valueSets.size());
    std::atomic<std::size_t> next{0};
    // Each reader takes the next set of values until none is left, so a slow read never holds up the others.
    auto read = [&] {
      ConnectionSet::Lease connection = searchSet_.acquire();
      if (!searches_.run(view, number, *connection)) {
        for (std::size_t at = next++; at < valueSets.size(); at = next++)
          failures[at] = std::make_exception_ptr(AppError(kSupersededSearchMessage, "SupersededError"));
        return;
      }
      const Deadline deadline(connection->handle(), budget);
      for (std::size_t at = next++; at < valueSets.size(); at = next++) {
        try {
          answers[at] = connection->select(sql, valueSets[at]);
        } catch (...) {
          failures[at] = deadline.expired()
                             ? std::make_exception_ptr(AppError(kSearchTimeoutMessage, "SearchTimeoutError"))
                             : std::current_exception();
        }
      }
      searches_.leave(number, *connection);
    };
    const std::size_t readers = std::max<std::size_t>(1, std::min(valueSets.size(), kSearchPoolSize));
    // A reader that could not start (no connection) fails the search; the others take its share meanwhile.
    std::vector<std::exception_ptr> unstarted(readers);
    auto guarded = [&](std::size_t reader) {
      try {
        read();
      } catch (...) {
        unstarted[reader] = std::current_exception();
      }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(readers);
    for (std::size_t i = 1; i < readers; ++i) {
      try {
        helpers.emplace_back(guarded, i);
      } catch (const std::system_error&) {
        break;  // no thread to be had: the readers already running take its share
      }
    }
    guarded(0);
    for (auto& helper : helpers) helper.join();
    failures.insert(failures.end(), unstarted.begin(), unstarted.end());
    const bool replaced = searches_.superseded(view, number);
    searches_.end(view, number);
    for (const auto& failure : failures) {
      if (!failure) continue;
      if (replaced) throw AppError(kSupersededSearchMessage, "SupersededError");
      std::rethrow_exception(failure);
    }
    return answers;
  }

  const std::filesystem::path& file() const { return file_; }

  void releaseMemory() {
    general_.releaseMemory();
    searchSet_.releaseMemory();
    writer_.releaseMemory();
    releasePageLengths();
  }

 private:
  const std::filesystem::path file_;
  const std::vector<ConnectionSetup> setup_;
  // Declared after file_ and setup_, which they refer to.
  ConnectionSet general_{file_, setup_, kPoolSize};
  ConnectionSet searchSet_{file_, setup_, kSearchPoolSize};
  Checkpointer checkpointer_{file_, setup_};  // before the writer, whose connection closes first
  Writer writer_;
  SearchRegistry searches_;
};

const std::vector<ConnectionSetup>& defaultConnectionSetup() {
  // The full-text index is tokenized by the application's own tokenizer, so every connection needs it,
  // the migrator's included; searches rank with the application's own rank function.
  static const std::vector<ConnectionSetup> steps{[](sqlite3* connection) {
    if (registerCjkTokenizer(connection) != SQLITE_OK || registerSearchRank(connection) != SQLITE_OK) {
      throwDatabaseError(connection);
    }
  }};
  return steps;
}

std::unique_ptr<Database> Database::open(const std::filesystem::path& file) {
  return open(file, builtInMigrations(), defaultConnectionSetup());
}

std::unique_ptr<Database> Database::open(const std::filesystem::path& file,
                                         const std::vector<Migration>& migrations,
                                         const std::vector<ConnectionSetup>& setup) {
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      throw StartupError("unable to create the folder " + folder.string() + ": " + error.message(),
                         problemOfErrno(error.value()));
    }
  }
  // Nothing is opened on a disk without room for the log's index and a start's first writes: SQLite would
  // fail part-way, with a less clear message.
  const std::string opening = "unable to open the database " + file.string();
  if (const auto space = shortage(file, spaceToStart(file))) {
    throw StartupError(opening + ": " + describeShortage(*space), StartupProblem::DiskFull, space);
  }
  // The migrator's connection becomes the pool's first one, so set-up steps reach it like any other.
  std::unique_ptr<Connection> first =
      startupStep(opening, file, [&] { return Connection::open(file, setup); });
  startupStep("unable to migrate the database " + file.string(), file, [&] {
    // A database that holds data is copied before its schema changes, on the same disk.
    applyMigrations(*first, migrations, [&](Connection& connection) {
      if (const auto space = shortage(file, databaseBytes(file) + spaceToStart(file))) {
        throw StartupError("keeping a copy before migrating: " + describeShortage(*space),
                           StartupProblem::DiskFull, space);
      }
      writeBackup(connection.handle(), backupFolder(file), kMigrationReason);
    });
  });
  startupStep("unable to switch the database " + file.string() + " to WAL", file, [&] {
    first->select(kJournalModeWal);
    return first->execute(kSynchronousNormal);
  });
  return std::unique_ptr<Database>(new Database(std::make_unique<Impl>(file, setup, std::move(first))));
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() = default;

ExecuteResult Database::execute(std::string_view sql, const std::vector<Json>& values) {
  return impl_->acquireWriter()->execute(sql, values);
}

Json Database::select(std::string_view sql, const std::vector<Json>& values) {
  return impl_->acquire()->select(sql, values);
}

Json Database::selectSearch(std::string_view sql, const std::vector<Json>& values, const std::string& view,
                            std::chrono::milliseconds budget) {
  return impl_->selectSearch(sql, values, view, budget);
}

ExecuteResult SearchExecutor::execute(std::string_view, const std::vector<Json>&) {
  throw BareError("a search does not write");
}

Json SearchExecutor::select(std::string_view sql, const std::vector<Json>& values) {
  return database_.selectSearch(sql, values, view_);
}

std::vector<Json> Database::selectSearchEach(std::string_view sql,
                                             const std::vector<std::vector<Json>>& valueSets,
                                             const std::string& view, std::chrono::milliseconds budget) {
  return impl_->selectSearchEach(sql, valueSets, view, budget);
}

std::size_t Database::searchConnections() {
  return kSearchPoolSize;
}

std::vector<Json> SearchExecutor::selectEachWithin(std::string_view sql,
                                                   const std::vector<std::vector<Json>>& valueSets,
                                                   std::chrono::milliseconds budget) {
  return database_.selectSearchEach(sql, valueSets, view_, budget);
}

Json SearchExecutor::selectWithin(std::string_view sql, const std::vector<Json>& values,
                                  std::chrono::milliseconds budget) {
  return database_.selectSearch(sql, values, view_, budget);
}

void Database::runInTransaction(const std::function<void(Executor&)>& body) {
  Writer::Lease connection = impl_->acquireWriter();
  connection->runScript(kBegin);
  try {
    body(*connection);
  } catch (...) {
    connection->rollBackOpenTransaction();
    throw;
  }
  try {
    connection->runScript(kCommit);
  } catch (...) {
    connection->rollBackOpenTransaction();
    throw;
  }
}

const std::filesystem::path& Database::file() const {
  return impl_->file();
}

void Database::releaseMemory() {
  impl_->releaseMemory();
}

std::filesystem::path databasePath(const std::optional<std::filesystem::path>& configDir) {
  std::filesystem::path base;
  if (configDir) {
    base = *configDir;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
             xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;  // a relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say
  } else {
    base = homeDirectory() / ".config";
  }
  return base / kAppFolder / kDatabaseFile;
}

Json parseJsonOr(std::string_view text, Json fallback) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  return value.is_discarded() ? std::move(fallback) : value;
}

}  // namespace quorvel::db
