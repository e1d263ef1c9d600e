/*
 * Tests DebugSession start-up and teardown, with a ProtobufResponder that hands each sent frame to
 * a FrameCollector so the test can count and parse them.
 */
#include "session/DebugSession.h"

#include <gtest/gtest.h>

#include "frame_collector.h"

namespace vornix {
namespace {

using testing_support::FieldPath;
using testing_support::FrameCollector;
using testing_support::ParseFrame;

TEST(DebugSessionLifecycle, InitializeWithoutDelegateFailsAndSendsNothing) {
  FrameCollector frames;
  ProtobufResponder responder(frames.callback());
  DebugSession session;
  // A null delegate is rejected with kNullDelegate and sends nothing; the first frame after a real
  // delegate is then the initialized broadcast.
  EXPECT_EQ(session.Initialize(nullptr), DebugSessionInterface::kNullDelegate);
  ASSERT_EQ(session.Initialize(&responder), 0);

  const CompositeResponse first = ParseFrame(frames.next());
  ASSERT_EQ(FieldPath(first), "composite_broadcast.initialized");
  const Initialized_Message& initialized = first.composite_broadcast().initialized();
  EXPECT_EQ(initialized.version_string_original(), session.GetDebuggerVersionString());
  EXPECT_EQ(initialized.capabilities(), 0U);
  // Terminate twice is tolerated, and the final count of one shows neither call sent a frame.
  session.Terminate();
  session.Terminate();
  EXPECT_EQ(frames.count(), 1U);
}

TEST(DebugSessionLifecycle, CancelSymbolsDownloadSucceedsWithoutErrorText) {
  DebugSession session;
  std::string error;
  EXPECT_TRUE(session.CancelSymbolsDownload("any details", error));
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace vornix
