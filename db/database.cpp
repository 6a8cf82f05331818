// The pooled database: start-up (folder, file, migrations, WAL), a small pool of connections handed out one
// caller at a time, and transactions on a reserved connection. Every method may be called from any thread.
#include "db/database.h"

#include <pwd.h>
#include <unistd.h>

#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/errors.h"
#include "db/cjk_tokenizer.h"
#include "db/connection.h"
#include "db/migrator.h"

namespace quorvel::db {
namespace {

constexpr std::size_t kPoolSize = 4;
constexpr char kJournalModeWal[] = "PRAGMA journal_mode = WAL";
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

// Runs `step`, turning any failure into a StartupError that says what start-up was doing.
template <typename Step>
auto startupStep(const std::string& doing, Step step) {
  try {
    return step();
  } catch (const std::exception& error) {
    throw StartupError(doing + ": " + error.what());
  }
}

}  // namespace

class Database::Impl {
 public:
  Impl(std::filesystem::path file, std::vector<ConnectionSetup> setup, std::unique_ptr<Connection> first)
      : file_(std::move(file)), setup_(std::move(setup)) {
    idle_.push_back(std::move(first));
    open_ = 1;
  }

  ~Impl() { assert(idle_.size() == open_ && "a connection is still in use while the database closes"); }

  // A connection lent to one caller; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(Impl& pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.release(std::move(connection_)); }
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Impl& pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Waits for an idle connection, or opens a new one while the pool is below its size.
  Lease acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty() || open_ < kPoolSize; });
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

  const std::filesystem::path& file() const { return file_; }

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

  const std::filesystem::path file_;
  const std::vector<ConnectionSetup> setup_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

const std::vector<ConnectionSetup>& defaultConnectionSetup() {
  // The full-text index is tokenized by the application's own tokenizer, so every connection needs it,
  // the migrator's included.
  static const std::vector<ConnectionSetup> steps{[](sqlite3* connection) {
    if (registerCjkTokenizer(connection) != SQLITE_OK) throwDatabaseError(connection);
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
    if (error) throw StartupError("unable to create the folder " + folder.string() + ": " + error.message());
  }
  // The migrator's connection becomes the pool's first one, so set-up steps reach it like any other.
  std::unique_ptr<Connection> first = startupStep("unable to open the database " + file.string(),
                                                  [&] { return Connection::open(file, setup); });
  startupStep("unable to migrate the database " + file.string(),
              [&] { applyMigrations(*first, migrations); });
  startupStep("unable to switch the database " + file.string() + " to WAL",
              [&] { return first->select(kJournalModeWal); });
  return std::unique_ptr<Database>(new Database(std::make_unique<Impl>(file, setup, std::move(first))));
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() = default;

ExecuteResult Database::execute(std::string_view sql, const std::vector<Json>& values) {
  return impl_->acquire()->execute(sql, values);
}

Json Database::select(std::string_view sql, const std::vector<Json>& values) {
  return impl_->acquire()->select(sql, values);
}

void Database::runInTransaction(const std::function<void(Executor&)>& body) {
  Impl::Lease connection = impl_->acquire();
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
