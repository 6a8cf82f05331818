#include "bridge/work_queues.h"

#include <algorithm>
#include <thread>

namespace quorvel::bridge {

LaneSizes LaneSizes::forThisMachine() {
  LaneSizes sizes;
  sizes.files = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  return sizes;
}

WorkQueues::WorkQueues(const LaneSizes& sizes) {
  const std::array<std::size_t, kLaneCount> counts{sizes.interactive, sizes.files, sizes.search, sizes.cloud};
  for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
    owned_[lane] = std::make_unique<WorkerPool>(counts[lane]);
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
