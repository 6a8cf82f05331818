/*
 * Keeps named secrets in the desktop's secret service through libsecret's blocking calls. An entry
 * is found by its name attribute under one schema, so read, write and remove must share schema()
 * to reach the same item. Errors and passwords go into owning handles, and a reported error leaves
 * as the AppError from fail().
 */
#include "shell/secrets/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "common/errors.h"

namespace quorvel::secrets {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.quorvel.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// unique_ptr skips its deleter for null, so g_error_free runs only when an error was set.
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorDeleter>;

struct PasswordDeleter {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordHandle = std::unique_ptr<gchar, PasswordDeleter>;

// The service's own text may name D-Bus details that mean nothing to the researcher; the fixed sentence
// says what to do. The secret itself is never part of any message.
[[noreturn]] void fail() {
  throw AppError(kSecretServiceUnavailable, "SecretStoreError");
}

}  // namespace

std::optional<std::string> LibsecretStore::read(const std::string& name) {
  GError* raw = nullptr;
  PasswordHandle password(
      secret_password_lookup_sync(schema(), nullptr, &raw, "name", name.c_str(), nullptr));
  ErrorHandle error(raw);
  if (error) fail();
  // Null without an error means no entry has this name, which is not a failure.
  if (!password) return std::nullopt;
  return std::string(password.get());
}

void LibsecretStore::write(const std::string& name, const std::string& secret) {
  GError* raw = nullptr;
  const std::string label = "Quorvel Desktop: " + name;
  // Storing under a name already in use replaces that entry's secret.
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                 &raw, "name", name.c_str(), nullptr);
  ErrorHandle error(raw);
  if (error || !stored) fail();
}

void LibsecretStore::remove(const std::string& name) {
  GError* raw = nullptr;
  // The result is ignored because false without an error only means nothing matched, so removing
  // an absent name succeeds.
  secret_password_clear_sync(schema(), nullptr, &raw, "name", name.c_str(), nullptr);
  ErrorHandle error(raw);
  if (error) fail();
}

}  // namespace quorvel::secrets
