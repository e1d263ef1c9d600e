/*
 * Tests StateSignal, whose Notify raises a count that WaitBeyond waits on until it passes a value
 * read earlier from Count, or until the bound ends.
 */
#include "session/StateSignal.h"

#include <gtest/gtest.h>

#include <thread>

#include "wait_bound.h"

namespace {

using namespace std::chrono_literals;

TEST(StateSignal, StateThatArrivedBeforeTheWaitNeedsNoWait) {
  vornix::StateSignal signal;
  const uint64_t seen = signal.Count();
  signal.Notify();
  // A Notify made after Count is read counts, so even a 0 ms wait succeeds.
  EXPECT_TRUE(signal.WaitBeyond(seen, 0ms));
}

TEST(StateSignal, EachConnectionWaitsForItsOwnState) {
  vornix::StateSignal signal;
  signal.Notify();
  const uint64_t seen = signal.Count();
  EXPECT_FALSE(signal.WaitBeyond(seen, 50ms));  // the first connection's state does not count

  // Notifies after 50 ms, after the wait below has started.
  std::thread event_thread([&] {
    std::this_thread::sleep_for(50ms);
    signal.Notify();
  });
  EXPECT_TRUE(signal.WaitBeyond(seen, vornix::testing_support::kWaitBound));
  event_thread.join();
}

}  // namespace
