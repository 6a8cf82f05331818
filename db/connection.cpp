// One SQLite connection: opening with the connection settings, the per-connection statement cache,
// parameter binding and the conversion of result values to JSON.
#include "db/connection.h"

#include <charconv>
#include <cstring>

#include "common/errors.h"
#include "common/utf8.h"
#include "db/disk_space.h"

namespace quorvel::db {
namespace {

constexpr char kForeignKeysOn[] = "PRAGMA foreign_keys = ON";
// Reads the schema, which is the first read of the file: a file that is not a database fails here.
constexpr char kReadSchema[] = "SELECT count(*) FROM sqlite_master";
constexpr std::size_t kMaxCachedQueries = 256;

// How a result column's values become JSON, chosen by the column's declared type.
enum class ColumnKind { Untyped, Integer, Real, Text, Boolean, DateTime, Blob };

ColumnKind columnKind(sqlite3_stmt* statement, int column) {
  const char* declared = sqlite3_column_decltype(statement, column);
  // An expression, or a column declared without a type (the full-text index's columns): go by the value.
  if (declared == nullptr || *declared == '\0') return ColumnKind::Untyped;
  struct Named {
    const char* name;
    ColumnKind kind;
  };
  static constexpr Named kKnown[] = {
      {"INTEGER", ColumnKind::Integer}, {"NUMERIC", ColumnKind::Integer},   {"REAL", ColumnKind::Real},
      {"TEXT", ColumnKind::Text},       {"BOOLEAN", ColumnKind::Boolean},   {"DATE", ColumnKind::DateTime},
      {"TIME", ColumnKind::DateTime},   {"DATETIME", ColumnKind::DateTime}, {"BLOB", ColumnKind::Blob},
  };
  for (const Named& known : kKnown) {
    if (sqlite3_stricmp(declared, known.name) == 0) return known.kind;
  }
  throw BareError(std::string("unsupported datatype: ") + declared);
}

Json blobValue(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  Json array = Json::array();
  for (int i = 0; i < size; ++i) array.push_back(bytes[i]);
  return array;
}

// The declared type picks the JSON form of values of its own storage class (INTEGER 1 in a BOOLEAN column
// is true); a value stored in another class is converted by that class, so nothing is truncated or garbled.
Json columnValue(sqlite3_stmt* statement, int column, ColumnKind kind) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER: {
      const sqlite3_int64 value = sqlite3_column_int64(statement, column);
      if (kind == ColumnKind::Boolean) return value != 0;
      if (kind == ColumnKind::Real) return static_cast<double>(value);
      return static_cast<std::int64_t>(value);
    }
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      if (kind == ColumnKind::Boolean) return value != 0.0;
      return value;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::string_view value(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      if (!isValidUtf8(value)) return nullptr;
      return std::string(value);
    }
    default:
      return blobValue(statement, column);
  }
}

// The value position a parameter takes: "$3", "?3", ":3" or "@3" is the third value; a bare "?" counts
// along. Named parameters have no position in a list of values and are refused.
std::size_t parameterPosition(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_bind_parameter_name(statement, index);
  if (name == nullptr) return static_cast<std::size_t>(index);
  const std::size_t length = std::strlen(name);
  std::size_t position = 0;
  const auto [end, error] = std::from_chars(name + 1, name + length, position);
  if (length < 2 || error != std::errc() || end != name + length || position == 0) {
    throw BareError(std::string("unsupported parameter ") + name + ": use $1, $2, ...");
  }
  return position;
}

void bindValue(sqlite3* handle, sqlite3_stmt* statement, int index, const Json& value) {
  int status = SQLITE_OK;
  switch (value.type()) {
    case Json::value_t::null:
      status = sqlite3_bind_null(statement, index);
      break;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      status = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Json::value_t::number_integer:
      status = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      status = number <= static_cast<std::uint64_t>(INT64_MAX)
                   ? sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number))
                   : sqlite3_bind_double(statement, index, static_cast<double>(number));
      break;
    }
    case Json::value_t::number_float:
      status = sqlite3_bind_double(statement, index, value.get<double>());
      break;
    case Json::value_t::boolean:
      status = sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
      break;
    default:  // arrays and objects are stored as their JSON text
      const std::string text = value.dump();
      status = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
  }
  if (status != SQLITE_OK) throwDatabaseError(handle);
}

void bindValues(sqlite3* handle, sqlite3_stmt* statement, const std::vector<Json>& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    const std::size_t position = parameterPosition(statement, index);
    if (position > values.size()) {
      throw BareError("wrong number of parameters: $" + std::to_string(position) + " requested but only " +
                      std::to_string(values.size()) + " given");
    }
    bindValue(handle, statement, index, values[position - 1]);
  }
}

// Leaves a cached statement ready for its next use, whatever happened during this one.
struct StatementReset {
  sqlite3_stmt* statement;
  ~StatementReset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

}  // namespace

