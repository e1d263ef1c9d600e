/*
 * Turns answers and notifications into length-prefixed frames and hands them to the FrameWriter,
 * which writes frames in the order it receives them. Each Send method passes a ResponseFactory
 * function and its own arguments to Send. SendPackedMessage frames a finished CompositeResponse.
 * HoldNotifications and ReleaseNotifications map onto the writer's gathering, so frames handed
 * over between them go out together.
 */
#include "responder/ProtobufResponder.h"

#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/Logging.h"

namespace vornix {

namespace {

// Each frame starts with the payload length as a 32-bit signed integer, copied with memcpy in host
// byte order.
constexpr std::size_t kLengthSize = sizeof(int32_t);

}  // namespace

// When send_without_waiting is null, the writer has every frame written by its sender thread.
ProtobufResponder::ProtobufResponder(SendCallback send, SendWithoutWaitingCallback send_without_waiting)
    : writer(std::move(send), std::move(send_without_waiting)) {}

void ProtobufResponder::SendPackedMessage(const CompositeResponse& envelope) {
  // The size is known before the buffer is allocated, so the length prefix and the payload share
  // one buffer.
  const std::size_t size = envelope.ByteSizeLong();
  // A length above INT32_MAX cannot be stored in the prefix. For example, 3,000,000,000 bytes
  // exceeds 2,147,483,647, and the program exits with kSerializeFailed instead of sending a
  // wrapped length.
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    LOG(ERROR) << "can't serialize response:\n" << size << " bytes do not fit in one frame\n";
    ExitProcess(kSerializeFailed);
  }
  const auto length = static_cast<int32_t>(size);
  // For a 10-byte envelope the frame is 14 bytes: bytes 0 to 3 hold the length 10, and bytes 4 to
  // 13 hold the payload.
  std::vector<char> frame(kLengthSize + size);
  std::memcpy(frame.data(), &length, kLengthSize);
  // Required fields are the factory's to set; serializing does not check them.
  if (!envelope.SerializePartialToArray(frame.data() + kLengthSize, length)) {
    // The frame is never sent half-built; a failure ends the process with the same status as an
    // oversize frame.
    LOG(ERROR) << "can't serialize response:\n" << envelope.DebugString() << "\n";
    ExitProcess(kSerializeFailed);
  }
  // The writer owns the frame from here. It may write the frame on this thread or on its sender
  // thread, but always after every frame handed over earlier.
  writer.Write(std::move(frame));
}

void ProtobufResponder::SendInitialized(const char* version, unsigned long capabilities) {
  Send(&ResponseFactory::Initialized, version, capabilities);
}

// Only the factory function is passed, because this message takes no arguments.
void ProtobufResponder::SendProcessRunning() { Send(&ResponseFactory::ProcessRunning); }

void ProtobufResponder::SendProcessInterrupted(const LLDBThread& thread, const LLDBFrame& frame) {
  Send(&ResponseFactory::ProcessInterrupted, thread, frame);
}

void ProtobufResponder::SendExited(int exit_code, const char* description) {
  Send(&ResponseFactory::Exited, exit_code, description);
}

void ProtobufResponder::SendModulesLoaded(const std::vector<std::string>& modules) {
  Send(&ResponseFactory::ModulesLoaded, modules);
}

void ProtobufResponder::SendModulesUnloaded(const std::vector<std::string>& modules) {
  Send(&ResponseFactory::ModulesUnloaded, modules);
}

void ProtobufResponder::SendBreakpointAdded(const LLDBBreakpoint& breakpoint,
                                            const std::vector<LLDBBreakpointLocation>& locations) {
  Send(&ResponseFactory::BreakpointAdded, breakpoint, locations);
}

void ProtobufResponder::SendBreakpointRemoved(int breakpoint_id) {
  Send(&ResponseFactory::BreakpointRemoved, breakpoint_id);
}

void ProtobufResponder::SendBreakpointChanged(BreakpointChangedEventType event_type, const LLDBBreakpoint& breakpoint,
                                              const std::vector<LLDBBreakpointLocation>& locations) {
  Send(&ResponseFactory::BreakpointChanged, event_type, breakpoint, locations);
}

void ProtobufResponder::SendBreakpointLocationsAdded(int breakpoint_id,
                                                     const std::vector<LLDBBreakpointLocation>& locations) {
  Send(&ResponseFactory::BreakpointLocationsAdded, breakpoint_id, locations);
}

void ProtobufResponder::SendBreakpointLocationsRemoved(int breakpoint_id, const std::vector<int>& location_ids) {
  Send(&ResponseFactory::BreakpointLocationsRemoved, breakpoint_id, location_ids);
}

void ProtobufResponder::SendBreakpointLocationsResolved(int breakpoint_id,
                                                        const std::vector<LLDBBreakpointLocation>& locations) {
  Send(&ResponseFactory::BreakpointLocationsResolved, breakpoint_id, locations);
}

void ProtobufResponder::SendReadyForCommands(bool ready) { Send(&ResponseFactory::ReadyForCommands, ready); }

void ProtobufResponder::SendChangePrompt(const std::string& prompt) { Send(&ResponseFactory::ChangePrompt, prompt); }

void ProtobufResponder::SendCommandsInterpreterMessage(const std::string& text) {
  Send(&ResponseFactory::CommandsInterpreterMessage, text);
}

// The length travels with the text, so the factory receives the exact byte count.
void ProtobufResponder::SendProcessOutput(const char* text, unsigned long length, OutputType output_type) {
  Send(&ResponseFactory::ProcessOutput, text, length, output_type);
}

