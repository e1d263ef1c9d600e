/*
 * Checks the name lookups for event kinds, event type bits and process states. A type name depends
 * on both the kind and a single bit: zero, a combined value such as 12 (4|8), a bit the kind lacks
 * and the unknown kind all give the same fallback. Process states are looked up by number, with 0
 * and 11 at the ends of the known range; anything outside it, negative values included, is
 * invalid.
 */
#include "session/EventNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vornix::EventKind;

TEST(EventNames, TypeNamesByKindAndBit) {
  struct Case {
    EventKind kind;
    uint32_t type;
    std::string expected;
  };
  const Case cases[] = {
      {EventKind::kProcess, 4, "eBroadcastBitSTDOUT"},
      {EventKind::kProcess, 1, "eBroadcastBitStateChanged"},
      {EventKind::kInterpreter, 16, "eBroadcastBitAsynchronousErrorData"},
      {EventKind::kTarget, 2, "eBroadcastBitModulesLoaded"},
      {EventKind::kThread, 8, "eBroadcastBitSelectedFrameChanged"},
      {EventKind::kProcess, 0, "UNKNOWN_EVENT_TYPE"},
      {EventKind::kProcess, 12, "UNKNOWN_EVENT_TYPE"},
      {EventKind::kTarget, 32, "UNKNOWN_EVENT_TYPE"},
      {EventKind::kUnknown, 1, "UNKNOWN_EVENT_TYPE"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(vornix::EventTypeName(test.kind, test.type), test.expected) << test.type;
  }
}

TEST(EventNames, KindAndStateNames) {
  EXPECT_STREQ(vornix::EventKindName(EventKind::kProcess), "PROCESS_EVENT");
  EXPECT_STREQ(vornix::EventKindName(EventKind::kUnknown), "UNKNOWN_EVENT_TARGET");
  EXPECT_STREQ(vornix::ProcessStateName(0), "StateType::eStateInvalid");
  EXPECT_STREQ(vornix::ProcessStateName(11), "StateType::eStateSuspended");
  EXPECT_STREQ(vornix::ProcessStateName(12), "INVALID_STATE_VALUE");
  EXPECT_STREQ(vornix::ProcessStateName(-1), "INVALID_STATE_VALUE");
}

}  // namespace