std::string databaseErrorText(sqlite3* handle) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(handle)) + ") " +
         sqlite3_errmsg(handle);
}

void throwDatabaseError(sqlite3* handle) {
  const int code = sqlite3_extended_errcode(handle);
  const StorageProblem problem = classifyStorageFailure(code, sqlite3_system_errno(handle));
  if (problem != StorageProblem::None) throw StorageError(problem, code, databaseErrorText(handle));
  throw DatabaseError(databaseErrorText(handle), code);
}

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file,
                                             const std::vector<ConnectionSetup>& setup) {
  sqlite3* raw = nullptr;
  installWalIndexGuard();
  const int status = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqliteHandle handle(raw);
  if (status != SQLITE_OK) {
    if (!handle)
      throw DatabaseError(
          "error returned from database: (code: " + std::to_string(status) + ") out of memory", status);
    throwDatabaseError(handle.get());
  }
  sqlite3_extended_result_codes(handle.get(), 1);
  std::unique_ptr<Connection> connection(new Connection(std::move(handle)));
  connection->runScript(kForeignKeysOn);
  sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMs);
  for (const ConnectionSetup& step : setup) step(connection->handle());
  connection->runScript(kReadSchema);
  return connection;
}

void Connection::runScript(const std::string& sql) {
  if (sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throwDatabaseError(handle());
}

bool Connection::rollBackOpenTransaction() {
  if (sqlite3_get_autocommit(handle()) != 0) return false;
  sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return true;
}

Connection::CachedQuery& Connection::cachedQuery(std::string_view sql) {
  const std::string key(sql);
  if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  // SQL texts are constants of the program, so the cache stays small; the bound only guards against a caller
  // that builds texts at run time.
  if (cache_.size() >= kMaxCachedQueries) cache_.clear();
  return cache_[key];
}

void Connection::run(std::string_view sql, const std::vector<Json>& values, const StatementHooks& hooks) {
  CachedQuery& query = cachedQuery(sql);
  for (std::size_t next = 0;; ++next) {
    if (next == query.statements.size()) {
      if (query.complete) return;
      const char* start = sql.data() + query.preparedUpTo;
      const char* tail = nullptr;
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(handle(), start, static_cast<int>(sql.size() - query.preparedUpTo),
                             SQLITE_PREPARE_PERSISTENT, &raw, &tail) != SQLITE_OK) {
        throwDatabaseError(handle());
      }
      query.preparedUpTo = static_cast<std::size_t>(tail - sql.data());
      if (raw == nullptr) {  // only white space or comments were left
        query.complete = true;
        return;
      }
      query.statements.emplace_back(raw);
      if (query.preparedUpTo >= sql.size()) query.complete = true;
    }
    sqlite3_stmt* statement = query.statements[next].get();
    StatementReset reset{statement};
    bindValues(handle(), statement, values);
    if (hooks.beforeSteps) hooks.beforeSteps(statement);
    for (;;) {
      const int status = sqlite3_step(statement);
      if (status == SQLITE_DONE) break;
      if (status != SQLITE_ROW) throwDatabaseError(handle());
      if (hooks.onRow) hooks.onRow(statement);
    }
    if (hooks.afterSteps) hooks.afterSteps(statement);
  }
}

ExecuteResult Connection::execute(std::string_view sql, const std::vector<Json>& values) {
  ExecuteResult result;
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE on the connection, so a statement
  // counts only when the connection's running total moved while it ran (a CREATE or a SELECT adds nothing).
  sqlite3_int64 totalBefore = 0;
  run(sql, values,
      {.beforeSteps = [&](sqlite3_stmt*) { totalBefore = sqlite3_total_changes64(handle()); },
       .onRow = {},
       .afterSteps =
           [&](sqlite3_stmt*) {
             if (sqlite3_total_changes64(handle()) != totalBefore)
               result.rowsAffected += sqlite3_changes64(handle());
           }});
  result.lastInsertId = sqlite3_last_insert_rowid(handle());
  return result;
}

Json Connection::select(std::string_view sql, const std::vector<Json>& values) {
  Json rows = Json::array();
  std::vector<ColumnKind> kinds;
  run(sql, values,
      {.beforeSteps =
           [&](sqlite3_stmt* statement) {
             // Decided before the first step, so an unsupported column fails the query whatever rows it has.
             kinds.clear();
             for (int column = 0; column < sqlite3_column_count(statement); ++column) {
               kinds.push_back(columnKind(statement, column));
             }
           },
       .onRow =
           [&](sqlite3_stmt* statement) {
             Json row = Json::object();
             for (int column = 0; column < static_cast<int>(kinds.size()); ++column) {
               row[sqlite3_column_name(statement, column)] = columnValue(statement, column, kinds[column]);
             }
             rows.push_back(std::move(row));
           },
       .afterSteps = {}});
  return rows;
}

}  // namespace quorvel::db
