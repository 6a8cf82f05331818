// Asking long work (imports, extraction, hashing) to stop early. A flag is set from any thread and polled
// by the work itself, which then unwinds with Cancelled; nothing is interrupted from outside.
#pragma once

#include <atomic>
#include <stdexcept>

namespace quorvel {

class CancelFlag {
 public:
  // A flag with a parent counts as set when its parent is: an import's flag follows the program's shutdown.
  explicit CancelFlag(const CancelFlag* parent = nullptr) : parent_(parent) {}
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  void cancel() noexcept { set_.store(true, std::memory_order_relaxed); }
  bool isCancelled() const noexcept {
    return set_.load(std::memory_order_relaxed) || (parent_ != nullptr && parent_->isCancelled());
  }

 private:
  std::atomic<bool> set_{false};
  const CancelFlag* parent_;
};

// Thrown by work that stopped because its flag was set; it carries no failure of its own.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("The work was cancelled.") {}
};

inline bool isCancelled(const CancelFlag* flag) noexcept {
  return flag != nullptr && flag->isCancelled();
}

inline void throwIfCancelled(const CancelFlag* flag) {
  if (isCancelled(flag)) throw Cancelled();
}

}  // namespace quorvel
