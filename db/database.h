// The application's access to quorvel.db: a small pool of SQLite connections (foreign keys on, 5-second busy
// time-out, prepared statements cached per connection), parameterised statements with $1, $2, ..., rows as
// JSON objects, and explicit transactions on one reserved connection. No value is ever spliced into SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quorvel::db {

// How long one full-text search may run before it is stopped.
inline constexpr std::chrono::milliseconds kSearchTimeBudget{1000};

using Json = nlohmann::json;

struct ExecuteResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

// Something that runs statements: the pooled database, or the reserved connection of a transaction.
// Failures throw BareError with "error returned from database: (code: N) <SQLite's message>", or a
// StorageError (db/storage_errors.h) when the disk is full, the folder read-only, the database held by
// another program or damaged.
class Executor {
 public:
  virtual ~Executor() = default;
  // Parameters are null, strings or numbers (whole numbers bind as INTEGER).
  virtual ExecuteResult execute(std::string_view sql, const std::vector<Json>& values = {}) = 0;
  // A JSON array of row objects keyed by result column name, values converted by declared type.
  virtual Json select(std::string_view sql, const std::vector<Json>& values = {}) = 0;
  // The same read, stopped with AppError named "SearchTimeoutError" once `budget` is spent, on executors
  // that time their reads (SearchExecutor); any other runs it to its end as select does.
  virtual Json selectWithin(std::string_view sql, const std::vector<Json>& values,
                            std::chrono::milliseconds budget) {
    static_cast<void>(budget);
    return select(sql, values);
  }
  // The same read once for each set of values, each answer in the order of the sets. Executors with several
  // connections for searches (SearchExecutor) run them at the same time, each on a connection and in a read
  // of its own; any other runs them one after another.
  virtual std::vector<Json> selectEachWithin(std::string_view sql,
                                             const std::vector<std::vector<Json>>& valueSets,
                                             std::chrono::milliseconds budget) {
    std::vector<Json> answers;
    for (const auto& values : valueSets) answers.push_back(selectWithin(sql, values, budget));
    return answers;
  }
  // How many of those reads run at the same time.
  virtual std::size_t parallelReads() const { return 1; }
};

struct Migration;  // db/migrator.h

// A step run on every connection right after it opens (the migrator's included), before any statement:
// the place to register SQLite extensions such as a custom FTS5 tokenizer. It throws to refuse the
// connection.
using ConnectionSetup = std::function<void(sqlite3*)>;

// The set-up steps the program runs on each of its connections.
const std::vector<ConnectionSetup>& defaultConnectionSetup();

// Safe to call from several threads at once. select borrows one of the pooled reading connections for its
// duration; execute and runInTransaction take the one writing connection in arrival order, so writes never
// fail with "database is locked" because of another write of this process (they wait their turn), and
// reads never wait for writes (WAL). A transaction's body must run its statements on the executor it is
// given: calling this object's execute or runInTransaction from inside the body throws BareError.
class Database final : public Executor {
 public:
  // Opens or creates the file (and its folder), applies pending migrations, then sets WAL once.
  // Throws StartupError (db/migrator.h) or BareError with a message fit for standard error.
  // The file is never truncated, overwritten or deleted, also when it is not a database.
  static std::unique_ptr<Database> open(const std::filesystem::path& file);
  // The same with an explicit migration list and connection set-up (tests, later schema versions).
  static std::unique_ptr<Database> open(const std::filesystem::path& file,
                                        const std::vector<Migration>& migrations,
                                        const std::vector<ConnectionSetup>& setup = defaultConnectionSetup());
  ~Database() override;

  ExecuteResult execute(std::string_view sql, const std::vector<Json>& values = {}) override;
  Json select(std::string_view sql, const std::vector<Json>& values = {}) override;

  // BEGIN IMMEDIATE on the writing connection, held for the body, COMMIT after it; when the body throws,
  // ROLLBACK and rethrow the body's exception unchanged. Reads keep running on other connections; other
  // writes wait for the commit, so keep bodies short (store large sets in several transactions).
  void runInTransaction(const std::function<void(Executor&)>& body);

  const std::filesystem::path& file() const;

  // Empties the page caches of every connection not in use right now (they fill again from the file as
  // statements need pages), so that memory a large import or search took is given back once work ends.
  // Never waits for a connection in use; safe from any thread.
  void releaseMemory();

  // A read that may scan the whole full-text index, run on a small set of connections of its own so that
  // ordinary statements never wait for a connection behind it. With a non-empty `view`, starting a search
  // interrupts the older searches of the same view still queued or running: they fail with
  // AppError named "SupersededError". Searches of different views, or without a view, run side by side.
  // A search still running after `budget` is stopped and fails with AppError named "SearchTimeoutError"
  // (work inside one call into the full-text index cannot be stopped, so it may end somewhat later).
  Json selectSearch(std::string_view sql, const std::vector<Json>& values, const std::string& view,
                    std::chrono::milliseconds budget = kSearchTimeBudget);
  // One search made of the same read for each set of values, run at the same time on up to
  // searchConnections() connections (the calling thread runs one); answers in the order of the sets. A newer
  // search of the view interrupts every read of it, and the first read to fail fails the whole search.
  std::vector<Json> selectSearchEach(std::string_view sql, const std::vector<std::vector<Json>>& valueSets,
                                     const std::string& view,
                                     std::chrono::milliseconds budget = kSearchTimeBudget);
  // The connections searches run on, at least two.
  static std::size_t searchConnections();

 private:
  class Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs the reads of one search through Database::selectSearch; it never writes (execute throws BareError).
class SearchExecutor final : public Executor {
 public:
  SearchExecutor(Database& database, std::string view) : database_(database), view_(std::move(view)) {}
  ExecuteResult execute(std::string_view sql, const std::vector<Json>& values = {}) override;
  Json select(std::string_view sql, const std::vector<Json>& values = {}) override;
  Json selectWithin(std::string_view sql, const std::vector<Json>& values,
                    std::chrono::milliseconds budget) override;
  std::vector<Json> selectEachWithin(std::string_view sql, const std::vector<std::vector<Json>>& valueSets,
                                     std::chrono::milliseconds budget) override;
  std::size_t parallelReads() const override { return Database::searchConnections(); }

 private:
  Database& database_;
  std::string view_;
};

inline constexpr const char* kSupersededSearchMessage = "A newer search replaced this one.";
inline constexpr const char* kSearchTimeoutMessage =
    "This search needs more time than a search may take. Add a word that fewer pages contain.";

// "<configDir>/com.quorvel.desktop/quorvel.db"; configDir defaults to $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path databasePath(const std::optional<std::filesystem::path>& configDir = std::nullopt);

// The value of a JSON text, or `fallback` when the text is not valid JSON.
Json parseJsonOr(std::string_view text, Json fallback);

}  // namespace quorvel::db
