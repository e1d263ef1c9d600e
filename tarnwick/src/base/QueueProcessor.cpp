#include "base/QueueProcessor.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vornix {

namespace {

// Lets the other hardware thread of the core run while this one waits.
void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

QueueProcessor::QueueProcessor(std::chrono::microseconds stay_awake)
    : stay_awake(stay_awake), worker([this] { run(); }) {}

QueueProcessor::~QueueProcessor() {
  {
    std::lock_guard lock(mutex);
    stopped = true;
    wanted.store(true, std::memory_order_release);
  }
  wakeup.notify_all();
  worker.join();
}

void QueueProcessor::submit(const Task& task) { push(task); }

void QueueProcessor::submit(Task&& task) { push(std::move(task)); }

// Wakes the worker only when it sleeps, once, and after letting go of the lock: a busy or
// waking worker finds the task when it next looks, and a woken one does not wait for the lock.
void QueueProcessor::push(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    if (stopped) {
      return;
    }
    tasks.push_back(std::move(task));
    wanted.store(true, std::memory_order_release);
    wake = std::exchange(sleeping, false);
  }
  if (wake) {
    wakeup.notify_one();
  }
}

void QueueProcessor::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    const Clock::time_point idle_since = Clock::now();
    if (tasks.empty() && !stopped && tasks_come_close) {
      lock.unlock();
      stayAwake();
      lock.lock();
    }
    while (tasks.empty() && !stopped) {
      sleeping = true;
      wakeup.wait(lock);
    }
    if (stopped) {
      return;
    }
    tasks_come_close = stay_awake > Clock::duration::zero() && Clock::now() - idle_since <= stay_awake;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    wanted.store(!tasks.empty(), std::memory_order_relaxed);
    lock.unlock();
    task();
    // Destroyed before the lock is taken again: what it holds may submit or lock in turn.
    task = nullptr;
    lock.lock();
  }
}

void QueueProcessor::stayAwake() const {
  constexpr int kChecksPerClockRead = 64;
  const Clock::time_point until = Clock::now() + stay_awake;
  for (int check = 1; !wanted.load(std::memory_order_acquire); ++check) {
    if (check % kChecksPerClockRead == 0 && Clock::now() >= until) {
      return;
    }
    Pause();
  }
}

}  // namespace vornix
