#include "platform/runtime/object.h"

#include <mutex>
#include <new>

namespace corvane {

namespace {
// Every thread's counter (linked through `next`), and what the threads that ended counted.
// A counter is written by its own thread only; the list changes under the lock.
struct LiveCounts {
  std::mutex mutex;
  void* first = nullptr;
  std::atomic<std::int64_t> ended{0};
};
LiveCounts& Counts() noexcept {
  static LiveCounts* const counts = new LiveCounts;  // never destroyed: objects outlive statics
  return *counts;
}
// Set once the thread's counter is gone (at the thread's end): what the thread still makes or
// destroys after that (other thread-locals' destructors) counts with the ended threads.
thread_local bool thread_ended = false;
}  // namespace

void Object::CountLiveSlow(std::int64_t delta) noexcept {
  // Gives its thread's count to the ended threads' at the thread's end.
  struct Owner {
    LiveCount* count = nullptr;
    ~Owner() {
      thread_ended = true;
      if (!count) return;
      LiveCounts& counts = Counts();
      std::lock_guard<std::mutex> lock(counts.mutex);
      counts.ended.fetch_add(count->count.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
      auto** link = reinterpret_cast<LiveCount**>(&counts.first);
      while (*link != count) link = &(*link)->next;
      *link = count->next;
      thread_count_ = nullptr;
      delete count;
    }
  };
  LiveCounts& counts = Counts();
  if (!thread_ended) {
    static thread_local Owner owner;
    if (LiveCount* mine = new (std::nothrow) LiveCount) {
      std::lock_guard<std::mutex> lock(counts.mutex);
      mine->count.store(delta, std::memory_order_relaxed);
      mine->next = static_cast<LiveCount*>(counts.first);
      counts.first = mine;
      owner.count = mine;
      thread_count_ = mine;
      return;
    }
  }
  counts.ended.fetch_add(delta, std::memory_order_relaxed);
}

std::int64_t Object::LiveObjects() noexcept {
  LiveCounts& counts = Counts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  std::int64_t live = counts.ended.load(std::memory_order_relaxed);
  for (auto* count = static_cast<LiveCount*>(counts.first); count; count = count->next)
    live += count->count.load(std::memory_order_relaxed);
  return live;
}

}  // namespace corvane
