/*
 * Keeps the abort signals of running work by identifier under one mutex, together with a short
 * list of cancels that found no run, which begin consults so that such a run starts aborted.
 */
#include "app/cloud/abort_registry.h"

#include <algorithm>

namespace quorvel::cloud {

std::shared_ptr<AbortSignal> AbortRegistry::begin(const std::string& runId) {
  auto signal = std::make_shared<AbortSignal>();
  std::lock_guard lock(mutex_);
  const auto early = std::find(earlyCancels_.begin(), earlyCancels_.end(), runId);
  if (early != earlyCancels_.end()) {
    earlyCancels_.erase(early);
    signal->abort();
  }
  running_[runId] = signal;
  return signal;
}

void AbortRegistry::end(const std::string& runId) {
  std::lock_guard lock(mutex_);
  running_.erase(runId);
}

bool AbortRegistry::cancel(const std::string& runId) {
  std::shared_ptr<AbortSignal> signal;
  {
    std::lock_guard lock(mutex_);
    const auto found = running_.find(runId);
    if (found == running_.end()) {
      earlyCancels_.push_back(runId);
      // Drops the oldest at the 65th entry, so cancels that no begin consumes cannot pile up.
      if (earlyCancels_.size() > kRememberedEarlyCancels) earlyCancels_.pop_front();
      return false;
    }
    signal = found->second;
  }
  // The shared pointer keeps the signal alive here even if end erases the run meanwhile.
  signal->abort();
  return true;
}

}  // namespace quorvel::cloud
