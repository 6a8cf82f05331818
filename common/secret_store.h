// The per-user credential store, behind an interface so the application layer never sees the platform API.
#pragma once

#include <optional>
#include <string>

namespace quorvel {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Each fails with AppError when no credential store is available; never falls back to plain text.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  virtual void write(const std::string& name, const std::string& secret) = 0;
  virtual void remove(const std::string& name) = 0;
};

}  // namespace quorvel
