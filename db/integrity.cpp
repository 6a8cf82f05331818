// The write guard's commit hook and the page checks. The hook answers non-zero to turn a commit into a
// rollback; the connection maps SQLite's SQLITE_CONSTRAINT_COMMITHOOK back to kWritesStoppedMessage.
#include "db/integrity.h"

#include <sqlite3.h>

#include "db/connection.h"
#include "db/disk_space.h"

namespace quorvel::db {
namespace {

constexpr char kQuickCheck[] = "PRAGMA quick_check(20)";
constexpr char kIntegrityCheck[] = "PRAGMA integrity_check(20)";
// Counted in SQLite virtual machine instructions, not rows or pages.
constexpr int kStepsBetweenCancelChecks = 10000;
constexpr char kReadSetting[] = "SELECT value_json FROM app_settings WHERE key = $1";

// Damage is what SQLite calls damage; a lock is a lock; everything else only means the check did not run.
Verdict verdictOfFailure(int code) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
  // SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Verdict::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Verdict::Locked;
    default:
      return Verdict::Unchecked;
  }
}

}  // namespace

// The hook reads the flag at each commit, so raising or lowering the guard also takes effect on
// connections already open.
ConnectionSetup WriteGuard::setupStep() {
  return [this](sqlite3* connection) {
    sqlite3_commit_hook(
        connection,
        [](void* guard) -> int { return static_cast<WriteGuard*>(guard)->writesStopped() ? 1 : 0; }, this);
  };
}

IntegrityReport checkIntegrity(const std::filesystem::path& file, CheckDepth depth,
                               const std::vector<ConnectionSetup>& setup, const std::atomic<bool>* cancel) {
  sqlite3* raw = nullptr;
  installWalIndexGuard();
  const int status = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Owned before the status is tested, because a failed open usually still yields a handle that
  // holds the error text and must be closed.
  const SqliteHandle handle(raw);
  if (status != SQLITE_OK) {
    return {verdictOfFailure(status),
            handle ? databaseErrorText(handle.get()) : "unable to open the database"};
  }
  sqlite3_extended_result_codes(handle.get(), 1);
  sqlite3_busy_timeout(handle.get(), Connection::kBusyTimeoutMs);
  try {
    for (const ConnectionSetup& step : setup) step(handle.get());
  } catch (const std::exception& error) {
    return {Verdict::Unchecked, error.what()};
  }
  if (cancel != nullptr) {
    // A non-zero answer makes the running step fail with SQLITE_INTERRUPT, which maps to
    // Unchecked.
    sqlite3_progress_handler(
        handle.get(), kStepsBetweenCancelChecks,
        [](void* flag) -> int { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(cancel));
  }

  // Reads the connection's latest error, so it must run before another call on the handle replaces
  // it.
  auto failed = [&] {
    return IntegrityReport{verdictOfFailure(sqlite3_extended_errcode(handle.get())),
                           databaseErrorText(handle.get())};
  };
  sqlite3_stmt* rawStatement = nullptr;
  const char* sql = depth == CheckDepth::Full ? kIntegrityCheck : kQuickCheck;
  if (sqlite3_prepare_v2(handle.get(), sql, -1, &rawStatement, nullptr) != SQLITE_OK) return failed();
  const StatementHandle statement(rawStatement);
  std::string findings;
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    // A failure midway discards the findings gathered so far; the error code alone decides the
    // verdict.
    if (step != SQLITE_ROW) return failed();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    const std::string line = text != nullptr ? text : "";
    if (line == "ok") continue;
    if (!findings.empty()) findings += "\n";
    findings += line;
  }
  if (findings.empty()) return {Verdict::Sound, ""};
  return {Verdict::Damaged, findings};
}

std::optional<std::string> quickCheck(const std::filesystem::path& file,
                                      const std::vector<ConnectionSetup>& setup,
                                      const std::atomic<bool>* cancel) {
  IntegrityReport report = checkIntegrity(file, CheckDepth::Quick, setup, cancel);
  if (report.verdict != Verdict::Damaged) return std::nullopt;
  // A member of a local is not moved implicitly; without the move the text would be copied.
  return std::move(report.findings);
}

// No busy time-out is set, so a locked file gives nullopt at once instead of waiting.
std::optional<std::string> peekSetting(const std::filesystem::path& file, const std::string& key) {
  sqlite3* raw = nullptr;
  installWalIndexGuard();
  const int status = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const SqliteHandle handle(raw);
  if (status != SQLITE_OK) return std::nullopt;
  sqlite3_stmt* rawStatement = nullptr;
  if (sqlite3_prepare_v2(handle.get(), kReadSetting, -1, &rawStatement, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  const StatementHandle statement(rawStatement);
  sqlite3_bind_text(statement.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  if (text == nullptr) return std::nullopt;
  // Copied here because the column's text is freed with the statement.
  return std::string(text);
}

}  // namespace quorvel::db
