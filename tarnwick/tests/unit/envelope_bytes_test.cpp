// Exact wire bytes of envelopes that the bridge writes and reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol.pb.h"
#include "protocol_responses.pb.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bridge's write path: required fields are not checked, nothing aborts.
Bytes Serialize(const google::protobuf::MessageLite& message) {
  Bytes out(message.ByteSizeLong());
  EXPECT_TRUE(message.SerializePartialToArray(out.data(), static_cast<int>(out.size())));
  return out;
}

TEST(EnvelopeBytes, ContinueAnswer) {
  CompositeResponse response;
  response.mutable_continue_()->mutable_common_response()->set_is_valid(true);
  EXPECT_EQ(Serialize(response), (Bytes{0x1a, 0x04, 0x0a, 0x02, 0x08, 0x01}));
}

TEST(EnvelopeBytes, ExitRequestParses) {
  const Bytes frame{0x1a, 0x00};
  CompositeRequest request;
  ASSERT_TRUE(request.ParseFromArray(frame.data(), static_cast<int>(frame.size())));
  EXPECT_TRUE(request.has_exit());
  EXPECT_FALSE(request.has_continue_());
}

}  // namespace
