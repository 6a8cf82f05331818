// What command handlers are given: the open database, the event hub that reaches the page, the platform
// services of the shell that hosts them, and the work that must stop with the program.
#pragma once

#include "bridge/events.h"
#include "commands/background_work.h"
#include "common/secret_store.h"
#include "db/database.h"

namespace quorvel::commands {

struct AppContext {
  db::Database& database;
  bridge::EventHub& events;
  SecretStore& secrets;
  BackgroundWork& background;
};

}  // namespace quorvel::commands
