// Which frames a reader accepts: a required field missing anywhere, nested messages
// included, fails the whole envelope; nothing else about values is checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol.pb.h"
#include "protocol_responses.pb.h"
#include "wire_bytes.h"

namespace vornix::schema_test {
namespace {

// Fills both CommandLine fields; the cases below expect a frame whose command line lacks either
// one to fail.
void CompleteCommandLine(CommandLine& command_line) {
  command_line.set_exe_path("/bin/true");
  command_line.set_working_dir("/");
}

// Sets every field the cases below need, so a case can clear exactly one of them and make that the
// only gap.
void CompleteFrames(GetFrames_Req& frames) {
  frames.set_thread_id(1);
  frames.set_from_index(0);
  frames.set_count(10);
  frames.set_until_valid_line_entry(false);
}

// Builds an envelope through `fill` and returns WritePartial's bytes for it, so a case can state
// its frame as the message it means rather than as hex.
template <typename Envelope>
std::string Written(const std::function<void(Envelope&)>& fill) {
  Envelope envelope;
  fill(envelope);
  return WritePartial(envelope);
}

// A template cannot deduce Envelope from a lambda, so these two wrappers fix the type; that also
// gives each case's generic `auto&` lambda its parameter type.
std::string Request(const std::function<void(CompositeRequest&)>& fill) { return Written(fill); }
std::string Response(const std::function<void(CompositeResponse&)>& fill) { return Written(fill); }

// One case: `name` labels failures through SCOPED_TRACE, `frame` is the raw bytes, and `parses` is
// what ParseFromString is expected to return.
struct FrameCase {
  std::string name;
  std::string frame;
  bool parses;
};

TEST(RequiredFields, Requests) {
  const std::vector<FrameCase> cases{
      {"empty frame", "", true},
      {"exit", Hex("1a 00"), true},
      {"create_target of zero length", Hex("0a 00"), true},
      {"complete get_frames", Request([](auto& r) { CompleteFrames(*r.mutable_get_frames()); }),
       true},
      {"get_frames without count", Request([](auto& r) {
         // Clearing after completing leaves count as the frame's only missing field.
         CompleteFrames(*r.mutable_get_frames());
         r.mutable_get_frames()->clear_count();
       }),
       false},
      {"get_frames without count beside a complete step_over", Request([](auto& r) {
         CompleteFrames(*r.mutable_get_frames());
         r.mutable_get_frames()->clear_count();
         // A complete sibling request does not rescue the envelope: one incomplete submessage
         // anywhere fails the whole parse.
         r.mutable_step_over()->set_thread_id(1);
       }),
       false},
      {"get_frames split over two occurrences", Hex("3a 04 10 01 18 00") + Hex("3a 04 20 0a 28 00"),
       true},
      {"attach without pid beside complete get_frames", Request([](auto& r) {
         // Only creating attach makes it present but empty, so its missing pid fails the frame
         // even though get_frames beside it is complete.
         r.mutable_attach();
         CompleteFrames(*r.mutable_get_frames());
       }),
       false},
      {"attach with pid sent length-delimited", Hex("92 01 03 12 01 05"), false},
      {"required zeros count as present", Request([](auto& r) {
         // Presence, not value, is what counts: required fields set explicitly to 0 or false still
         // satisfy the check.
         GetVars_Req& vars = *r.mutable_get_vars();
         vars.set_thread_id(0);
         vars.set_frame_index(0);
         vars.set_statics(false);
         vars.set_globals(false);
       }),
       true},
      {"launch without command_line", Request([](auto& r) { r.mutable_launch(); }), false},
      {"launch with a complete command_line",
       Request([](auto& r) { CompleteCommandLine(*r.mutable_launch()->mutable_command_line()); }),
       true},
      {"launch with empty exe_path and working_dir", Request([](auto& r) {
         // Empty strings set explicitly count as present, the same way zeros do.
         CommandLine& command_line = *r.mutable_launch()->mutable_command_line();
         command_line.set_exe_path("");
         command_line.set_working_dir("");
       }),
       true},
      {"launch whose command_line lacks exe_path",
       Request([](auto& r) { r.mutable_launch()->mutable_command_line()->set_working_dir("/"); }),
       false},
      {"launch whose command_line lacks working_dir", Request([](auto& r) {
         // Only exe_path is set here, so the missing working_dir alone must fail the frame.
         r.mutable_launch()->mutable_command_line()->set_exe_path("/bin/true");
       }),
       false},
      {"launch with a complete env entry", Request([](auto& r) {
         CommandLine& command_line = *r.mutable_launch()->mutable_command_line();
         CompleteCommandLine(command_line);
         // A repeated entry is checked like any nested message: this one is complete, and the next
         // two cases drop one of its fields.
         EnvParam& env = *command_line.add_env();
         env.set_name("A");
         env.set_value("1");
       }),
       true},
      {"launch with an env entry without value", Request([](auto& r) {
         CommandLine& command_line = *r.mutable_launch()->mutable_command_line();
         CompleteCommandLine(command_line);
         command_line.add_env()->set_name("A");
       }),
       false},
      {"remote_launch with an env entry without name", Request([](auto& r) {
         // remote_launch carries the same CommandLine type, so the same entry rule applies through
         // a different request.
         CommandLine& command_line = *r.mutable_remote_launch()->mutable_command_line();
         CompleteCommandLine(command_line);
         command_line.add_env()->set_value("1");
       }),
       false},
      {"dispatch_input to the debugger", Hex("a2 01 05 12 01 78 18 01"), true},
      {"dispatch_input to target 7", Hex("a2 01 05 12 01 78 18 07"), false},
      {"truncated varint", Hex("3a 02 10 ff"), false},
      {"length beyond the frame", Hex("3a 05 10 01"), false},
  };
  // Each frame goes into a fresh CompositeRequest; malformed bytes, such as the truncated varint
  // or the length beyond the frame, fail the same way a missing required field does.
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompositeRequest request;
    EXPECT_EQ(request.ParseFromString(c.frame), c.parses);
  }
}

// Sets is_valid, which the first two answer cases show must be present, both in the answer and in
// its common_response.
void ValidCommon(CommonResponse& common) { common.set_is_valid(true); }

// A thread with its stop_reason_info complete; clearing the description after this call is what
// turns a passing frame into a failing one.
void CompleteThread(LLDBThread& thread) {
  thread.set_id(1);
  ThreadStopReasonInfo& info = *thread.mutable_stop_reason_info();
  info.set_stop_reason(ThreadStopReasonBreakpoint);
  info.set_stop_description("breakpoint 1.1");
}

TEST(RequiredFields, AnswersAndNotifications) {
  const std::vector<FrameCase> cases{
      {"answer whose common_response lacks is_valid",
       Response([](auto& r) { r.mutable_kill()->mutable_common_response(); }), false},
      {"answer without common_response", Response([](auto& r) { r.mutable_kill(); }), false},
      {"get_frames answer without has_more",
       Response([](auto& r) { ValidCommon(*r.mutable_get_frames()->mutable_common_response()); }),
       false},
      {"get_threads answer with a complete thread", Response([](auto& r) {
         GetThreads_Res& answer = *r.mutable_get_threads();
         ValidCommon(*answer.mutable_common_response());
         CompleteThread(*answer.add_thread());
       }),
       true},
      {"get_threads answer whose thread has no stop_reason_info", Response([](auto& r) {
         // No stop_reason_info at all still parses: an absent optional submessage is not checked,
         // whereas the next case shows that one present but incomplete is.
         GetThreads_Res& answer = *r.mutable_get_threads();
         ValidCommon(*answer.mutable_common_response());
         answer.add_thread()->set_id(1);
       }),
       true},
      {"get_threads answer whose stop info lacks its description", Response([](auto& r) {
         GetThreads_Res& answer = *r.mutable_get_threads();
         ValidCommon(*answer.mutable_common_response());
         CompleteThread(*answer.add_thread());
         answer.mutable_thread(0)->mutable_stop_reason_info()->clear_stop_description();
       }),
       false},
      {"dump_sections answer with a section without end", Response([](auto& r) {
         DumpSections_Res& answer = *r.mutable_dump_sections();
         ValidCommon(*answer.mutable_common_response());
         // The check reaches two levels down, from the answer through a module to its section; the
         // missing end alone fails the frame.
         LLDBModule& module = *answer.add_modules();
         module.set_name("a.out");
         LLDBSection& section = *module.add_sections();
         section.set_name(".text");
         section.set_start(0x1000);
       }),
       false},
      {"process_exited without exit_code",
       Response([](auto& r) { r.mutable_composite_broadcast()->mutable_process_exited(); }), false},
      {"breakpoint_added whose location lacks addr", Response([](auto& r) {
         // Notifications nest one level deeper, inside composite_broadcast, and the check still
         // reaches the location inside them.
         BreakpointAdded_Broadcast& added =
             *r.mutable_composite_broadcast()->mutable_breakpoint_added();
         added.mutable_breakpoint()->set_id(1);
         LLDBBreakpointLocation& location = *added.add_location();
         location.set_id(1);
         location.set_is_resolved(true);
       }),
       false},
      {"modules_loaded with no module",
       Response([](auto& r) { r.mutable_composite_broadcast()->mutable_modules_loaded(); }), true},
  };
  // Answers and notifications share the CompositeResponse envelope, so one parse covers both kinds
  // of case.
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompositeResponse response;
    EXPECT_EQ(response.ParseFromString(c.frame), c.parses);
  }
}

}  // namespace
}  // namespace vornix::schema_test
