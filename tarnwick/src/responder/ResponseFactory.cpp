/*
 * Turns an operation's outcome into the payload message that ProtobufResponder wraps in a
 * CompositeResponse and sends. Each answer first goes through GeneralResponse, which hands
 * common_response to FillCommon. It then copies its data only when the operation succeeded, except
 * where a field is written either way, as noted below. Notifications carry no common_response and
 * copy their arguments straight in. Repeated fields are filled through AppendAll, which appends,
 * so every method expects a freshly made payload; none keeps state between calls.
 */
#include "responder/ResponseFactory.h"

#include <cstdint>

#include "base/Version.h"

namespace vornix {

// Success sets only is_valid. A failure sets is_valid false and error_message to `error` even when
// it is empty, so error_message is present on every failure, empty or not.
void ResponseFactory::FillCommon(CommonResponse* common, bool ok, const std::string& error) {
  common->set_is_valid(ok);
  if (!ok) {
    common->set_error_message(error);
  }
}

// pid is written only on success and stored as a signed 64-bit number.
void ResponseFactory::Launch(Launch_Res* response, bool ok, const std::string& error, unsigned long pid) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    response->set_pid(static_cast<int64_t>(pid));
  }
}

void ResponseFactory::GetThreads(GetThreads_Res* response, bool ok, const std::string& error,
                                 const std::vector<LLDBThread>& threads) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    AppendAll(response->mutable_thread(), threads);
  }
}

void ResponseFactory::GetFrames(GetFrames_Res* response, bool ok, const std::string& error,
                                const std::vector<LLDBFrame>& frames, bool has_more) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    AppendAll(response->mutable_frame(), frames);
  }
  // has_more is written whether or not the listing succeeded. On failure the frame list stays
  // empty, but the flag is still set from the caller's value.
  response->set_has_more(has_more);
}

void ResponseFactory::AddBreakpoint(AddBreakpoint_Res* response, bool ok, const std::string& error,
                                    const LLDBBreakpoint& breakpoint,
                                    const std::vector<LLDBBreakpointLocation>& locations) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    // The breakpoint and its locations go in together, only on success; a failed answer carries
    // neither.
    response->mutable_breakpoint()->CopyFrom(breakpoint);
    AppendAll(response->mutable_location(), locations);
  }
}

void ResponseFactory::AddWatchpoint(AddWatchpoint_Res* response, bool ok, const std::string& error,
                                    int watchpoint_id) const {
  GeneralResponse(response, ok, error);
  // Unlike the other ids here, watchpoint_id is written on failure too, with whatever value the
  // caller passed.
  response->set_watchpoint_id(watchpoint_id);
}

void ResponseFactory::EvaluateExpression(EvaluateExpression_Res* response, bool ok, const std::string& error,
                                         bool has_result, const LLDBValue& result) const {
  GeneralResponse(response, ok, error);
  // A successful evaluation with has_result false leaves result unset, as a failure does; only
  // is_valid tells the two apart.
  if (ok && has_result) {
    response->mutable_result()->CopyFrom(result);
  }
}

void ResponseFactory::HandleConsoleCommand(HandleConsoleCommand_Res* response, bool succeeded,
                                           const std::string& output, const std::string& error_output) const {
  // Console answers are always marked valid, whatever `succeeded` is; the command's own outcome
  // goes in success as 1 or 0.
  response->mutable_common_response()->set_is_valid(true);
  response->set_success(succeeded ? 1 : 0);
  // Empty output and error text leave out and err unset rather than set to an empty string.
  if (!output.empty()) {
    response->set_out(output);
  }
  if (!error_output.empty()) {
    response->set_err(error_output);
  }
}

void ResponseFactory::HandleCompletion(HandleCompletion_Res* response,
                                       const std::vector<std::string>& completions) const {
  // Completions cannot fail: the answer is always valid, and an empty list gives an empty repeated
  // field.
  response->mutable_common_response()->set_is_valid(true);
  AppendAll(response->mutable_completion(), completions);
}

void ResponseFactory::GetValueData(GetValueData_Res* response, bool ok, const std::string& error,
                                   const LLDBValueData& data) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    response->mutable_value()->CopyFrom(data);
  }
}

