/*
 * A timer thread waits up to the limit for the destructor to set finished; only a timeout runs the
 * expiry, and the destructor joins the thread either way.
 */
#include "base/ShutdownDeadline.h"

#include <utility>

namespace vornix {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit, Expiry on_expiry)
    : timer([this, limit, expire = std::move(on_expiry)] {
        std::unique_lock lock(mutex);
        if (!finished_signal.wait_for(lock, limit, [this] { return finished; })) {
          expire();
        }
      }) {}

ShutdownDeadline::~ShutdownDeadline() {
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  finished_signal.notify_all();
  timer.join();
}

}  // namespace vornix
