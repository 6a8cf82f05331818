// The cloud access token in the per-user credential store, entry "quorvel.desktop.accessToken", and nowhere
// else: not in the database, the web view or any log. The interface only ever learns whether one is stored.
#pragma once

#include <optional>
#include <string>

#include "common/secret_store.h"

namespace quorvel::cloud {

inline constexpr const char* kAccessTokenEntry = "quorvel.desktop.accessToken";

// The stored token, or nothing when none (or an empty one) is stored. Fails with the store's AppError.
std::optional<std::string> loadAccessToken(SecretStore& store);
// Replaces any earlier token. An empty token clears the entry instead.
void saveAccessToken(SecretStore& store, const std::string& token);
void clearAccessToken(SecretStore& store);

// One-time move of a token the interface found in its web storage: stored when the credential store holds
// none yet (a token already there wins). Returns whether a token is stored afterwards.
bool migrateAccessToken(SecretStore& store, const std::string& webStorageToken);

}  // namespace quorvel::cloud