void ResponseFactory::GetValueDescription(GetValueDescription_Res* response, bool ok, const std::string& error,
                                          const char* description) const {
  GeneralResponse(response, ok, error);
  // A null description on success leaves the field unset instead of reading through the pointer.
  if (ok && description != nullptr) {
    response->set_description(description);
  }
}

void ResponseFactory::GetChildrenCountResponse(GetChildrenCount_Res* response, unsigned long count) const {
  response->mutable_common_response()->set_is_valid(true);
  // The field is 32 bits wide: a larger count keeps its low 32 bits.
  response->set_count(static_cast<int32_t>(static_cast<uint32_t>(count)));
}

void ResponseFactory::GetValueAddress(GetValueAddress_Res* response, unsigned long address,
                                      const std::string& error) const {
  // Success is derived from the error text alone: an empty error makes the answer valid. The
  // address is written either way, so a failure still carries the address the caller passed.
  GeneralResponse(response, error.empty(), error);
  response->set_address(address);
}

void ResponseFactory::ExecuteShellCommand(ExecuteShellCommand_Res* response, bool ok, const std::string& error,
                                          const std::string& output, int status, int signal) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    // Output, status and signal are written only on success, so a failed run reports neither its
    // exit status nor its signal.
    response->set_output(output);
    response->set_status(status);
    response->set_signal(signal);
  }
}

void ResponseFactory::Disassemble(Disassemble_Res* response, bool ok, const std::string& error,
                                  const std::vector<LLDBInstruction>& instructions) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    AppendAll(response->mutable_instructions(), instructions);
  }
}

void ResponseFactory::DumpSections(DumpSections_Res* response, bool ok, const std::vector<LLDBModule>& modules) const {
  // No caller error text here: a failure always reports kNoModules.
  GeneralResponse(response, ok, kNoModules);
  if (ok) {
    AppendAll(response->mutable_modules(), modules);
  }
}

void ResponseFactory::DumpMemory(DumpMemory_Res* response, bool ok, const std::string& error,
                                 const std::vector<unsigned char>& bytes) const {
  GeneralResponse(response, ok, error);
  // The bytes are copied into the data field on failure too, and an empty vector gives an empty
  // field. A std::string holds zero bytes, so the memory is kept byte for byte.
  response->set_data(std::string(bytes.begin(), bytes.end()));
}

void ResponseFactory::ContextInfo(ContextInfo_Res* response, bool ok, const LLDBContextInfo& context) const {
  // Like DumpSections, a failure always carries the fixed kNoFunctionContext text.
  GeneralResponse(response, ok, kNoFunctionContext);
  if (ok) {
    response->mutable_context_info()->CopyFrom(context);
  }
}

void ResponseFactory::JumpToLine(JumpToLine_Res* response, bool ok, const std::string& error,
                                 const LLDBFrame& frame) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    // JumpToLine and JumpToAddress fill their answers the same way: the frame reached, and only on
    // success.
    response->mutable_frame()->CopyFrom(frame);
  }
}

void ResponseFactory::JumpToAddress(JumpToAddress_Res* response, bool ok, const std::string& error,
                                    const LLDBFrame& frame) const {
  GeneralResponse(response, ok, error);
  if (ok) {
    response->mutable_frame()->CopyFrom(frame);
  }
}

void ResponseFactory::Initialized(Initialized_Message* message, const char* version,
                                  unsigned long capabilities) const {
  // Both forms of the version go out: the string LLDB gave, untouched, and the one Version
  // rebuilds from what it parsed out of it.
  message->set_version_string_original(version);
  message->set_version_string(Version::parse(version).to_string());
  message->set_capabilities(capabilities);
}

// The running notification has no fields: its being the envelope's one set field is the whole
// message.
void ResponseFactory::ProcessRunning(ProcessRunning_Broadcast*) const {}

void ResponseFactory::ProcessInterrupted(ProcessInterrupted_Broadcast* message, const LLDBThread& thread,
                                         const LLDBFrame& frame) const {
  message->mutable_thread()->CopyFrom(thread);
  message->mutable_frame()->CopyFrom(frame);
}

void ResponseFactory::Exited(ProcessExited_Broadcast* message, int exit_code, const char* description) const {
  message->set_exit_code(exit_code);
  // A null description leaves exit_description unset; the exit code is always written.
  if (description != nullptr) {
    message->set_exit_description(description);
  }
}