void ProtobufResponder::SendFrameChanged(const LLDBThread& thread, const LLDBFrame& frame) {
  Send(&ResponseFactory::SelectedFrameChangedMessage, thread, frame);
}

void ProtobufResponder::SendSymbolsDownloadStarted(const std::string& caption, const std::string& details) {
  Send(&ResponseFactory::SymbolsDownloadStarted, caption, details);
}

void ProtobufResponder::SendSymbolsDownloadProgress(int percent) {
  Send(&ResponseFactory::SymbolsDownloadProgress, percent);
}

void ProtobufResponder::SendSymbolsDownloadFinished() { Send(&ResponseFactory::SymbolsDownloadFinished); }

// Frames from any thread wait from here until the matching release. Holds may overlap, and the
// frames go out only when the last one ends.
void ProtobufResponder::HoldNotifications() { writer.BeginGathering(); }

// Each call must pair with one earlier HoldNotifications. The last release writes the gathered
// frames in one write as far as the connection takes them.
void ProtobufResponder::ReleaseNotifications() { writer.EndGathering(); }

// Messages from here on carry a success flag and, for most of them, an error text ahead of their
// payload.
void ProtobufResponder::SendLaunchResult(bool ok, const std::string& error, unsigned long pid) {
  Send(&ResponseFactory::Launch, ok, error, pid);
}

void ProtobufResponder::SendThreads(bool ok, const std::string& error, const std::vector<LLDBThread>& threads) {
  Send(&ResponseFactory::GetThreads, ok, error, threads);
}

void ProtobufResponder::SendFrames(bool ok, const std::string& error, const std::vector<LLDBFrame>& frames,
                                   bool has_more) {
  Send(&ResponseFactory::GetFrames, ok, error, frames, has_more);
}

// This overload is chosen by its leading ok and error arguments. It builds with
// ResponseFactory::AddBreakpoint, whereas the overload without them uses BreakpointAdded.
void ProtobufResponder::SendBreakpointAdded(bool ok, const std::string& error, const LLDBBreakpoint& breakpoint,
                                            const std::vector<LLDBBreakpointLocation>& locations) {
  Send(&ResponseFactory::AddBreakpoint, ok, error, breakpoint, locations);
}

void ProtobufResponder::SendWatchpointAdded(bool ok, const std::string& error, int watchpoint_id) {
  Send(&ResponseFactory::AddWatchpoint, ok, error, watchpoint_id);
}

void ProtobufResponder::SendEvaluateExpressionResult(bool ok, const std::string& error, bool has_result,
                                                     const LLDBValue& result) {
  Send(&ResponseFactory::EvaluateExpression, ok, error, has_result, result);
}

// The first flag is named succeeded, and two output texts take the place of a single error.
void ProtobufResponder::SendConsoleCommandResult(bool succeeded, const std::string& output,
                                                 const std::string& error_output) {
  Send(&ResponseFactory::HandleConsoleCommand, succeeded, output, error_output);
}

// Only the completions are sent, with no success flag or error.
void ProtobufResponder::SendCompletionResult(const std::vector<std::string>& completions) {
  Send(&ResponseFactory::HandleCompletion, completions);
}

void ProtobufResponder::SendValueData(bool ok, const std::string& error, const LLDBValueData& data) {
  Send(&ResponseFactory::GetValueData, ok, error, data);
}

// The description is passed as a C string, unlike the std::string error.
void ProtobufResponder::SendValueDescription(bool ok, const std::string& error, const char* description) {
  Send(&ResponseFactory::GetValueDescription, ok, error, description);
}

// Only the count is passed, with no success flag or error text.
void ProtobufResponder::SendValueChildrenCount(unsigned long count) {
  Send(&ResponseFactory::GetChildrenCountResponse, count);
}

// Here the error follows the address, the reverse of the ok-then-error order used elsewhere.
void ProtobufResponder::SendValueAddress(unsigned long address, const std::string& error) {
  Send(&ResponseFactory::GetValueAddress, address, error);
}

void ProtobufResponder::SendShellCommandResult(bool ok, const std::string& error, const std::string& output,
                                               int status, int signal) {
  // Exit status and signal are passed separately, after the output.
  Send(&ResponseFactory::ExecuteShellCommand, ok, error, output, status, signal);
}

void ProtobufResponder::SendDisassembly(bool ok, const std::string& error,
                                        const std::vector<LLDBInstruction>& instructions) {
  Send(&ResponseFactory::Disassemble, ok, error, instructions);
}

// No error text is passed, only the success flag and the modules.
void ProtobufResponder::SendSections(bool ok, const std::vector<LLDBModule>& modules) {
  Send(&ResponseFactory::DumpSections, ok, modules);
}

void ProtobufResponder::SendMemory(bool ok, const std::string& error, const std::vector<unsigned char>& bytes) {
  Send(&ResponseFactory::DumpMemory, ok, error, bytes);
}

// Like SendSections, only the flag and the context are passed.
void ProtobufResponder::SendContextInfo(bool ok, const LLDBContextInfo& context) {
  Send(&ResponseFactory::ContextInfo, ok, context);
}

// The frame is passed with the ok flag and the error text; SendJumpToAddressResult below takes the
// same arguments.
void ProtobufResponder::SendJumpToLineResult(bool ok, const std::string& error, const LLDBFrame& frame) {
  Send(&ResponseFactory::JumpToLine, ok, error, frame);
}

void ProtobufResponder::SendJumpToAddressResult(bool ok, const std::string& error, const LLDBFrame& frame) {
  Send(&ResponseFactory::JumpToAddress, ok, error, frame);
}

}  // namespace vornix
