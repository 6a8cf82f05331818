// What a real quorvel-headless does when its folder or database is in trouble: one table of faults, each with
// the outcome (comes up, or refuses with what it says) and the data found afterwards. The faults of a full or
// read-only disk run on a small tmpfs, or a loop-mounted ext4 where tmpfs would hide the fault, and need
// root; elsewhere they are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/library/page_text_repair.h"
#include "db/backup.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/integrity.h"
#include "db/migrator.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/support/small_disk.h"
#include "tests/support/headless_shell.h"
#include "tests/support/lock_holder.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing::HeadlessShell;
using testing::TempDir;

constexpr char kAlreadyRunning[] = "another Quorvel is already running on ";

// A tmpfs of a fixed size over a folder of the test, removed again at the end.
class Tmpfs {
 public:
  static std::unique_ptr<Tmpfs> mountAt(const std::filesystem::path& folder, const std::string& size) {
    std::filesystem::create_directories(folder);
    if (geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      return nullptr;
    }
    return std::unique_ptr<Tmpfs>(new Tmpfs(folder, size));
  }
  ~Tmpfs() { umount2(folder_.c_str(), MNT_DETACH); }
  void setReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, flags, ("size=" + size_).c_str()), 0);
  }
  // Writes a filler file until the disk is full.
  void fill() {
    const int fd = open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  }
  void freeSpace() { std::filesystem::remove(folder_ / "filler"); }

 private:
  Tmpfs(std::filesystem::path folder, std::string size)
      : folder_(std::move(folder)), size_(std::move(size)) {}
  std::filesystem::path folder_;
  std::string size_;
};

struct Env {
  TempDir temp;
  std::filesystem::path config = temp / "config";
  std::unique_ptr<Tmpfs> disk;
  std::unique_ptr<testing::SmallDisk> ext4;
  std::unique_ptr<HeadlessShell> running;       // a shell the case keeps running while the next one starts
  std::unique_ptr<testing::LockHolder> holder;  // another program holding the database

  std::filesystem::path databaseFile() const { return db::databasePath(config); }
  std::filesystem::path backups() const { return databaseFile().parent_path() / "backups"; }
  // The configuration folder on a tmpfs of `size`; false when this machine cannot mount one.
  bool onTmpfs(const std::string& size) {
    config = temp / "disk";
    disk = Tmpfs::mountAt(config, size);
    return disk != nullptr;
  }
  bool onExt4(int megabytes) {
    config = temp / "ext4";
    ext4 = testing::SmallDisk::mountExt4(config, megabytes);
    return ext4 != nullptr;
  }
};

// The settings the cases wrote; the core's own bookkeeping (the one-time page text mends) is left out.
nlohmann::json settingRows(const std::filesystem::path& file) {
  auto connection = db::Connection::open(file, db::defaultConnectionSetup());
  return connection->select(
      "SELECT key, value_json FROM app_settings WHERE key NOT LIKE 'filler-%' AND key NOT IN (?, ?) ORDER BY "
      "key",
      {library::kPageTextRepairSetting, library::kLostLettersMendSetting});
}