void ResponseFactory::ProcessOutput(TargetProcessOutput_Broadcast* message, const char* text, unsigned long length,
                                    OutputType output_type) const {
  // The text is copied by length, not up to a terminator, so it need not end in a zero byte and
  // may hold zero bytes inside.
  message->set_text(text, length);
  message->set_output_type(output_type);
}

void ResponseFactory::ModulesLoaded(ModulesLoaded_Broadcast* message, const std::vector<std::string>& modules) const {
  // Module names are appended in the order given; the loaded and unloaded notifications share this
  // shape.
  AppendAll(message->mutable_modules(), modules);
}

void ResponseFactory::ModulesUnloaded(ModulesUnloaded_Broadcast* message,
                                      const std::vector<std::string>& modules) const {
  AppendAll(message->mutable_modules(), modules);
}

void ResponseFactory::BreakpointAdded(BreakpointAdded_Broadcast* message, const LLDBBreakpoint& breakpoint,
                                      const std::vector<LLDBBreakpointLocation>& locations) const {
  message->mutable_breakpoint()->CopyFrom(breakpoint);
  AppendAll(message->mutable_location(), locations);
}

void ResponseFactory::BreakpointRemoved(BreakpointRemoved_Broadcast* message, int breakpoint_id) const {
  message->set_breakpoint_id(breakpoint_id);
}

void ResponseFactory::BreakpointChanged(BreakpointChanged_Broadcast* message, BreakpointChangedEventType event_type,
                                        const LLDBBreakpoint& breakpoint,
                                        const std::vector<LLDBBreakpointLocation>& locations) const {
  // The same as BreakpointAdded, plus the kind of change in event_type.
  message->set_event_type(event_type);
  message->mutable_breakpoint()->CopyFrom(breakpoint);
  AppendAll(message->mutable_location(), locations);
}

void ResponseFactory::BreakpointLocationsAdded(BreakpointLocationsAdded_Broadcast* message, int breakpoint_id,
                                               const std::vector<LLDBBreakpointLocation>& locations) const {
  message->set_breakpoint_id(breakpoint_id);
  AppendAll(message->mutable_location(), locations);
}

void ResponseFactory::BreakpointLocationsRemoved(BreakpointLocationsRemoved_Broadcast* message, int breakpoint_id,
                                                 const std::vector<int>& location_ids) const {
  message->set_breakpoint_id(breakpoint_id);
  // Removal carries only the location ids, while adding and resolving carry whole locations.
  AppendAll(message->mutable_location_id(), location_ids);
}

void ResponseFactory::BreakpointLocationsResolved(BreakpointLocationsResolved_Broadcast* message, int breakpoint_id,
                                                  const std::vector<LLDBBreakpointLocation>& locations) const {
  message->set_breakpoint_id(breakpoint_id);
  AppendAll(message->mutable_location(), locations);
}

void ResponseFactory::ReadyForCommands(ReadyForCommands_Broadcast* message, bool ready) const {
  // ready is sent as a number, 1 or 0, not as a bool.
  message->set_ready(ready ? 1 : 0);
}

void ResponseFactory::ChangePrompt(ChangePrompt_Broadcast* message, const std::string& prompt) const {
  message->set_prompt(prompt);
}

void ResponseFactory::CommandsInterpreterMessage(CommandsInterpreter_Broadcast* message,
                                                 const std::string& text) const {
  message->set_message(text);
}

void ResponseFactory::SelectedFrameChangedMessage(SelectedFrameChanged_Broadcast* message, const LLDBThread& thread,
                                                  const LLDBFrame& frame) const {
  message->mutable_thread()->CopyFrom(thread);
  message->mutable_frame()->CopyFrom(frame);
}

void ResponseFactory::SymbolsDownloadStarted(SymbolsDownloadStarted_Broadcast* message, const std::string& caption,
                                             const std::string& details) const {
  message->set_caption(caption);
  message->set_details(details);
}

void ResponseFactory::SymbolsDownloadProgress(SymbolsDownloadProgress_Broadcast* message, int percent) const {
  message->set_percent(percent);
}

// Like ProcessRunning, the finished notification carries no data.
void ResponseFactory::SymbolsDownloadFinished(SymbolsDownloadFinished_Broadcast*) const {}

}  // namespace vornix
