// What command handlers are given: the open database, the event hub that reaches the page, and the
// platform services of the shell that hosts them.
#pragma once

#include "common/secret_store.h"
#include "bridge/events.h"
#include "db/database.h"

namespace quorvel::commands {

struct AppContext {
  db::Database& database;
  bridge::EventHub& events;
  SecretStore& secrets;
};

}  // namespace quorvel::commands