std::size_t migrationRows(const std::filesystem::path& file) {
  auto connection = db::Connection::open(file, db::defaultConnectionSetup());
  return connection->select("SELECT CAST(version AS INTEGER) AS v FROM _schema_migrations WHERE success")
      .size();
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeSetting(const HeadlessShell& shell, const std::string& key, const nlohmann::json& value) {
  const auto answer = shell.call("write_setting", {{"key", key}, {"value", value}});
  ASSERT_EQ(answer.status, 200) << answer.body;
}

// Waits for the background page check (and the first daily backup that follows a sound one).
nlohmann::json settledHealth(const HeadlessShell& shell, bool wantBackup) {
  nlohmann::json health;
  for (int attempt = 0; attempt < 300; ++attempt) {
    health = shell.call("database_health").json();
    if (health.value("status", "") != "checking" && (!wantBackup || !health["latestBackup"].is_null())) break;
    usleep(50'000);
  }
  return health;
}

// A Library with a backup: a setting written before the first start, whose daily backup holds it, then a
// second setting and enough rows to span many pages written after the backup.
void libraryWithBackup(Env& env) {
  {
    auto database = db::Database::open(env.databaseFile());
    database->execute("INSERT INTO app_settings (key, value_json) VALUES ('ui_language', '\"zh-Hant\"')");
  }
  HeadlessShell shell(env.config);
  ASSERT_FALSE(settledHealth(shell, true)["latestBackup"].is_null());
  writeSetting(shell, "ai_output_language", "zh-Hans");
  for (int i = 0; i < 60; ++i)
    writeSetting(shell, "filler-" + std::to_string(100 + i), std::string(1500, 'x'));
}

// A loopback port held by this test, so a shell told to serve on it stops right after its start-up.
class TakenPort {
 public:
  TakenPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(socket_, 1), 0);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { close(socket_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// A Library of `count` imported papers, and the backup the end of the import took.
void libraryWithPapers(Env& env, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path pdf = env.temp / ("paper-" + std::to_string(i) + ".pdf");
    testing::pdf::writeFile(pdf,
                            testing::pdf::simplePdf({testing::pdf::textOps({"Paper " + std::to_string(i)})}));
    paths.push_back(pdf.string());
  }
  HeadlessShell shell(env.config);
  const auto imported = shell.call("import_pdf_files", {{"paths", paths}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  ASSERT_EQ(imported.json()["imported"], count);
  // The backup waits on the files queue behind the import's recognition of its short pages: on a loaded
  // machine, or one of two processors, that can take a minute or more.
  for (int attempt = 0; attempt < 2400; ++attempt) {
    const std::vector<db::BackupInfo> backups = db::describeBackups(env.backups());
    if (!backups.empty() && backups.front().reason == db::kImportReason && backups.front().papers == count)
      return;
    usleep(50'000);
  }
  FAIL() << "no backup was taken after the import";
}

// A copy of an empty Library in the backups, named as if taken a minute from now: newer than the import's
// copy, and worse.
void addNewerEmptyBackup(Env& env) {
  TempDir other;
  const std::filesystem::path empty = db::databasePath(other.path());
  { db::Database::open(empty); }
  const std::time_t later = std::time(nullptr) + 60;
  std::tm utc{};
  gmtime_r(&later, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S.000Z", &utc);
  std::filesystem::copy_file(empty, env.backups() / ("quorvel-" + std::string(stamp) + "-daily.db"));
}

void overwritePageOne(const std::filesystem::path& file) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  std::string noise(4096, '\0');
  unsigned state = 99;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

std::vector<std::string> damagedCopies(const std::filesystem::path& databaseFile) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(databaseFile.parent_path())) {
    if (entry.path().filename().string().starts_with("quorvel.db.damaged-")) found.push_back(entry.path());
  }
  return found;
}

struct FaultCase {
  const char* name;
  std::function<void(Env&)> prepare;
  std::vector<std::string> extraArgs;
  bool comesUp;
  std::vector<std::string> said;     // in standard error when it refuses to start
  std::vector<std::string> notSaid;  // never in standard error
  std::function<void(Env&, HeadlessShell*)> after;
};

const FaultCase kFaults[] = {
    {"second shell on a folder in use",
     [](Env& env) {
       env.running = std::make_unique<HeadlessShell>(env.config);
       writeSetting(*env.running, "ui_language", "zh-Hans");
     },
     {},
     false,
     {kAlreadyRunning},
     {},
     [](Env& env, HeadlessShell*) {
       // The first one goes on serving and writing; its writes are all there once it stops.
       writeSetting(*env.running, "ai_output_language", "zh-Hant");
       EXPECT_EQ(env.running->call("read_language_settings").json()["uiLanguage"], "zh-Hans");
       EXPECT_EQ(env.running->terminate(), 0);
       EXPECT_EQ(settingRows(env.databaseFile()),
                 nlohmann::json::parse(R"([{"key": "ai_output_language", "value_json": "\"zh-Hant\""},
                                           {"key": "ui_language", "value_json": "\"zh-Hans\""}])"));
       HeadlessShell again(env.config);
       EXPECT_EQ(again.call("read_language_settings").json()["uiLanguage"], "zh-Hans");
     }},
    {"database written by a newer version",
     [](Env& env) {
       {
         HeadlessShell shell(env.config);
         writeSetting(shell, "ui_language", "zh-Hans");
       }
       auto connection = db::Connection::open(env.databaseFile(), db::defaultConnectionSetup());
       connection->execute(
           "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
           "VALUES (999, 'from a newer program', TRUE, x'00', 1)");
     },
     {},
     false,
     {"migration 999 was previously applied but is missing in the resolved migrations"},
     {"restore"},
     [](Env& env, HeadlessShell*) {
       // Refused again, with the same bytes on disk and no copy made for a migration that never ran.
       const std::string before = fileBytes(env.databaseFile());
       EXPECT_EQ(HeadlessShell::runToExit({"--config-dir", env.config.string()}).first, 101);
       EXPECT_EQ(fileBytes(env.databaseFile()), before);
       std::error_code none;
       for (const auto& entry : std::filesystem::directory_iterator(env.backups(), none)) {
         EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("before-migration")));
       }
     }},
    {"damaged pages found after start",
     [](Env& env) {
       libraryWithBackup(env);
       const auto size = std::filesystem::file_size(env.databaseFile());
       std::fstream out(env.databaseFile(), std::ios::binary | std::ios::in | std::ios::out);
       out.seekp(static_cast<std::streamoff>(size - 4096));
       const std::string garbage(4096, '\xA5');
       out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
     },
     {},
     true,
     {},
     {},
     [](Env& env, HeadlessShell* shell) {
       const nlohmann::json health = settledHealth(*shell, false);
       EXPECT_EQ(health["status"], "damaged");
       EXPECT_FALSE(health["latestBackup"].is_null());
       // Reads go on; writes are refused (by the guard, or by SQLite where they touch the damaged page).
       EXPECT_EQ(shell->call("read_language_settings").json()["uiLanguage"], "zh-Hant");
       const auto refused = shell->call("write_setting", {{"key", "ui_language"}, {"value", "en"}});
       EXPECT_NE(refused.status, 200);
       EXPECT_THAT(refused.body,
                   ::testing::AnyOf(HasSubstr(db::kWritesStoppedMessage), HasSubstr("malformed")));
       // The latest backup comes back; the damaged file is kept beside the database.
       const nlohmann::json restored = shell->call("restore_backup").json();
       EXPECT_EQ(restored["status"], "sound") << restored.dump();
       EXPECT_TRUE(std::filesystem::exists(restored.value("damagedCopy", "")));
       writeSetting(*shell, "ui_language", "en");
       EXPECT_EQ(shell->terminate(), 0);
       EXPECT_EQ(settingRows(env.databaseFile()),
                 nlohmann::json::parse(R"([{"key": "ui_language", "value_json": "\"en\""}])"))
           << "the backup's state, then the new write";
       EXPECT_EQ(db::quickCheck(env.databaseFile()), std::nullopt);
     }},
    {"file that is no longer a database",
     [](Env& env) {
       libraryWithBackup(env);
       std::ofstream(env.databaseFile(), std::ios::binary | std::ios::trunc) << std::string(10000, 'Z');
     },
     {},
     false,
     {"file is not a database", "the backup to restore is", "start with --restore-backup"},
     {},
     [](Env& env, HeadlessShell*) {
       HeadlessShell restored(env.config, {"--restore-backup"});
       EXPECT_EQ(restored.call("read_language_settings").json()["uiLanguage"], "zh-Hant");
       EXPECT_EQ(restored.terminate(), 0);
       bool keptDamaged = false;
       for (const auto& entry : std::filesystem::directory_iterator(env.databaseFile().parent_path())) {
         if (entry.path().filename().string().starts_with("quorvel.db.damaged-")) {
           keptDamaged = fileBytes(entry.path()) == std::string(10000, 'Z');
         }
       }
       EXPECT_TRUE(keptDamaged) << "the damaged file is moved aside, never deleted";
     }},
    {"read-only folder",
     [](Env& env) {
       if (!env.onTmpfs("16m")) GTEST_SKIP() << "needs root to mount a tmpfs";
       {
         HeadlessShell shell(env.config);
         writeSetting(shell, "ui_language", "zh-Hans");
       }
       env.disk->setReadOnly(true);
     },
     {},
     false,
     {"unable to"},
     {"damaged", "restore", "is full"},
     [](Env& env, HeadlessShell*) {
       env.disk->setReadOnly(false);
       HeadlessShell again(env.config);
       EXPECT_EQ(again.call("read_language_settings").json()["uiLanguage"], "zh-Hans");
       EXPECT_EQ(again.terminate(), 0);
       EXPECT_EQ(migrationRows(env.databaseFile()), db::builtInMigrations().size());
     }},
    {"disk full at the first start, then freed",
     [](Env& env) {
       if (!env.onTmpfs("2m")) GTEST_SKIP() << "needs root to mount a tmpfs";
       env.disk->fill();
     },
     {},
     false,
     {"not enough space on its disk", "/disk/com.quorvel.desktop is full: about"},
     {"damaged", "restore"},
     [](Env& env, HeadlessShell*) {
       env.disk->freeSpace();
       HeadlessShell again(env.config);
       writeSetting(again, "ui_language", "zh-Hans");
       EXPECT_EQ(again.terminate(), 0);
       EXPECT_EQ(migrationRows(env.databaseFile()), db::builtInMigrations().size());
     }},
    {"disk full while running, then freed and retried",
     [](Env& env) {
       if (!env.onTmpfs("8m")) GTEST_SKIP() << "needs root to mount a tmpfs";
     },
     {},
     true,
     {},
     {},
     [](Env& env, HeadlessShell* shell) {
       writeSetting(*shell, "ui_language", "zh-Hans");
       settledHealth(*shell, true);
       env.disk->fill();
       const std::string large(512 * 1024, 'y');
       const auto refused = shell->call("write_setting", {{"key", "large"}, {"value", large}});
       EXPECT_NE(refused.status, 200);
       EXPECT_THAT(refused.body, HasSubstr("full"));
       env.disk->freeSpace();
       writeSetting(*shell, "large", large);
       EXPECT_EQ(shell->terminate(), 0);
       const nlohmann::json rows = settingRows(env.databaseFile());
       ASSERT_EQ(rows.size(), 2u);
       EXPECT_EQ(rows[0]["key"], "large");
       EXPECT_EQ(rows[1]["value_json"], "\"zh-Hans\"");
     }},
    {"random bytes over page 1, with a newer but emptier backup",
     [](Env& env) {
       libraryWithPapers(env, 3);
       addNewerEmptyBackup(env);
       overwritePageOne(env.databaseFile());
     },
     {},
     false,
     {"file is not a database", "the backup to restore is", ", with 3 papers", "start with --restore-backup"},
     {},
     [](Env& env, HeadlessShell*) {
       // On a port already taken the shell stops right after the restore and the start that follows it.
       const TakenPort taken;
       const auto [status, errors] = HeadlessShell::runToExit(
           {"--config-dir", env.config.string(), "--restore-backup", "--port", std::to_string(taken.port())});
       EXPECT_EQ(status, 1) << errors;
       EXPECT_THAT(errors, HasSubstr(", with 3 papers; the damaged file is kept as "));
       EXPECT_EQ(db::countPapers(env.databaseFile()), 3) << "the best backup, not the newest";
       EXPECT_EQ(damagedCopies(env.databaseFile()).size(), 1u);
       HeadlessShell again(env.config);
       EXPECT_EQ(again.call("list_library_papers", {{"limit", 10}}).json().size(), 3u);
     }},
    {"restoring over a sound Library is refused",
     [](Env& env) { libraryWithPapers(env, 2); },
     {"--restore-backup"},
     false,
     {"is sound; no backup was restored"},
     {},
     [](Env& env, HeadlessShell*) {
       EXPECT_TRUE(damagedCopies(env.databaseFile()).empty());
       EXPECT_EQ(db::countPapers(env.databaseFile()), 2);
     }},
    {"database held by another program",
     [](Env& env) {
       {
         HeadlessShell shell(env.config);
         writeSetting(shell, "ui_language", "zh-Hans");
         settledHealth(shell, true);
       }
       env.holder =
           std::make_unique<testing::LockHolder>(env.databaseFile(), testing::LockHolder::Mode::LogWriter);
       ASSERT_TRUE(env.holder->held());
     },
     {},
     false,
     {"database is locked", "is in use by another program: lock-holder, process "},
     {"damaged", "restore"},
     [](Env& env, HeadlessShell*) {
       EXPECT_TRUE(damagedCopies(env.databaseFile()).empty());
       env.holder->release();
       HeadlessShell again(env.config);
       EXPECT_EQ(again.call("read_language_settings").json()["uiLanguage"], "zh-Hans");
       EXPECT_EQ(again.terminate(), 0);
       EXPECT_EQ(settingRows(env.databaseFile()),
                 nlohmann::json::parse(R"([{"key": "ui_language", "value_json": "\"zh-Hans\""}])"))
           << "the holder's write never committed, and nothing was restored";
     }},
    {"log left by a crash on a full ext4 disk",
     [](Env& env) {
       if (!env.onExt4(8)) GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
       {
         HeadlessShell shell(env.config);
         for (int i = 0; i < 20; ++i)
           writeSetting(shell, "filler-" + std::to_string(i), std::string(3000, 'x'));
         writeSetting(shell, "ui_language", "zh-Hans");
         shell.kill();
       }
       ASSERT_TRUE(std::filesystem::exists(env.databaseFile().string() + "-shm"));
       env.ext4->fill();
     },
     {},
     false,
     {"not enough space on its disk", "is full: about"},
     {"damaged", "restore"},
     [](Env& env, HeadlessShell*) {
       env.ext4->freeSpace();
       HeadlessShell again(env.config);
       EXPECT_EQ(again.call("read_language_settings").json()["uiLanguage"], "zh-Hans") << "every write kept";
     }},
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

class StartupFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StartupFault, EndsWithItsOutcomeAndKeepsTheData) {
  const FaultCase& fault = GetParam();
  Env env;
  fault.prepare(env);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> args{"--config-dir", env.config.string()};
  args.insert(args.end(), fault.extraArgs.begin(), fault.extraArgs.end());
  if (fault.comesUp) {
    HeadlessShell shell(env.config, fault.extraArgs);
    fault.after(env, &shell);
  } else {
    const auto [status, errors] = HeadlessShell::runToExit(args);
    EXPECT_EQ(status, 101) << "never a signal; " << errors;
    EXPECT_THAT(errors, HasSubstr("an error occurred while running the application"));
    for (const std::string& text : fault.said) EXPECT_THAT(errors, HasSubstr(text));
    for (const std::string& text : fault.notSaid) EXPECT_THAT(errors, ::testing::Not(HasSubstr(text)));
    fault.after(env, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StartupFault, ::testing::ValuesIn(kFaults), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Two shells started at the same moment on an empty folder, each of which stops right after start-up because
// its port is taken: whichever gets the folder migrates it; the other is refused at the folder lock (or, when
// it came second, finds every migration recorded). Neither fails half-way through a migration.
TEST(StartupRace, TwoFirstStartsOnAnEmptyFolder) {
  const TakenPort taken;
  const std::string port = std::to_string(taken.port());

  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir temp;
    const std::filesystem::path config = temp / "config";
    auto start = [&] { return HeadlessShell::runToExit({"--config-dir", config.string(), "--port", port}); };
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    for (const auto& [status, errors] : {first.get(), second.get()}) {
      EXPECT_NE(status, 0);
      EXPECT_THAT(errors, ::testing::Not(HasSubstr("already exists")));
      EXPECT_THAT(errors, ::testing::Not(HasSubstr("executing migration")));
    }
    EXPECT_EQ(migrationRows(db::databasePath(config)), db::builtInMigrations().size());
  }
}

}  // namespace
}  // namespace quorvel
