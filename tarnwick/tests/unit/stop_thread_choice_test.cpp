/*
 * Tests ChooseStopThread, which takes one ThreadStop per thread and returns the index of the
 * thread to report, or nullopt when no thread qualifies.
 */
#include "session/StopThreadChoice.h"

#include <gtest/gtest.h>

namespace {

using vornix::ChooseStopThread;
using vornix::ThreadStop;

constexpr auto kNone = lldb::eStopReasonNone;
constexpr auto kInvalid = lldb::eStopReasonInvalid;
constexpr auto kBreakpoint = lldb::eStopReasonBreakpoint;
constexpr auto kSignal = lldb::eStopReasonSignal;
constexpr auto kTrace = lldb::eStopReasonTrace;

struct Case {
  const char* name;
  std::vector<ThreadStop> threads;
  std::optional<size_t> expected;
};

// The table expects that the first breakpoint with a positive second value wins. Otherwise the
// last thread with any other reason wins, where a breakpoint with value 0 is passed over but one
// with -1 counts. None and Invalid never count, and Fork does.
TEST(StopThreadChoice, Table) {
  const std::vector<Case> cases = {
      {"signal then positive breakpoint", {{kSignal, 0}, {kBreakpoint, 4}}, 1},
      {"breakpoint 0 then signal", {{kBreakpoint, 0}, {kSignal, 0}}, 1},
      {"signal then breakpoint 0", {{kSignal, 0}, {kBreakpoint, 0}}, 0},
      {"negative breakpoint only", {{kNone, 0}, {kBreakpoint, -1}}, 1},
      {"first positive breakpoint wins", {{kBreakpoint, 2}, {kBreakpoint, 3}}, 0},
      {"last non-breakpoint reason wins", {{kSignal, 0}, {kNone, 0}, {kTrace, 0}}, 2},
      {"no reason at all", {{kNone, 0}, {kInvalid, 0}}, std::nullopt},
      {"no threads", {}, std::nullopt},
      {"fork stop counts as a reason", {{kNone, 0}, {lldb::eStopReasonFork, 0}}, 1},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ChooseStopThread(test.threads), test.expected) << test.name;
  }
}

}  // namespace
