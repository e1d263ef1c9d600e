/*
 * Take waits until no hold is counted, marks a wait in progress and runs it unlocked. A Hold
 * counts itself first, so no new wait begins, then wakes a wait in progress and waits for its end.
 */
#include "session/ListenerGate.h"

namespace vornix {

bool ListenerGate::Take(const std::function<bool()>& wait) {
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return holds == 0; });
    waiting = true;
  }
  const bool taken = wait();
  {
    std::lock_guard lock(mutex);
    waiting = false;
  }
  changed.notify_all();
  return taken;
}

ListenerGate::Hold::Hold(ListenerGate& gate, const std::function<void()>& wake) : gate(gate) {
  std::unique_lock lock(gate.mutex);
  ++gate.holds;
  if (!gate.waiting) {
    return;
  }
  lock.unlock();
  wake();
  lock.lock();
  gate.changed.wait(lock, [&gate] { return !gate.waiting; });
}

ListenerGate::Hold::~Hold() {
  {
    std::lock_guard lock(gate.mutex);
    --gate.holds;
  }
  gate.changed.notify_all();
}

}  // namespace vornix
