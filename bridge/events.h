// Events from the core to the interface (import progress, drops). A shell subscribes once and forwards each
// event to its page; emit() may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::bridge {

class EventHub {
 public:
  using Listener = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  // Returns an id for unsubscribe().
  int subscribe(Listener listener);
  void unsubscribe(int id);
  void emit(const std::string& event, const nlohmann::json& payload);

 private:
  std::mutex mutex_;
  int nextId_ = 1;
  std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace quorvel::bridge
