// The per-user credential store of the desktop session (the Secret Service over D-Bus, through libsecret).
// Entries are stored under one schema with a single attribute "name". When no secret service answers, every
// call fails with an AppError that says so; nothing is ever written anywhere else instead.
#pragma once

#include "common/secret_store.h"

namespace quorvel::secrets {

class LibsecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& secret) override;
  void remove(const std::string& name) override;
};

// The sentence every failure of the credential store carries.
inline constexpr const char* kSecretServiceUnavailable =
    "The system credential store is not available. Unlock or start your keyring (Secret Service) and try "
    "again.";

}  // namespace quorvel::secrets
