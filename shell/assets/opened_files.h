// Files the desktop was asked to open (by its own launch or handed over by a later one), kept until the
// interface takes them. The interface hears "files-opened" and calls `take_opened_files`, and calls it once
// more when it starts, so files that arrive before the page listens are not lost nor imported twice.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/events.h"

namespace quorvel::shell {

inline constexpr const char* kFilesOpenedEvent = "files-opened";

class OpenedFiles {
 public:
  // Keeps `paths` and tells the interface; any thread.
  void add(std::vector<std::string> paths, bridge::EventHub& events);
  // The kept paths in arrival order; they are handed out once.
  std::vector<std::string> take();
  // Adds `take_opened_files` (no arguments, answers the array of paths).
  void registerCommands(bridge::CommandTable& table);

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace quorvel::shell
