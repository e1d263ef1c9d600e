/*
 * Checks ProtobufResponder, which turns each Send call into a frame handed to FrameCollector's
 * callback. A table of cases drives one parameterized test: each case calls a single sender, and
 * the test checks which field of the parsed CompositeResponse is set and, when the case gives
 * them, the payload's exact bytes. Two more tests check the frame layout (a length prefix, then
 * the message) and that frames from concurrent threads keep each thread's order. PayloadBytes and
 * Hex turn a parsed envelope back into the hex text the cases compare against.
 */
#include "responder/ProtobufResponder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "frame_collector.h"

namespace vornix {
namespace {

using testing_support::FieldPath;
using testing_support::FrameCollector;
using testing_support::ParseFrame;

// Writes two lowercase digits per byte, separated by single spaces, so "\x0a\x06" gives "0a 06"
// and no bytes give "". Reading through unsigned char keeps '\xff' as "ff" rather than a negative
// index.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    if (!text.empty()) {
      text += ' ';
    }
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// The serialized payload at a field path such as "launch" or "composite_broadcast.initialized".
std::string PayloadBytes(const google::protobuf::Message& envelope, const std::string& path) {
  const google::protobuf::Message* message = &envelope;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = std::min(path.find('.', start), path.size());
    const auto* field = message->GetDescriptor()->FindFieldByName(path.substr(start, dot - start));
    message = &message->GetReflection()->GetMessage(*message, field);
    start = dot + 1;
  }
  return message->SerializePartialAsString();
}

// Sets the thread's id and both fields of its stop info, which required_fields_test shows a parsed
// thread needs; an empty description still counts as present.
LLDBThread Thread() {
  LLDBThread thread;
  thread.set_id(1);
  thread.mutable_stop_reason_info()->set_stop_reason(ThreadStopReasonSignal);
  thread.mutable_stop_reason_info()->set_stop_description("");
  return thread;
}

LLDBFrame Frame() {
  LLDBFrame frame;
  frame.set_number(0);
  return frame;
}

// Uses id 7, so that the breakpoint cases can find it inside their payloads.
LLDBBreakpoint Breakpoint() {
  LLDBBreakpoint breakpoint;
  breakpoint.set_id(7);
  return breakpoint;
}

// `name` becomes the test name once sanitized; `field` is the dotted path that FieldPath must
// report for the frame's envelope.
struct ResponderCase {
  const char* name;
  std::function<void(ProtobufResponder&)> send;
  std::string field;
  // The payload's bytes in hex, when the case checks them.
  std::optional<std::string> payload = std::nullopt;
};

// The context case expects this text as the error of a context answer built from an empty
// LLDBContextInfo.
const std::string kContextText = "address is not within a function context";

