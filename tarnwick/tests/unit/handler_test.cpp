#include "handler/ProtobufHandler.h"

#include <gtest/gtest.h>

#include "frame_collector.h"
#include "session/DebugSession.h"

namespace vornix {
namespace {

using testing_support::FieldPath;
using testing_support::FrameCollector;
using testing_support::ParseFrame;

// Serves one request through a real handler, responder and (uninitialised) session, and
// returns the answer's frame.
class HandlerRouting : public testing::Test {
 protected:
  CompositeResponse Serve(const CompositeRequest& request) {
    const std::string bytes = request.SerializePartialAsString();
    EXPECT_TRUE(handler.HandleMessage(bytes.data(), bytes.size()));
    return ParseFrame(frames.next());
  }

  FrameCollector frames;
  DebugSession session;
  ProtobufResponder responder{frames.callback()};
  ProtobufHandler handler{&responder, &session};
};

CommandLine MinimalCommandLine() {
  CommandLine command_line;
  command_line.set_exe_path("/bin/true");
  command_line.set_working_dir("/");
  return command_line;
}

TEST_F(HandlerRouting, RemoteLaunchIsAnsweredInLaunch) {
  CompositeRequest request;
  *request.mutable_remote_launch()->mutable_command_line() = MinimalCommandLine();
  request.mutable_remote_launch()->set_fd_passing_service_unix_socket("/nonexistent/socket");
  EXPECT_EQ(FieldPath(Serve(request)), "launch");
}

TEST_F(HandlerRouting, RemoteLaunchWithoutSocketIsRefusedInLaunch) {
  CompositeRequest request;
  *request.mutable_remote_launch()->mutable_command_line() = MinimalCommandLine();
  const CompositeResponse answer = Serve(request);
  ASSERT_EQ(FieldPath(answer), "launch");
  EXPECT_FALSE(answer.launch().common_response().is_valid());
  EXPECT_EQ(answer.launch().common_response().error_message(), "Remote unix socket required");
  EXPECT_FALSE(answer.launch().has_pid());
}

TEST_F(HandlerRouting, DisassembleUntilPivotIsAnsweredInDisassemble) {
  CompositeRequest request;
  request.mutable_disassemble_until_pivot()->set_start(0x1000);
  request.mutable_disassemble_until_pivot()->set_pivot_addr(0x1010);
  request.mutable_disassemble_until_pivot()->set_pivot_instr_size(1);
  EXPECT_EQ(FieldPath(Serve(request)), "disassemble");
}

}  // namespace
}  // namespace vornix
