/*
 * Tests that ProtobufHandler puts each answer in the field that belongs to its request, and that a
 * resume reaches the peer in a single write. HandlerRouting connects a FrameCollector's callback
 * to a responder. It serialises a request, passes the bytes to HandleMessage and parses the next
 * collected frame. HandlerResume sends through a WriteRecorder, which keeps each write separate.
 * Its AnnouncingSession has the responder announce the running process during Continue or
 * StepOver. The test then splits the recorded bytes into length-prefixed frames and checks that
 * the notification and the answer share one write.
 */
#include "handler/ProtobufHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingSession.h"
#include "frame_collector.h"
#include "session/DebugSession.h"
#include "wait_bound.h"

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
    // Partial serialisation does not check required fields, so an incomplete request still reaches
    // the handler, which judges it.
    const std::string bytes = request.SerializePartialAsString();
    EXPECT_TRUE(handler.HandleMessage(bytes.data(), bytes.size()));
    return ParseFrame(frames.next());
  }

  // Members are built top to bottom, so the collector and session exist before the responder and
  // handler that refer to them, and they outlive both.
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
  // The socket path need not exist: only the field the answer lands in is checked.
  request.mutable_remote_launch()->set_fd_passing_service_unix_socket("/nonexistent/socket");
  EXPECT_EQ(FieldPath(Serve(request)), "launch");
}

TEST_F(HandlerRouting, RemoteLaunchWithoutSocketIsRefusedInLaunch) {
  CompositeRequest request;
  *request.mutable_remote_launch()->mutable_command_line() = MinimalCommandLine();
  const CompositeResponse answer = Serve(request);
  ASSERT_EQ(FieldPath(answer), "launch");
  // Without a socket, the launch is refused in its own answer field, with a message and no pid.
  EXPECT_FALSE(answer.launch().common_response().is_valid());
  EXPECT_EQ(answer.launch().common_response().error_message(), "Remote unix socket required");
  EXPECT_FALSE(answer.launch().has_pid());
}

TEST_F(HandlerRouting, DisassembleUntilPivotIsAnsweredInDisassemble) {
  CompositeRequest request;
  request.mutable_disassemble_until_pivot()->set_start(0x1000);
  request.mutable_disassemble_until_pivot()->set_pivot_addr(0x1010);
  request.mutable_disassemble_until_pivot()->set_pivot_instr_size(1);
  // The answer to disassemble_until_pivot lands in the disassemble field, not in a field named
  // after the request.
  EXPECT_EQ(FieldPath(Serve(request)), "disassemble");
}

// Stands in for the connection: keeps each write apart, the connection taking every byte at once.
class WriteRecorder {
 public:
  ProtobufResponder::SendCallback send() {
    return [this](const void* data, unsigned long size) {
      Record(data, size);
      // The waiting callback answers 0 and the non-waiting one answers the full size; both only
      // record the bytes.
      return 0;
    };
  }

  ProtobufResponder::SendWithoutWaitingCallback sendWithoutWaiting() {
    return [this](const void* data, unsigned long size) {
      Record(data, size);
      return static_cast<long>(size);
    };
  }

  // The writes once they hold `count` whole frames, waiting for them for a while.
  std::vector<std::string> WritesOfFrames(std::size_t count) {
    std::unique_lock lock(mutex);
    // Waits at most kWaitBound, with the predicate evaluated under the lock. If fewer frames
    // arrived, whatever was written is returned, so the caller's size checks report the shortfall.
    arrived.wait_for(lock, testing_support::kWaitBound, [&] { return SplitFrames(Joined()).size() >= count; });
    return writes;
  }

  // The whole frames written one after the other in `bytes`.
  static std::vector<std::string> SplitFrames(const std::string& bytes) {
    std::vector<std::string> frames;
    std::size_t next = 0;
    int32_t length = 0;
    // next never passes bytes.size(), so this subtraction cannot wrap. For example, two frames
    // with a length of 3 take 7 bytes each: 14 bytes give two frames. A trailing partial frame is
    // left out.
    while (bytes.size() - next >= sizeof(length)) {
      std::memcpy(&length, bytes.data() + next, sizeof(length));
      const std::size_t size = sizeof(length) + static_cast<std::size_t>(length);
      // A negative prefix or a frame cut short by the end of the bytes stops the split.
      if (length < 0 || bytes.size() - next < size) {
        break;
      }
      frames.push_back(bytes.substr(next, size));
      next += size;
    }
    return frames;
  }

 private:
  void Record(const void* data, unsigned long size) {
    {
      std::lock_guard lock(mutex);
      writes.emplace_back(static_cast<const char*>(data), size);
    }
    // Notifies after the lock is released, so a waiter woken here can take the mutex at once.
    arrived.notify_all();
  }

  std::string Joined() const {
    std::string joined;
    for (const std::string& write : writes) {
      joined += write;
    }
    return joined;
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> writes;
};

// Resumes as LLDB does: the listener announces the process running while the resume is under way.
class AnnouncingSession : public fuzzing::RecordingSession {
 public:
  int Initialize(DebugSessionDelegate* receiver) override {
    // Keeps the responder so that resumes can announce through it; nothing else is set up.
    delegate = receiver;
    return 0;
  }

  bool Continue(std::string& error) override {
    // The announcement comes before the recorded resume, as it would while LLDB is still resuming.
    delegate->SendProcessRunning();
    return RecordingSession::Continue(error);
  }

  bool StepOver(std::string& error, unsigned int thread_id) override {
    delegate->SendProcessRunning();
    return RecordingSession::StepOver(error, thread_id);
  }

 private:
  DebugSessionDelegate* delegate = nullptr;
};

class HandlerResume : public testing::TestWithParam<std::string> {
 protected:
  // The constructor body runs after all members are built, so the delegate is set before any
  // resume.
  HandlerResume() { session.Initialize(&responder); }

  WriteRecorder connection;
  ProtobufResponder responder{connection.send(), connection.sendWithoutWaiting()};
  AnnouncingSession session;
  ProtobufHandler handler{&responder, &session};
};

// The peer is woken once for a resume: its answer and what the resume announced.
TEST_P(HandlerResume, AnswerGoesOutWithTheNotificationsOfTheResumeInOneWrite) {
  CompositeRequest request;
  // The parameter both chooses the request and names the field its answer is expected in.
  if (GetParam() == "step_over") {
    request.mutable_step_over()->set_thread_id(1);
  } else {
    request.mutable_continue_();
  }
  const std::string bytes = request.SerializeAsString();
  ASSERT_TRUE(handler.HandleMessage(bytes.data(), bytes.size()));

  const std::vector<std::string> writes = connection.WritesOfFrames(2);
  // Exactly one write carries both frames, so the peer is woken once.
  ASSERT_EQ(writes.size(), 1U);
  const std::vector<std::string> frames = WriteRecorder::SplitFrames(writes.front());
  ASSERT_EQ(frames.size(), 2U);
  // The notification raised during the resume precedes the answer.
  EXPECT_EQ(FieldPath(ParseFrame(frames[0])), "composite_broadcast.process_running");
  EXPECT_EQ(FieldPath(ParseFrame(frames[1])), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Resumes, HandlerResume, testing::Values("continue", "step_over"));

}  // namespace
}  // namespace vornix
