/*
 * Checks InputReader against a real SBDebugger. Initialize must fail for an invalid debugger, a
 * missing callback or an invalid granularity. Once initialised, Push, Deactivate and Reactivate
 * report to the callback only when activity actually changes.
 */
#include "session/InputReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vornix::InputReader;

// Global, because the callback is a plain function that receives a null baton and so has no state
// of its own.
std::vector<lldb::InputReaderAction> actions;

unsigned long RecordAction(void* /*baton*/, InputReader* /*reader*/, lldb::InputReaderAction action,
                           const char* /*bytes*/, unsigned long count) {
  actions.push_back(action);
  // Returns the count it was given.
  return count;
}

class InputReaderTest : public ::testing::Test {
 protected:
  // The debugger library is initialised once for the whole suite, around every debugger created in
  // it.
  static void SetUpTestSuite() { lldb::SBDebugger::Initialize(); }
  static void TearDownTestSuite() { lldb::SBDebugger::Terminate(); }
  void SetUp() override {
    // The global list outlives each test, so it is emptied before each one.
    actions.clear();
    debugger = lldb::SBDebugger::Create(false);
  }
  void TearDown() override { lldb::SBDebugger::Destroy(debugger); }

  lldb::SBDebugger debugger;
};

TEST_F(InputReaderTest, InitializationFailsWhenTheReaderCannotWork) {
  lldb::SBDebugger no_debugger;
  InputReader reader;
  EXPECT_TRUE(reader.Initialize(no_debugger, RecordAction, nullptr, lldb::eInputReaderGranularityByte, nullptr,
                                nullptr, false)
                  .Fail());
  EXPECT_TRUE(reader.Initialize(debugger, nullptr, nullptr, lldb::eInputReaderGranularityByte, nullptr, nullptr, false)
                  .Fail());
  EXPECT_TRUE(reader.Initialize(debugger, RecordAction, nullptr, lldb::eInputReaderGranularityInvalid, nullptr,
                                nullptr, false)
                  .Fail());
  // After three failed initialisations, Push neither activates the reader nor calls the callback.
  reader.Push();
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(reader.IsActive());
}

TEST_F(InputReaderTest, ReportsEachChangeOfActivityOnce) {
  InputReader reader;
  ASSERT_TRUE(reader
                  .Initialize(debugger, RecordAction, nullptr, lldb::eInputReaderGranularityByte, nullptr, nullptr,
                              false)
                  .Success());
  reader.Push();
  reader.Push();  // pushed again by the next launch: already active
  EXPECT_TRUE(reader.IsActive());
  reader.Deactivate();
  reader.Deactivate();
  EXPECT_FALSE(reader.IsActive());
  reader.Reactivate();
  reader.Reactivate();
  EXPECT_TRUE(reader.IsActive());
  // Doubled calls yield one action each, in the order of the changes.
  EXPECT_EQ(actions, (std::vector<lldb::InputReaderAction>{lldb::eInputReaderActivate, lldb::eInputReaderDeactivate,
                                                           lldb::eInputReaderReactivate}));
}

}  // namespace
