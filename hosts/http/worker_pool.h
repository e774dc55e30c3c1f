// A fixed set of threads that run submitted jobs in order of arrival: each page runs whole on
// one of them, so its object context and the per-thread debug values belong to it alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::serve {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();  // Stop() without a time limit
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);
  // Submits unless `max_waiting` jobs already wait for a thread; false then.
  bool TrySubmit(std::function<void()> job, std::size_t max_waiting);
  // Runs every job already submitted, then ends the threads. False when jobs still ran at
  // `until`: their threads are left to end with the process.
  bool Stop(
      std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;  // a job ended
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::serve
