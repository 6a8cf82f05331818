// Cancellable cloud work by identifier: the interface names each run (an analysis, an account check) and
// may cancel it by that name from another call while the run waits for the cloud.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/cloud/cloud_client.h"

namespace quorvel::cloud {

class AbortRegistry {
 public:
  // The signal of a new run. A cancel that arrived before the run began (the calls may overtake each other
  // on the way to the worker threads) leaves the signal already aborted.
  std::shared_ptr<AbortSignal> begin(const std::string& runId);
  // Forgets the run; call when it has ended, however it ended.
  void end(const std::string& runId);
  // Aborts the run now, or as soon as it begins. Returns whether a running run was found.
  bool cancel(const std::string& runId);

 private:
  static constexpr std::size_t kRememberedEarlyCancels = 64;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AbortSignal>> running_;
  std::deque<std::string> earlyCancels_;
};

// Removes the run from the registry when the scope ends.
class RegisteredRun {
 public:
  RegisteredRun(AbortRegistry& registry, std::string runId)
      : registry_(registry), runId_(std::move(runId)), signal_(registry_.begin(runId_)) {}
  ~RegisteredRun() { registry_.end(runId_); }
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;

  const std::shared_ptr<AbortSignal>& signal() const { return signal_; }

 private:
  AbortRegistry& registry_;
  std::string runId_;
  std::shared_ptr<AbortSignal> signal_;
};

}  // namespace quorvel::cloud
