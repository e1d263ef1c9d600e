/*
 * Counts calls in progress under one mutex; the interrupter thread sleeps while the count is zero
 * and, while it is not, calls the interrupt with the lock released, then waits one repeat period
 * or until stopping. Scope raises the count and wakes the thread; the destructor sets stopping,
 * wakes it and joins.
 */
#include "session/InterruptibleCalls.h"

#include <utility>

namespace vornix {

InterruptibleCalls::InterruptibleCalls(std::chrono::milliseconds period) : repeat_period(period) {}

InterruptibleCalls::~InterruptibleCalls() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (interrupter.joinable()) {
    interrupter.join();
  }
}

void InterruptibleCalls::InterruptFromNowOn(Interrupt interrupt) {
  interrupter = std::thread([this, interrupt = std::move(interrupt)] { InterruptWhileInProgress(interrupt); });
}

void InterruptibleCalls::InterruptWhileInProgress(const Interrupt& interrupt) {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (in_progress == 0) {
      changed.wait(lock, [this] { return stopping || in_progress > 0; });
      continue;
    }
    lock.unlock();
    interrupt();
    lock.lock();
    changed.wait_for(lock, repeat_period, [this] { return stopping; });
  }
}

InterruptibleCalls::Scope::Scope(InterruptibleCalls& owner) : calls(owner) {
  {
    std::lock_guard lock(calls.mutex);
    ++calls.in_progress;
  }
  calls.changed.notify_all();
}

InterruptibleCalls::Scope::~Scope() {
  std::lock_guard lock(calls.mutex);
  --calls.in_progress;
}

}  // namespace vornix
