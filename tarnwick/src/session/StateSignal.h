#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vornix {

// Hands one kind of process state (connected, stopped) from the LLDB listener thread, once it has
// handled it, to a request that waits for it. Counts the states instead of holding a one-shot
// value, so that every connection or attach of a session can wait for its own, and a state
// handled before the wait begins is not missed.
class StateSignal {
 public:
  // The number of states handled so far; take it before asking LLDB for the state.
  uint64_t Count() const;
  // One more state handled.
  void Notify();
  // Waits until more than `seen` states were handled; false when `timeout` passes first.
  bool WaitBeyond(uint64_t seen, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  uint64_t handled = 0;
};

}  // namespace vornix
