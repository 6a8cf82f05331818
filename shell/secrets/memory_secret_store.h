// A credential store held in memory, for tests and for a headless shell started with --memory-secrets.
// Nothing it holds outlives the process.
#pragma once

#include <map>
#include <mutex>

#include "common/secret_store.h"

namespace quorvel::secrets {

class MemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& name) override {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void write(const std::string& name, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    entries_[name] = secret;
  }
  void remove(const std::string& name) override {
    std::lock_guard lock(mutex_);
    entries_.erase(name);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace quorvel::secrets
