/*
 * Runs queued jobs on a fixed set of threads, with one mutex over the queue, the running count and
 * the stop flag. Submit and TrySubmit append and wake one thread; Work takes jobs from the front
 * until a stop is asked for and the queue is empty. Stop waits for the queue and the running count
 * to reach zero, then joins.
 */
#include "worker_pool.h"

#include <cstdio>
#include <exception>

#include "server_log.h"

namespace corvane::serve {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  Stop();
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool WorkerPool::TrySubmit(std::function<void()> job, std::size_t max_waiting) {
  {
    std::lock_guard lock(mutex_);
    // Jobs about to be taken by an idle thread do not wait.
    const std::size_t idle = threads_.size() > running_ ? threads_.size() - running_ : 0;
    // With 4 threads, 3 of them running, and max_waiting 2, one thread is idle, so a job that
    // finds 3 queued is refused: 3 >= 2 + 1.
    if (jobs_.size() >= max_waiting + idle) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool WorkerPool::Stop(std::chrono::steady_clock::time_point until) {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    const auto done = [this] { return jobs_.empty() && running_ == 0; };
    if (until == std::chrono::steady_clock::time_point::max()) {
      idle_.wait(lock, done);
    } else if (!idle_.wait_until(lock, until, done)) {
      for (std::thread& t : threads_) t.detach();
      threads_.clear();
      return false;
    }
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  return true;
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end the loop: jobs still queued are taken first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    // A job answers its own failures; one that still throws must not end the thread (or, with
    // std::terminate, the process).
    try {
      job();
    } catch (const std::exception& e) {
      LogEvent("error", std::string("a page job failed: ") + e.what());
    } catch (...) {
      LogEvent("error", "a page job failed");
    }
    // Destroys what the job captured before running_ falls, so Stop cannot find the pool idle
    // while captures are still alive.
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace corvane::serve
