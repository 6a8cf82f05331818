#include "bridge/work_queues.h"

#include <algorithm>

#include "common/processors.h"

namespace quorvel::bridge {
namespace {

constexpr int kFileLaneNiceness = 10;

}  // namespace

LaneSizes LaneSizes::forThisMachine() {
  LaneSizes sizes;
  // The processors this process may use, not the machine's: under `taskset -c 0,1` two.
  sizes.files = std::max<std::size_t>(2, usableProcessors());
  return sizes;
}

WorkQueues::WorkQueues(const LaneSizes& sizes) {
  const std::array<std::size_t, kLaneCount> counts{sizes.interactive, sizes.files, sizes.search, sizes.cloud};
  for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
    // File work may keep every core busy for minutes; at a lower priority it leaves them to short calls
    // whenever those need one, and takes all that is left.
    const int niceness = lane == static_cast<std::size_t>(Lane::Files) ? kFileLaneNiceness : 0;
    owned_[lane] = std::make_unique<WorkerPool>(counts[lane], niceness);
    pools_[lane] = owned_[lane].get();
  }
}

WorkQueues::WorkQueues(WorkerPool& shared) {
  pools_.fill(&shared);
}

void WorkQueues::submit(Lane lane, WorkerPool::Job job) {
  pools_[static_cast<std::size_t>(lane)]->submit(std::move(job));
}

void WorkQueues::stop() {
  for (auto& pool : owned_) {
    if (pool) pool->stop();
  }
}

}  // namespace quorvel::bridge
