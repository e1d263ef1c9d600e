// Fields and enum numbers the schema does not know are kept on parse and written back
// after the known fields; an unknown number in a required enum fails the frame.
#include <gtest/gtest.h>

#include <string>

#include "protocol.pb.h"
#include "protocol_responses.pb.h"
#include "wire_bytes.h"

namespace vornix::schema_test {
namespace {

template <typename Envelope>
Envelope ParsedPartially(const std::string& frame) {
  Envelope envelope;
  EXPECT_TRUE(envelope.ParsePartialFromString(frame));
  return envelope;
}

TEST(UnknownFields, UndefinedLanguageIsKeptAndWrittenAfterKnownFields) {
  // evaluate_expression: field 5 = 99 first, then expression "x", thread 1, frame 0.
  const std::string frame = Hex("6a 09 28 63 12 01 78 18 01 20 00");
  CompositeRequest request;
  ASSERT_TRUE(request.ParseFromString(frame));
  const EvaluateExpression_Req& evaluate = request.evaluate_expression();
  EXPECT_FALSE(evaluate.has_language());
  EXPECT_EQ(evaluate.language(), LanguageUnknown);
  EXPECT_EQ(ToHex(WritePartial(request)), "6a 09 12 01 78 18 01 20 00 28 63");
}

TEST(UnknownFields, UndefinedRequiredEnumFailsButIsKept) {
  const std::string frame = Hex("a2 01 05 12 01 78 18 07");
  CompositeRequest request;
  EXPECT_FALSE(request.ParseFromString(frame));

  const auto partial = ParsedPartially<CompositeRequest>(frame);
  EXPECT_FALSE(partial.dispatch_input().has_target());
  EXPECT_EQ(ToHex(WritePartial(partial)), ToHex(frame));
}

TEST(UnknownFields, UndefinedStopReasonFailsThreadList) {
  // get_threads answer: valid, thread 1 whose stop info has stop_reason 11 (a newer LLDB
  // reason the enum does not define) and the description "fork".
  const std::string frame = Hex("0a 02 08 01 12 0c 08 01 22 08 08 0b 12 04") + "fork";
  GetThreads_Res answer;
  EXPECT_FALSE(answer.ParseFromString(frame));

  const auto partial = ParsedPartially<GetThreads_Res>(frame);
  EXPECT_FALSE(partial.thread(0).stop_reason_info().has_stop_reason());
  EXPECT_EQ(ToHex(WritePartial(partial)),
            ToHex(Hex("0a 02 08 01 12 0c 08 01 22 08 12 04") + "fork" + Hex("08 0b")));
}

TEST(UnknownFields, UndefinedFrameLanguageParsesAndIsWrittenBack) {
  // get_frames answer: valid, one frame number 0 with language 39, has_more false.
  const std::string frame = Hex("3a 0c 0a 02 08 01 12 04 08 00 40 27 18 00");
  CompositeResponse response;
  ASSERT_TRUE(response.ParseFromString(frame));
  const LLDBFrame& parsed_frame = response.get_frames().frame(0);
  EXPECT_FALSE(parsed_frame.has_language());
  EXPECT_EQ(parsed_frame.language(), LanguageUnknown);
  EXPECT_EQ(ToHex(WritePartial(response)), ToHex(frame));
}

TEST(UnknownFields, UndefinedOutputTypeLeavesNotificationIncomplete) {
  // target_process_output: text "a", output_type 5.
  const std::string frame = Hex("22 07 42 05 0a 01 61 10 05");
  CompositeResponse response;
  EXPECT_FALSE(response.ParseFromString(frame));
  const auto partial = ParsedPartially<CompositeResponse>(frame);
  EXPECT_FALSE(partial.composite_broadcast().target_process_output().has_output_type());
  EXPECT_EQ(ToHex(WritePartial(partial)), ToHex(frame));
}

TEST(UnknownFields, UndeclaredNumbersAndWireTypesAreKeptThroughCopies) {
  // field 46 (unknown to the envelope), field 7 sent as a varint, and step_into with an
  // undeclared field 1 beside its thread_id.
  const std::string frame = Hex("f2 02 01 41") + Hex("38 05") + Hex("52 04 08 09 10 02");
  CompositeRequest request;
  ASSERT_TRUE(request.ParseFromString(frame));
  EXPECT_FALSE(request.has_get_frames());
  EXPECT_EQ(request.step_into().thread_id(), 2u);

  // The reader hands the worker a copy of the envelope.
  const CompositeRequest copy(request);
  EXPECT_EQ(ToHex(WritePartial(copy)), ToHex(Hex("52 04 10 02 08 09") + Hex("f2 02 01 41 38 05")));
}

}  // namespace
}  // namespace vornix::schema_test
