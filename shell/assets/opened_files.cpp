/*
 * Holds paths in a queue shared by add() and take() under mutex_. The event carries only the
 * number waiting, and it is emitted after the lock is released, so a listener that calls take()
 * cannot deadlock on it.
 */
#include "shell/assets/opened_files.h"

namespace quorvel::shell {

void OpenedFiles::add(std::vector<std::string> paths, bridge::EventHub& events) {
  if (paths.empty()) return;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    waiting = paths_.size();
  }
  events.emit(kFilesOpenedEvent, {{"count", waiting}});
}

std::vector<std::string> OpenedFiles::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(paths_, {});
}

void OpenedFiles::registerCommands(bridge::CommandTable& table) {
  table.add({"take_opened_files", {}, [this](const nlohmann::json&) {
               return bridge::CommandOutput::json(take());
             }});
}

}  // namespace quorvel::shell