// Notifications are expected under composite_broadcast, and answers in a field of the envelope
// itself. Cases without a payload check only the field.
std::vector<ResponderCase> Cases() {
  const std::string no_error;
  const std::vector<LLDBBreakpointLocation> no_locations;
  return {
      // Notifications.
      {"initialized", [](auto& r) { r.SendInitialized("lldb version 16.0.6", 0); },
       "composite_broadcast.initialized",
       Hex(std::string("\x0a\x06" "16.0.6" "\x12\x13" "lldb version 16.0.6" "\x18\x00", 31))},
      {"running", [](auto& r) { r.SendProcessRunning(); }, "composite_broadcast.process_running", ""},
      {"interrupted", [](auto& r) { r.SendProcessInterrupted(Thread(), Frame()); },
       "composite_broadcast.process_interrupted"},
      {"exited", [](auto& r) { r.SendExited(-1, nullptr); }, "composite_broadcast.process_exited",
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {"modules loaded", [](auto& r) { r.SendModulesLoaded({}); }, "composite_broadcast.modules_loaded", ""},
      {"modules unloaded", [](auto& r) { r.SendModulesUnloaded({"a", ""}); }, "composite_broadcast.modules_unloaded",
       "0a 01 61 0a 00"},
      {"breakpoint added", [](auto& r) { r.SendBreakpointAdded(Breakpoint(), {}); },
       "composite_broadcast.breakpoint_added", "0a 02 08 07"},
      {"breakpoint removed", [](auto& r) { r.SendBreakpointRemoved(5); }, "composite_broadcast.breakpoint_removed",
       "08 05"},
      {"breakpoint changed", [](auto& r) { r.SendBreakpointChanged(Disabled, Breakpoint(), {}); },
       "composite_broadcast.breakpoint_changed", "08 07 12 02 08 07"},
      {"locations added", [](auto& r) { r.SendBreakpointLocationsAdded(2, {}); },
       "composite_broadcast.breakpoint_locations_added", "08 02"},
      {"locations removed", [](auto& r) { r.SendBreakpointLocationsRemoved(2, {1, 2}); },
       "composite_broadcast.breakpoint_locations_removed", "08 02 10 01 10 02"},
      {"locations resolved", [](auto& r) { r.SendBreakpointLocationsResolved(3, {}); },
       "composite_broadcast.breakpoint_locations_resolved", "08 03"},
      {"ready", [](auto& r) { r.SendReadyForCommands(false); }, "composite_broadcast.ready_for_command", "08 00"},
      {"prompt", [](auto& r) { r.SendChangePrompt("(lldb) "); }, "composite_broadcast.change_prompt",
       "0a 07 28 6c 6c 64 62 29 20"},
      {"interpreter", [](auto& r) { r.SendCommandsInterpreterMessage(""); }, "composite_broadcast.interpreter_message",
       "0a 00"},
      {"output", [](auto& r) { r.SendProcessOutput("a\0b\xff", 4, OutputTypeStderr); },
       "composite_broadcast.target_process_output", "0a 04 61 00 62 ff 10 01"},
      {"frame changed", [](auto& r) { r.SendFrameChanged(Thread(), Frame()); },
       "composite_broadcast.selected_frame_changed"},
      {"download started", [](auto& r) { r.SendSymbolsDownloadStarted("c", "d"); },
       "composite_broadcast.symbols_download_started", "0a 01 63 12 01 64"},
      {"download progress", [](auto& r) { r.SendSymbolsDownloadProgress(50); },
       "composite_broadcast.symbols_download_progress", "08 32"},
      {"download finished", [](auto& r) { r.SendSymbolsDownloadFinished(); },
       "composite_broadcast.symbols_download_finished", ""},

      // Answers with payloads of their own.
      {"launched", [](auto& r) { r.SendLaunchResult(true, "", 1234); }, "launch", "0a 02 08 01 10 d2 09"},
      {"launch failed", [](auto& r) { r.SendLaunchResult(false, "x", 1234); }, "launch", "0a 05 08 00 12 01 78"},
      {"threads", [](auto& r) { r.SendThreads(false, "x", {Thread()}); }, "get_threads", "0a 05 08 00 12 01 78"},
      {"frames", [](auto& r) { r.SendFrames(false, "x", {Frame()}, false); }, "get_frames",
       "0a 05 08 00 12 01 78 18 00"},
      {"breakpoint", [](auto& r) { r.SendBreakpointAdded(true, "", Breakpoint(), {}); }, "add_breakpoint",
       "0a 02 08 01 12 02 08 07"},
      {"watchpoint", [](auto& r) { r.SendWatchpointAdded(false, "x", -1); }, "add_watchpoint",
       "0a 05 08 00 12 01 78 10 ff ff ff ff ff ff ff ff ff 01"},
      {"expression", [](auto& r) { r.SendEvaluateExpressionResult(true, "", false, LLDBValue()); },
       "evaluate_expression", "0a 02 08 01"},
      {"console", [](auto& r) { r.SendConsoleCommandResult(false, "", ""); }, "handle_console_command",
       "0a 02 08 01 10 00"},
      {"console output", [](auto& r) { r.SendConsoleCommandResult(true, "o", "e"); }, "handle_console_command",
       "0a 02 08 01 10 01 1a 01 65 22 01 6f"},
      {"completion", [](auto& r) { r.SendCompletionResult({"ab"}); }, "handle_completion", "0a 02 08 01 12 02 61 62"},
      {"value data", [](auto& r) { r.SendValueData(false, "", LLDBValueData()); }, "get_value_data",
       "0a 04 08 00 12 00"},
      {"description", [](auto& r) { r.SendValueDescription(true, "", nullptr); }, "get_value_description",
       "0a 02 08 01"},
      {"children count", [](auto& r) { r.SendValueChildrenCount(2147483648UL); }, "get_children_count",
       "0a 02 08 01 10 80 80 80 80 f8 ff ff ff ff 01"},
      {"value address", [](auto& r) { r.SendValueAddress(4096, ""); }, "get_value_address", "0a 02 08 01 10 80 20"},
      {"value address failed", [](auto& r) { r.SendValueAddress(4096, "x"); }, "get_value_address",
       "0a 05 08 00 12 01 78 10 80 20"},
      {"shell", [](auto& r) { r.SendShellCommandResult(true, "", "", 0, 0); }, "execute_shell_command",
       "0a 02 08 01 12 00 18 00 20 00"},
      {"disassembly", [](auto& r) { r.SendDisassembly(false, "x", {}); }, "disassemble", "0a 05 08 00 12 01 78"},
      {"sections", [](auto& r) { r.SendSections(false, {LLDBModule()}); }, "dump_sections",
       Hex(std::string("\x0a\x1b\x08\x00\x12\x17", 6) + "got empty modules array")},
      {"memory", [](auto& r) { r.SendMemory(true, "", {}); }, "dump_memory", "0a 02 08 01 12 00"},
      {"context", [](auto& r) { r.SendContextInfo(false, LLDBContextInfo()); }, "context_info",
       Hex(std::string("\x0a\x2c\x08\x00\x12\x28", 6) + kContextText)},
      {"jump to line", [](auto& r) { r.SendJumpToLineResult(true, "", Frame()); }, "jump_to_line",
       "0a 02 08 01 12 02 08 00"},
      {"jump to address", [](auto& r) { r.SendJumpToAddressResult(false, "x", Frame()); }, "jump_to_address",
       "0a 05 08 00 12 01 78"},

      // Answers with common_response only, and value lists.
      {"create target", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<CreateTarget_Res>, true, ""); },
       "create_target", "0a 02 08 01"},
      {"connect platform", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<ConnectPlatform_Res>, true, ""); },
       "connect_platform"},
      {"connect process", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<ConnectProcess_Res>, true, ""); },
       "connect_process"},
      {"continue", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<Continue_Res>, false, ""); }, "continue",
       "0a 04 08 00 12 00"},
      {"suspend", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<Suspend_Res>, true, ""); }, "suspend"},
      {"step into", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<StepInto_Res>, true, ""); }, "step_into"},
      {"step over", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<StepOver_Res>, true, ""); }, "step_over"},
      {"step out", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<StepOut_Res>, true, ""); }, "step_out"},
      {"step scripted", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<StepScripted_Res>, true, ""); },
       "step_scripted"},
      {"remove breakpoint",
       [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<RemoveBreakpoint_Res>, true, ""); },
       "remove_breakpoint"},
      {"remove watchpoint",
       [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<RemoveWatchpoint_Res>, true, ""); },
       "remove_watchpoint"},
      {"attach", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<Attach_Res>, true, ""); }, "attach"},
      {"attach by name", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<AttachByName_Res>, true, ""); },
       "attach_by_name"},
      {"load core", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<LoadCore_Res>, true, ""); }, "load_core"},
      {"detach", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<Detach_Res>, true, ""); }, "detach"},
      {"kill", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<Kill_Res>, true, ""); }, "kill"},
      {"dispatch input", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<DispatchInput_Res>, true, ""); },
       "dispatch_input"},
      {"handle signal", [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<HandleSignal_Res>, true, ""); },
       "handle_signal"},
      {"filtering",
       [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<ValuesFilteringPolicy_Res>, true, ""); },
       "values_filtering_policy"},
      {"cancel download",
       [](auto& r) { r.Send(&ResponseFactory::GeneralResponse<CancelSymbolsDownload_Res>, true, ""); },
       "cancel_symbols_download"},
      {"array slice",
       [](auto& r) { r.Send(&ResponseFactory::ValuesList<GetArraySlice_Res>, false, "x", std::vector<LLDBValue>(1)); },
       "get_array_slice", "0a 05 08 00 12 01 78"},
      {"vars", [](auto& r) { r.Send(&ResponseFactory::ValuesList<GetVars_Res>, true, "", std::vector<LLDBValue>{}); },
       "get_vars", "0a 02 08 01"},
      {"children",
       [](auto& r) { r.Send(&ResponseFactory::ValuesList<GetValueChildren_Res>, true, "", std::vector<LLDBValue>{}); },
       "get_value_children"},
  };
}

