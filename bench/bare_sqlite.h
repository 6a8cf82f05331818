// Raw SQLite for benchmarks that time a statement beside the application layer. Every failing call ends the
// program with SQLite's message, so a statement that does not prepare or run is never timed as a fast one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::bench {

[[noreturn]] inline void sqliteFailed(sqlite3* connection, const std::string& what) {
  std::fprintf(stderr, "benchmark stopped: %s failed: %s\n", what.c_str(),
               connection != nullptr ? sqlite3_errmsg(connection) : "no connection");
  std::exit(1);
}

inline void checkSqlite(sqlite3* connection, int code, const std::string& what) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) sqliteFailed(connection, what);
}

class BareConnection {
 public:
  BareConnection(const std::filesystem::path& file, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    handle_.reset(raw);
    checkSqlite(raw, code, "opening " + file.string());
  }
  sqlite3* get() const { return handle_.get(); }

  void exec(const std::string& sql) {
    checkSqlite(get(), sqlite3_exec(get(), sql.c_str(), nullptr, nullptr, nullptr), sql);
  }

 private:
  struct Close {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
  };
  std::unique_ptr<sqlite3, Close> handle_;
};

class BareStatement {
 public:
  BareStatement(sqlite3* connection, const std::string& sql) : connection_(connection), sql_(sql) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
    statement_.reset(raw);
    checkSqlite(connection, code, "preparing " + sql);
    if (raw == nullptr) sqliteFailed(connection, "preparing an empty statement " + sql);
  }

  // `name` as the statement writes it ("$1", "?2"); a name the statement lacks is an error too.
  void bind(const char* name, const std::string& text) {
    checkSqlite(
        connection_,
        sqlite3_bind_text(get(), index(name), text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
        std::string("binding ") + name);
  }
  void bind(const char* name, std::int64_t value) {
    checkSqlite(connection_, sqlite3_bind_int64(get(), index(name), value), std::string("binding ") + name);
  }
  void bind(const char* name, double value) {
    checkSqlite(connection_, sqlite3_bind_double(get(), index(name), value), std::string("binding ") + name);
  }

  // Steps through every row, reading every column as text; returns the row count and resets the statement.
  int runToEnd() {
    int rows = 0;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(get())) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(get()); ++c) sqlite3_column_text(get(), c);
      ++rows;
    }
    checkSqlite(connection_, code, "running " + sql_);
    sqlite3_reset(get());
    return rows;
  }

  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  int index(const char* name) const {
    const int found = sqlite3_bind_parameter_index(get(), name);
    if (found == 0) sqliteFailed(connection_, std::string("finding parameter ") + name + " of " + sql_);
    return found;
  }

  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  sqlite3* connection_;
  std::string sql_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace quorvel::bench
