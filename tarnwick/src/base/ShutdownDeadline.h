#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vornix {

// Runs `on_expiry` on a thread of its own when the shutdown it guards takes longer than `limit`:
// a call into LLDB cannot be cancelled, and one that never returns must not keep the program
// alive. Destroying the deadline in time disarms it.
class ShutdownDeadline {
 public:
  using Expiry = std::function<void()>;

  ShutdownDeadline(std::chrono::milliseconds limit, Expiry on_expiry);
  ~ShutdownDeadline();

  ShutdownDeadline(const ShutdownDeadline&) = delete;
  ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;
  // Declared last: the thread starts once every member it uses exists.
  std::thread timer;
};

}  // namespace vornix
