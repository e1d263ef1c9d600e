// Writing never checks required fields and never aborts: the bridge sizes a message with
// ByteSizeLong and writes it with SerializePartialToArray, whatever it holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol_responses.pb.h"
#include "wire_bytes.h"

namespace vornix::schema_test {
namespace {

// fill leaves out a required field, and written_hex holds the bytes expected for the result.
struct IncompleteCase {
  std::string name;
  std::function<void(CompositeResponse&)> fill;
  std::string written_hex;
};

TEST(PartialWrite, IncompleteEnvelopesAreWrittenAsTheyStand) {
  const std::vector<IncompleteCase> cases{
      {"answer without common_response", [](auto& r) { r.mutable_get_frames(); }, "3a 00"},
      {"breakpoint without id",
       [](auto& r) {
         AddBreakpoint_Res& answer = *r.mutable_add_breakpoint();
         answer.mutable_common_response()->set_is_valid(true);
         answer.mutable_breakpoint();
       },
       "42 06 0a 02 08 01 12 00"},
      {"stop with incomplete thread and frame",
       [](auto& r) {
         ProcessInterrupted_Broadcast& stopped =
             *r.mutable_composite_broadcast()->mutable_process_interrupted();
         stopped.mutable_thread()->set_id(1);
         stopped.mutable_thread()->mutable_stop_reason_info()->set_stop_reason(
             ThreadStopReasonSignal);
         stopped.mutable_frame();
       },
       "22 0c 0a 0a 0a 06 08 01 22 02 08 05 12 00"},
  };
  for (const IncompleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompositeResponse response;
    c.fill(response);
    // Confirms that each case really lacks a required field, so the write below is a partial one.
    ASSERT_FALSE(response.IsInitialized());
    const std::string bytes = WritePartial(response);
    // The bytes written agree with the size computed beforehand.
    EXPECT_EQ(bytes.size(), response.ByteSizeLong());
    EXPECT_EQ(ToHex(bytes), c.written_hex);

    CompositeResponse parsed;
    // The same bytes are refused when read back, since a required field is absent.
    EXPECT_FALSE(parsed.ParseFromString(bytes)) << "a reader rejects what lacks a required field";
  }
}

TEST(PartialWrite, BreakpointIdReadsMinusOneUntilSet) {
  LLDBBreakpoint breakpoint;
  // An unset id reads as its default of -1.
  EXPECT_EQ(breakpoint.id(), -1);
  EXPECT_FALSE(breakpoint.has_id());
  // With nothing set, nothing is written.
  EXPECT_EQ(WritePartial(breakpoint), "");

  breakpoint.set_id(-1);
  // Once explicitly set, -1 is written even though it equals the default, in the full width of a
  // negative varint.
  EXPECT_EQ(ToHex(WritePartial(breakpoint)), "08 ff ff ff ff ff ff ff ff ff 01");
}

}  // namespace
}  // namespace vornix::schema_test
