/*
 * A counter under a mutex: read Count, then WaitBeyond that count returns true once Notify raises
 * it, false on time-out.
 */
#include "session/StateSignal.h"

namespace vornix {

uint64_t StateSignal::Count() const {
  std::lock_guard lock(mutex);
  return handled;
}

void StateSignal::Notify() {
  {
    std::lock_guard lock(mutex);
    ++handled;
  }
  changed.notify_all();
}

bool StateSignal::WaitBeyond(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return handled > seen; });
}

}  // namespace vornix
