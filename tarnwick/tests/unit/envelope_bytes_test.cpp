// Exact wire bytes of envelopes that the bridge writes and reads, and that what it writes
// is accepted whole by a reader of the same schema.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol.pb.h"
#include "protocol_responses.pb.h"
#include "wire_bytes.h"

namespace vornix::schema_test {
namespace {

// One envelope case: `fill` sets fields on an empty CompositeResponse, and `bytes` is the exact
// serialization expected for it.
struct AnswerCase {
  std::string name;
  std::function<void(CompositeResponse&)> fill;
  std::string bytes;
};

// is_valid is set to false explicitly, so it is written to the wire rather than left out.
void Fail(CommonResponse& common, const std::string& error) {
  common.set_is_valid(false);
  common.set_error_message(error);
}

std::vector<AnswerCase> AnswerCases() {
  return {
      {"continue succeeded",
       [](CompositeResponse& r) {
         r.mutable_continue_()->mutable_common_response()->set_is_valid(true);
       },
       Hex("1a 04 0a 02 08 01")},
      {"process running",
       [](CompositeResponse& r) { r.mutable_composite_broadcast()->mutable_process_running(); },
       Hex("22 02 12 00")},
      {"breakpoint 5 removed",
       [](CompositeResponse& r) {
         r.mutable_composite_broadcast()->mutable_breakpoint_removed()->set_breakpoint_id(5);
       },
       Hex("22 05 92 01 02 08 05")},
      {"console not ready",
       [](CompositeResponse& r) {
         // Zero is still written because the field is marked present, which tells "not ready"
         // apart from an unset field.
         r.mutable_composite_broadcast()->mutable_ready_for_command()->set_ready(0);
       },
       Hex("22 04 32 02 08 00")},
      {"process exited with -1",
       [](CompositeResponse& r) {
         // Protobuf writes a negative int32 sign-extended to 64 bits as a ten-byte varint, so -1
         // costs ten bytes after its tag.
         r.mutable_composite_broadcast()->mutable_process_exited()->set_exit_code(-1);
       },
       Hex("22 0d 1a 0b 08 ff ff ff ff ff ff ff ff ff 01")},
      {"watchpoint failed with id -1",
       [](CompositeResponse& r) {
         AddWatchpoint_Res& answer = *r.mutable_add_watchpoint();
         Fail(*answer.mutable_common_response(), "x");
         // The id is set after Fail, but protobuf writes fields in field-number order, not in the
         // order they were set.
         answer.set_watchpoint_id(-1);
       },
       Hex("aa 01 12 0a 05 08 00 12 01 78 10 ff ff ff ff ff ff ff ff ff 01")},
      {"remote launch refused",
       [](CompositeResponse& r) {
         // The length prefixes count the error text, so any change to the text also changes the
         // bytes in front of it.
         Fail(*r.mutable_launch()->mutable_common_response(), "Remote unix socket required");
       },
       Hex("12 21 0a 1f 08 00 12 1b") + "Remote unix socket required"},
      {"three children",
       [](CompositeResponse& r) {
         GetChildrenCount_Res& answer = *r.mutable_get_children_count();
         answer.mutable_common_response()->set_is_valid(true);
         answer.set_count(3);
       },
       Hex("ca 01 06 0a 02 08 01 10 03")},
      {"frames failed with an empty error",
       [](CompositeResponse& r) {
         GetFrames_Res& answer = *r.mutable_get_frames();
         // An empty error is set, not left unset, so it goes out as a zero-length string.
         Fail(*answer.mutable_common_response(), "");
         answer.set_has_more(false);
       },
       Hex("3a 08 0a 04 08 00 12 00 18 00")},
      {"jump to line answered in field 40",
       [](CompositeResponse& r) {
         // Field numbers of 16 and above take a two-byte tag, so this case pins the number the
         // schema gives jump_to_line.
         r.mutable_jump_to_line()->mutable_common_response()->set_is_valid(true);
       },
       Hex("c2 02 04 0a 02 08 01")},
      {"output that is neither text nor UTF-8",
       [](CompositeResponse& r) {
         TargetProcessOutput_Broadcast& output =
             *r.mutable_composite_broadcast()->mutable_target_process_output();
         // The three-argument constructor keeps the embedded zero, which a plain literal would
         // stop at. Only the bytes written and read back are compared; nothing checks them as
         // text.
         output.set_text(std::string("\xff\0\xfe", 3));
         output.set_output_type(OutputTypeStderr);
       },
       Hex("22 09 42 07 0a 03 ff 00 fe 10 01")},
  };
}

// Each case is checked both ways. Writing the filled message must give the bytes, and parsing
// those bytes and writing them again must give them back, so reading loses and reorders nothing.
TEST(EnvelopeBytes, AnswersAndNotifications) {
  for (const AnswerCase& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    CompositeResponse response;
    c.fill(response);
    // Comparing hex strings makes a failure print readable bytes instead of raw characters.
    EXPECT_EQ(ToHex(WritePartial(response)), ToHex(c.bytes));

    CompositeResponse read_back;
    ASSERT_TRUE(read_back.ParseFromString(c.bytes))
        << "a reader must accept what the bridge writes";
    EXPECT_EQ(ToHex(WritePartial(read_back)), ToHex(c.bytes));
  }
}

struct RequestCase {
  std::string name;
  std::function<void(CompositeRequest&)> fill;
  std::string bytes;
};

// The same two-way check applies to the requests the bridge reads.
TEST(EnvelopeBytes, Requests) {
  const std::vector<RequestCase> cases{
      {"exit", [](CompositeRequest& r) { r.mutable_exit(); }, Hex("1a 00")},
      {"continue", [](CompositeRequest& r) { r.mutable_continue_(); }, Hex("22 00")},
      {"cancel symbols download",
       [](CompositeRequest& r) { r.mutable_cancel_symbols_download()->set_details("d"); },
       Hex("e2 02 03 0a 01 64")},
      {"breakpoint in a file named in Latin-1",
       [](CompositeRequest& r) { r.mutable_add_breakpoint()->set_file("\xe9"); },
       Hex("42 03 12 01 e9")},
      {"variables of thread -1",
       [](CompositeRequest& r) {
         GetVars_Req& vars = *r.mutable_get_vars();
         vars.set_thread_id(-1);
         vars.set_frame_index(0);
         // A field set to false or zero is still expected on the wire, as with is_valid in the
         // answers.
         vars.set_statics(false);
         vars.set_globals(true);
       },
       Hex("7a 11 10 ff ff ff ff ff ff ff ff ff 01 18 00 20 00 28 01")},
      {"frames of thread 0xffffffff",
       [](CompositeRequest& r) {
         GetFrames_Req& frames = *r.mutable_get_frames();
         // The top bit of 32 set stays a five-byte varint only if the field is unsigned; as an
         // int32 it would be -1, written in ten bytes.
         frames.set_thread_id(0xffffffffu);
         frames.set_from_index(0);
         frames.set_count(1);
         frames.set_until_valid_line_entry(false);
       },
       Hex("3a 0c 10 ff ff ff ff 0f 18 00 20 01 28 00")},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompositeRequest request;
    c.fill(request);
    EXPECT_EQ(ToHex(WritePartial(request)), ToHex(c.bytes));

    CompositeRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.bytes));
    EXPECT_EQ(ToHex(WritePartial(parsed)), ToHex(c.bytes));
  }
}

// A message with nothing set writes no bytes, whether it is an envelope or an answer.
TEST(EnvelopeBytes, FreshMessagesWriteNothing) {
  EXPECT_EQ(WritePartial(CompositeResponse{}), "");
  EXPECT_EQ(WritePartial(GetFrames_Res{}), "");
  EXPECT_EQ(WritePartial(CompositeRequest{}), "");
}

}  // namespace
}  // namespace vornix::schema_test