class ResponderFields : public testing::TestWithParam<ResponderCase> {};

// The responder lives in its own block so that it is gone before the count is read. A count of 1
// therefore also shows that shutting the responder down sent nothing extra.
TEST_P(ResponderFields, SendsOneFrameWithTheAnswerInItsField) {
  const ResponderCase& example = GetParam();
  FrameCollector frames;
  {
    ProtobufResponder responder(frames.callback());
    example.send(responder);
    const CompositeResponse envelope = ParseFrame(frames.next());
    // ASSERT rather than EXPECT, because PayloadBytes walks this path and is only meaningful once
    // the field is known to be the expected one.
    ASSERT_EQ(FieldPath(envelope), example.field);
    if (example.payload) {
      EXPECT_EQ(Hex(PayloadBytes(envelope, example.field)), *example.payload);
    }
  }
  EXPECT_EQ(frames.count(), 1U);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "launch failed" gives "launch_failed".
INSTANTIATE_TEST_SUITE_P(Table, ResponderFields, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ResponderCase>& info) {
                           std::string name;
                           // The cast to unsigned char keeps std::isalnum defined for bytes above
                           // 0x7f.
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// Each frame starts with a four-byte length that counts only the message after it. The first
// frame's 04 00 00 00 is followed by exactly four bytes, and the second frame's 06 by six.
TEST(ResponderFrames, CarryTheLengthInHostOrderBeforeTheMessage) {
  FrameCollector frames;
  ProtobufResponder responder(frames.callback());
  responder.SendProcessRunning();
  responder.Send(&ResponseFactory::GeneralResponse<Continue_Res>, true, "");
  EXPECT_EQ(Hex(frames.next()), "04 00 00 00 22 02 12 00");
  EXPECT_EQ(Hex(frames.next()), "06 00 00 00 1a 04 0a 02 08 01");
}

// Two threads send different notification kinds at the same time, so their frames may interleave;
// the test checks only that each kind arrives in its own sender's order.
TEST(ResponderFrames, KeepTheOrderOfEachSendingThread) {
  constexpr int kPerThread = 100;
  FrameCollector frames;
  {
    ProtobufResponder responder(frames.callback());
    std::thread first([&] {
      for (int i = 0; i < kPerThread; ++i) {
        responder.SendBreakpointRemoved(i);
      }
    });
    std::thread second([&] {
      for (int i = 0; i < kPerThread; ++i) {
        responder.SendSymbolsDownloadProgress(i);
      }
    });
    first.join();
    second.join();
    // Each counter follows one sender: a frame of one kind must carry that kind's next number,
    // whatever the other thread sent in between.
    int next_removed = 0;
    int next_progress = 0;
    for (int i = 0; i < 2 * kPerThread; ++i) {
      const CompositeBroadcast broadcast = ParseFrame(frames.next()).composite_broadcast();
      if (broadcast.has_breakpoint_removed()) {
        EXPECT_EQ(broadcast.breakpoint_removed().breakpoint_id(), next_removed++);
      } else {
        EXPECT_EQ(broadcast.symbols_download_progress().percent(), next_progress++);
      }
    }
  }
  // Read after the responder's block ends, so that any frame sent during shutdown would show up in
  // the count.
  EXPECT_EQ(frames.count(), static_cast<std::size_t>(2 * kPerThread));
}

}  // namespace
}  // namespace vornix
