/*
 * Keeps listeners under a mutex and passes each event to them in subscription order, on the
 * emitting thread.
 */
#include "bridge/events.h"

#include <algorithm>

namespace quorvel::bridge {

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  // Listeners are called from a copy, outside the lock, so one may subscribe or unsubscribe
  // without deadlock.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : listeners_) targets.push_back(entry.second);
  }
  for (const auto& listener : targets) listener(event, payload);
}

}  // namespace quorvel::bridge
