/*
 * Tests RunControl, which records per process whether the listener has taken a stop, and lets a
 * caller wait until that record and LLDB's own view agree. NoteState records each state the
 * listener took, NoteResumed with a count from StatesNoted makes stops noted up to that count stop
 * counting, and Abandon ends every wait. AwaitStopTaken and AwaitInterruptTaken combine the record
 * with an Observer that reports LLDB's state and whether a state event is still pending. Tests
 * that expect blocking run the wait on its own thread, check it is still waiting after kWatch,
 * then note the state that releases it.
 */
#include "session/RunControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "wait_bound.h"

namespace vornix {
namespace {

using Readiness = RunControl::Readiness;

// Arbitrary process id; kProcess + 1 serves as a different process.
constexpr uint32_t kProcess = 7;
using testing_support::kUnbounded;
using testing_support::kWatch;

// Captures by value so the returned Observer keeps working after this call returns.
RunControl::Observer Reports(lldb::StateType state, bool pending = false) {
  return [=] { return RunControl::Observation{state, pending}; };
}

// std::launch::async forces a separate thread, so the test thread can call NoteState while the
// wait blocks; control is captured by reference and must outlive the returned future.
std::future<Readiness> AwaitInBackground(RunControl& control, RunControl::Observer observe) {
  return std::async(std::launch::async,
                    [&control, observe] { return control.AwaitStopTaken(kProcess, observe, kUnbounded); });
}

// A stop already noted and LLDB reporting stopped gives kStopTaken without waiting, so the
// unbounded wait cannot hang.
TEST(RunControl, StopTakenByTheListenerIsReadyAtOnce) {
  RunControl control;
  control.NoteState(kProcess, true);
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateStopped), kUnbounded), Readiness::kStopTaken);
}

// A running state noted with nothing pending returns kRunning at once.
TEST(RunControl, RunningProcessWithNothingPendingIsSeenRunning) {
  RunControl control;
  control.NoteState(kProcess, false);
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateRunning), kUnbounded), Readiness::kRunning);
}

// What LLDB reports while the listener has not taken the stop yet: the stop itself (the listener
// is taking it), or a state event still waiting on the listener while LLDB says running.
TEST(RunControl, StopOnItsWayWaitsUntilTheListenerTookIt) {
  // Each observation gets a fresh RunControl, so the two cases cannot affect each other.
  for (const RunControl::Observation on_its_way : {RunControl::Observation{lldb::eStateStopped, false},
                                                   RunControl::Observation{lldb::eStateRunning, true}}) {
    RunControl control;
    control.NoteState(kProcess, false);
    std::future<Readiness> waiting = AwaitInBackground(control, [=] { return on_its_way; });
    // Streaming the state names the failing case in the message.
    EXPECT_EQ(waiting.wait_for(kWatch), std::future_status::timeout) << on_its_way.state;
    control.NoteState(kProcess, true);
    EXPECT_EQ(waiting.get(), Readiness::kStopTaken) << on_its_way.state;
  }
}

TEST(RunControl, AfterAResumeTheOldStopNoLongerCounts) {
  RunControl control;
  control.NoteState(kProcess, true);
  // Passing the current StatesNoted count makes the stop noted above no longer count.
  control.NoteResumed(kProcess, control.StatesNoted());
  // LLDB goes on reporting the old stop until the listener takes the running state.
  std::atomic<lldb::StateType> state{lldb::eStateStopped};
  std::future<Readiness> waiting =
      AwaitInBackground(control, [&] { return RunControl::Observation{state.load(), false}; });
  EXPECT_EQ(waiting.wait_for(kWatch), std::future_status::timeout);
  // The observer is switched to running before the listener's state is noted, so the wait sees
  // both agree once NoteState wakes it.
  state = lldb::eStateRunning;
  control.NoteState(kProcess, false);
  EXPECT_EQ(waiting.get(), Readiness::kRunning);
}

