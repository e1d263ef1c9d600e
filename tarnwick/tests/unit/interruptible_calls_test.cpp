#include "session/InterruptibleCalls.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "wait_bound.h"

namespace vornix {
namespace {

using namespace std::chrono_literals;

constexpr auto kRepeat = 5ms;
using testing_support::kUnbounded;
using testing_support::kWatch;

// Stands for LLDB: counts interrupts, and lets a call end once it has seen enough of them.
class Debuggee {
 public:
  void Interrupt() {
    {
      std::lock_guard lock(mutex);
      ++interrupts;
    }
    interrupted.notify_all();
  }

  // The call: returns once the interrupt numbered `ending` has arrived, the ones before it dropped.
  int RunUntilInterrupted(int ending) {
    std::unique_lock lock(mutex);
    interrupted.wait_for(lock, kUnbounded, [&] { return interrupts >= ending; });
    return interrupts;
  }

  int Interrupts() {
    std::lock_guard lock(mutex);
    return interrupts;
  }

 private:
  std::mutex mutex;
  std::condition_variable interrupted;
  int interrupts = 0;
};

std::future<int> CallInBackground(InterruptibleCalls& calls, Debuggee& debuggee, int ending) {
  return std::async(std::launch::async,
                    [&calls, &debuggee, ending] { return calls.Run([&] { return debuggee.RunUntilInterrupted(ending); }); });
}

TEST(InterruptibleCalls, CallInProgressIsInterruptedAgainUntilItReturns) {
  Debuggee debuggee;
  InterruptibleCalls calls(kRepeat);
  std::future<int> call = CallInBackground(calls, debuggee, 3);
  EXPECT_EQ(call.wait_for(kWatch), std::future_status::timeout);
  EXPECT_EQ(debuggee.Interrupts(), 0);

  calls.InterruptFromNowOn([&] { debuggee.Interrupt(); });
  ASSERT_EQ(call.wait_for(kUnbounded), std::future_status::ready);
  EXPECT_GE(call.get(), 3);
  // With no call in progress, nothing is interrupted.
  const int after_return = debuggee.Interrupts();
  std::this_thread::sleep_for(kWatch);
  EXPECT_EQ(debuggee.Interrupts(), after_return);
}

TEST(InterruptibleCalls, CallStartedLaterIsInterruptedToo) {
  Debuggee debuggee;
  InterruptibleCalls calls(kRepeat);
  calls.InterruptFromNowOn([&] { debuggee.Interrupt(); });
  std::this_thread::sleep_for(kWatch);
  EXPECT_EQ(debuggee.Interrupts(), 0);

  std::future<int> call = CallInBackground(calls, debuggee, 2);
  ASSERT_EQ(call.wait_for(kUnbounded), std::future_status::ready);
  EXPECT_GE(call.get(), 2);
}

}  // namespace
}  // namespace vornix
