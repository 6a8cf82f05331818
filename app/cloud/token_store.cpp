/*
 * Wraps one SecretStore entry so that an empty token and a missing one mean the same, both when
 * reading and when saving.
 */
#include "app/cloud/token_store.h"

namespace quorvel::cloud {

std::optional<std::string> loadAccessToken(SecretStore& store) {
  auto token = store.read(kAccessTokenEntry);
  if (token && token->empty()) return std::nullopt;
  return token;
}

void saveAccessToken(SecretStore& store, const std::string& token) {
  if (token.empty()) {
    store.remove(kAccessTokenEntry);
    return;
  }
  store.write(kAccessTokenEntry, token);
}

void clearAccessToken(SecretStore& store) {
  store.remove(kAccessTokenEntry);
}

bool migrateAccessToken(SecretStore& store, const std::string& webStorageToken) {
  // Checked first so a stored token is not overwritten; an empty entry counts as none and can be
  // replaced.
  if (loadAccessToken(store)) return true;
  if (webStorageToken.empty()) return false;
  saveAccessToken(store, webStorageToken);
  return true;
}

}  // namespace quorvel::cloud
