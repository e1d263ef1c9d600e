/*
 * Tests ShutdownDeadline: destroyed before its duration, it never runs its expiry callback; left
 * alive past a short duration, it does.
 */
#include "base/ShutdownDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vornix {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownDeadline, ShutdownInTimeDisarmsIt) {
  std::atomic<bool> expired{false};
  { const ShutdownDeadline deadline(30s, [&] { expired = true; }); }
  EXPECT_FALSE(expired);
}

TEST(ShutdownDeadline, StuckShutdownRunsTheExpiry) {
  std::promise<void> expired;
  std::future<void> expiry = expired.get_future();
  const ShutdownDeadline deadline(10ms, [&] { expired.set_value(); });
  // The 30s bound makes a deadline that never fires fail the test instead of hanging it.
  EXPECT_EQ(expiry.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vornix
