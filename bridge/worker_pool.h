// A fixed set of threads for blocking work (file hashing, extraction, database statements), so the threads
// that receive calls never wait on a file. Jobs run in submission order as threads come free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::bridge {

class WorkerPool {
 public:
  // A job receives `cancelled == true` instead of running when the pool stops before reaching it.
  using Job = std::function<void(bool cancelled)>;

  // `niceness` > 0 lowers the scheduling priority of the pool's threads (Linux applies it per thread), so
  // that CPU-bound background work yields the cores to short calls.
  explicit WorkerPool(std::size_t threadCount, int niceness = 0);
  ~WorkerPool();  // stops: queued jobs are called with cancelled, running jobs are awaited

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(Job job);
  void stop();

 private:
  void runWorker(int niceness);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel::bridge
