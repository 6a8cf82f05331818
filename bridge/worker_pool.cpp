/*
 * Runs jobs from one locked queue on a fixed set of threads. Each submitted job is called once:
 * with false by a worker, or with true when the pool stops before reaching it.
 */
#include "bridge/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quorvel::bridge {

WorkerPool::WorkerPool(std::size_t threadCount, int niceness) {
  if (threadCount == 0) threadCount = 1;
  threads_.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i)
    threads_.emplace_back([this, niceness] { runWorker(niceness); });
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  // Called after the lock is released, on the submitting thread.
  job(true);
}

void WorkerPool::stop() {
  std::deque<Job> abandoned;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    abandoned.swap(queue_);
  }
  wake_.notify_all();
  // Runs outside the lock, so an abandoned job may call submit() again; it is then cancelled at
  // once.
  for (auto& job : abandoned) job(true);
  for (auto& thread : threads_) {
    // Waits for running jobs, so a job must not stop its own pool.
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::runWorker(int niceness) {
  // Best effort: a refused change leaves the thread at the process's priority.
  if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means the pool is stopping.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job(false);
  }
}

}  // namespace quorvel::bridge
