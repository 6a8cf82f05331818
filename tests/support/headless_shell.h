// Test helpers: a temporary folder that removes itself, and a real quorvel-headless process driven over
// loopback HTTP, so end-to-end tests exercise exactly what the interface does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct HttpAnswer {
  int status = 0;  // 0 when the request did not reach the server
  std::string body;
  std::string contentType;
  std::multimap<std::string, std::string> headers;

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Where a suite's shell looks for the cloud unless the suite starts a stand-in of its own: a closed port
// on this machine, so no suite ever reaches the public cloud.
inline constexpr char kLocalCloudApiUrl[] = "http://localhost:3000/api/v1";

class HeadlessShell {
 public:
  // Starts quorvel-headless with --config-dir `configDir` plus `extraArgs`, and waits for its ready line.
  // Throws std::runtime_error when it exits first (see startFailure for a start that must fail).
  explicit HeadlessShell(const std::filesystem::path& configDir, std::vector<std::string> extraArgs = {});
  ~HeadlessShell();  // SIGTERM, then SIGKILL if it does not stop in time
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // POST <url>ipc/<name> with the token and `args` as the JSON body.
  HttpAnswer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) const;
  // Any request: method "GET" or "POST"; headers are sent as given (the token is not added).
  HttpAnswer request(const std::string& method, const std::string& path, const std::string& body = {},
                     const std::multimap<std::string, std::string>& headers = {}) const;

  // Sends SIGTERM and returns the exit status (or 128 + signal); SIGKILL (137) when it is still running after
  // `grace`.
  int terminate(std::chrono::milliseconds grace = std::chrono::seconds(20));
  // SIGKILL, as a crash would.
  void kill();

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Runs the binary with `args` to its end; returns the exit status and what it wrote to standard error.
  static std::pair<int, std::string> runToExit(const std::vector<std::string>& args);

  static std::string binaryPath();

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::string token_;
  int port_ = 0;
};

}  // namespace quorvel::testing
