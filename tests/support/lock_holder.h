// Another program holding a Library database: a child process named "lock-holder" that opens the file with
// SQLite, takes its lock and keeps it until the object is dropped. Either a write transaction in WAL mode
// (the log index's write lock: readers go on, writers wait) or exclusive locking mode (the file's own lock:
// nobody else reads or writes).
#pragma once

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

class LockHolder {
 public:
  enum class Mode { LogWriter, Exclusive };

  LockHolder(const std::filesystem::path& databaseFile, Mode mode) {
    int ready[2];
    int done[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    if (pipe(done) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_NAME, "lock-holder");
      close(ready[0]);
      close(done[1]);
      const std::string write = "INSERT INTO app_settings (key, value_json) VALUES ('held', '1');";
      const std::string sql = mode == Mode::LogWriter
                                  ? "BEGIN IMMEDIATE; " + write
                                  : "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; " + write;
      sqlite3* handle = nullptr;
      const bool held =
          sqlite3_open_v2(databaseFile.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      const char answer = held ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) _exit(1);
      char ignored = 0;
      if (read(done[0], &ignored, 1) < 0) _exit(1);  // returns when the test closes its end
      sqlite3_close_v2(handle);                      // nothing was committed: the write rolls back
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    release_ = done[1];
    char answer = 0;
    held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child took the lock.
  bool held() const { return held_; }
  // Ends the child, which lets the lock go.
  void release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace quorvel::testing