// before_resume is taken after the first stop only; the resume then passes that older count, so
// the running state and second stop noted after it still count and the wait returns at once.
TEST(RunControl, AResumeDoesNotHideStatesTakenWhileItRan) {
  RunControl control;
  control.NoteState(kProcess, true);
  const uint64_t before_resume = control.StatesNoted();
  control.NoteState(kProcess, false);
  control.NoteState(kProcess, true);
  control.NoteResumed(kProcess, before_resume);
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateStopped), kUnbounded), Readiness::kStopTaken);
}

// Bounded by kWatch rather than kUnbounded; a stop noted for another process must not make this
// one read as taken.
TEST(RunControl, StopOfAnotherProcessDoesNotCount) {
  RunControl control;
  control.NoteState(kProcess + 1, true);
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateStopped), kWatch), Readiness::kOther);
}

// Nothing noted and LLDB reporting exited still returns kOther immediately.
TEST(RunControl, EndedProcessNeedsNoWait) {
  RunControl control;
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateExited), kUnbounded), Readiness::kOther);
}

// Abandon releases a wait already blocked, and every later wait returns kOther without blocking.
TEST(RunControl, AbandonEndsEveryWait) {
  RunControl control;
  std::future<Readiness> waiting = AwaitInBackground(control, Reports(lldb::eStateStopped));
  EXPECT_EQ(waiting.wait_for(kWatch), std::future_status::timeout);
  control.Abandon();
  EXPECT_EQ(waiting.get(), Readiness::kOther);
  EXPECT_EQ(control.AwaitStopTaken(kProcess, Reports(lldb::eStateStopped), kUnbounded), Readiness::kOther);
}

// Unlike AwaitStopTaken, which returns kRunning for a running state with nothing pending, the
// interrupt wait keeps waiting until the listener notes a stop.
TEST(RunControl, InterruptWaitsForItsStopEvenWhileLLDBSaysRunning) {
  RunControl control;
  control.NoteState(kProcess, false);
  std::future<bool> waiting = std::async(std::launch::async, [&control] {
    return control.AwaitInterruptTaken(kProcess, Reports(lldb::eStateRunning), kUnbounded);
  });
  EXPECT_EQ(waiting.wait_for(kWatch), std::future_status::timeout);
  control.NoteState(kProcess, true);
  EXPECT_TRUE(waiting.get());
}

// An exited process gives false at once even with no bound.
TEST(RunControl, InterruptOfAnEndedProcessNeedsNoWait) {
  RunControl control;
  EXPECT_FALSE(control.AwaitInterruptTaken(kProcess, Reports(lldb::eStateExited), kUnbounded));
}

// What the teardown goes by once no listener thread is left: only a stop taken since the process
// last ran, whether or not the waits were abandoned.
TEST(RunControl, StopCountsAsTakenUntilTheProcessRunsAgain) {
  RunControl control;
  // Abandon does not change what IsStopTaken reports.
  control.Abandon();
  EXPECT_FALSE(control.IsStopTaken(kProcess));
  control.NoteState(kProcess, true);
  EXPECT_TRUE(control.IsStopTaken(kProcess));
  EXPECT_FALSE(control.IsStopTaken(kProcess + 1));
  control.NoteResumed(kProcess, control.StatesNoted());
  EXPECT_FALSE(control.IsStopTaken(kProcess));
  // A running state noted after the resume keeps it false until a new stop is noted.
  control.NoteState(kProcess, false);
  EXPECT_FALSE(control.IsStopTaken(kProcess));
  control.NoteState(kProcess, true);
  EXPECT_TRUE(control.IsStopTaken(kProcess));
}

// Silence marks only the id it is given.
TEST(RunControl, OnlySilencedProcessesGoUnreported) {
  RunControl control;
  control.Silence(kProcess);
  EXPECT_TRUE(control.IsSilenced(kProcess));
  EXPECT_FALSE(control.IsSilenced(kProcess + 1));
}

}  // namespace
}  // namespace vornix
