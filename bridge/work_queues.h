// The core's work queues. Each command runs on the queue of its kind, so a cheap call never waits behind
// slow work of another kind:
//   interactive  settings, Library reads and small writes, cards, cancellations: short database work;
//   files        imports, folder scans, hashing, page extraction, reads and deletions of PDF bytes: sized to
//                the cores, since this work is CPU and disk bound, and run at a lower priority so that
//                the other queues get a core as soon as they need one;
//   search       full-text searches, which may scan the whole index: two threads with database connections
//                of their own (db/database.h), so Library reads never wait for a search;
//   cloud        every call to Quorvel Cloud: threads that mostly wait on the network, each call bounded by
//                its connect time-out and deadline (app/cloud/cloud_client.h) and cancellable by request id.
// A full queue delays only calls of its own kind; the threads that receive calls never run a job.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "bridge/worker_pool.h"

namespace quorvel::bridge {

enum class Lane { Interactive, Files, Search, Cloud };
inline constexpr std::size_t kLaneCount = 4;

struct LaneSizes {
  std::size_t interactive = 4;
  std::size_t files = 2;
  std::size_t search = 2;
  std::size_t cloud = 8;

  // Files sized to the cores (at least two); the others fixed, since they wait rather than compute.
  static LaneSizes forThisMachine();
};

class WorkQueues {
 public:
  explicit WorkQueues(const LaneSizes& sizes = LaneSizes::forThisMachine());
  // Every lane served by one shared pool (tests that do not care about lanes).
  explicit WorkQueues(WorkerPool& shared);

  WorkQueues(const WorkQueues&) = delete;
  WorkQueues& operator=(const WorkQueues&) = delete;

  void submit(Lane lane, WorkerPool::Job job);
  // Stops every owned pool: queued jobs are called with cancelled, running jobs are awaited.
  void stop();

 private:
  std::array<std::unique_ptr<WorkerPool>, kLaneCount> owned_;
  std::array<WorkerPool*, kLaneCount> pools_{};
};

}  // namespace quorvel::bridge
