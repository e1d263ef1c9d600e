/*
 * Declares the fillers that ProtobufResponder's Send template reaches through member pointers.
 * Each filler takes a pointer to a payload already placed in the outgoing envelope and writes the
 * operation's outcome into it. Answers share GeneralResponse, and through it FillCommon, while
 * ValuesList adds a list of values for the answers that return one. Notifications take only their
 * data. Repeated fields are filled by AppendAll, which appends, so a filler run twice on one
 * payload would list every item twice.
 */
#pragma once

#include <string>
#include <vector>

#include "broadcasts.pb.h"
#include "model.pb.h"
#include "protocol_responses.pb.h"

namespace vornix {

// Fills the payload message of one answer or notification from an operation's outcome.
// Answers always carry common_response: is_valid, and error_message (possibly empty) exactly
// when is_valid is false. Optional and repeated payload fields are filled only on success,
// required ones always. Stateless: one instance serves every thread.
class ResponseFactory {
 public:
  // For the answers whose only field is common_response.
  template <typename Response>
  void GeneralResponse(Response* response, bool ok, const std::string& error) const {
    // Every answer's validity and error text pass through here, so a change to FillCommon changes
    // all of them at once.
    FillCommon(response->mutable_common_response(), ok, error);
  }

  // For the answers that list values.
  template <typename Response>
  void ValuesList(Response* response, bool ok, const std::string& error, const std::vector<LLDBValue>& values) const {
    // The response type must have both common_response and a repeated value field; on failure the
    // list is left as it was.
    GeneralResponse(response, ok, error);
    if (ok) {
      // Each LLDBValue is copied, not moved, so the caller's vector is left intact.
      AppendAll(response->mutable_value(), values);
    }
  }

  // Answer fillers: the payload pointer comes first, as Send requires, and the arguments after it
  // are forwarded unchanged from Send's caller.
  void Launch(Launch_Res* response, bool ok, const std::string& error, unsigned long pid) const;
  void GetThreads(GetThreads_Res* response, bool ok, const std::string& error,
                  const std::vector<LLDBThread>& threads) const;
  void GetFrames(GetFrames_Res* response, bool ok, const std::string& error, const std::vector<LLDBFrame>& frames,
                 bool has_more) const;
  void AddBreakpoint(AddBreakpoint_Res* response, bool ok, const std::string& error, const LLDBBreakpoint& breakpoint,
                     const std::vector<LLDBBreakpointLocation>& locations) const;
  void AddWatchpoint(AddWatchpoint_Res* response, bool ok, const std::string& error, int watchpoint_id) const;
  void EvaluateExpression(EvaluateExpression_Res* response, bool ok, const std::string& error, bool has_result,
                          const LLDBValue& result) const;
  void HandleConsoleCommand(HandleConsoleCommand_Res* response, bool succeeded, const std::string& output,
                            const std::string& error_output) const;
  void HandleCompletion(HandleCompletion_Res* response, const std::vector<std::string>& completions) const;
  void GetValueData(GetValueData_Res* response, bool ok, const std::string& error, const LLDBValueData& data) const;
  void GetValueDescription(GetValueDescription_Res* response, bool ok, const std::string& error,
                           const char* description) const;
  void GetChildrenCountResponse(GetChildrenCount_Res* response, unsigned long count) const;
  void GetValueAddress(GetValueAddress_Res* response, unsigned long address, const std::string& error) const;
  void ExecuteShellCommand(ExecuteShellCommand_Res* response, bool ok, const std::string& error,
                           const std::string& output, int status, int signal) const;
  void Disassemble(Disassemble_Res* response, bool ok, const std::string& error,
                   const std::vector<LLDBInstruction>& instructions) const;
  void DumpSections(DumpSections_Res* response, bool ok, const std::vector<LLDBModule>& modules) const;
  void DumpMemory(DumpMemory_Res* response, bool ok, const std::string& error,
                  const std::vector<unsigned char>& bytes) const;
  void ContextInfo(ContextInfo_Res* response, bool ok, const LLDBContextInfo& context) const;
  void JumpToLine(JumpToLine_Res* response, bool ok, const std::string& error, const LLDBFrame& frame) const;
  void JumpToAddress(JumpToAddress_Res* response, bool ok, const std::string& error, const LLDBFrame& frame) const;

  // Notification fillers: none of them writes a common_response, and ProcessRunning and
  // SymbolsDownloadFinished write nothing at all.
  void Initialized(Initialized_Message* message, const char* version, unsigned long capabilities) const;
  void ProcessRunning(ProcessRunning_Broadcast* message) const;
  void ProcessInterrupted(ProcessInterrupted_Broadcast* message, const LLDBThread& thread,
                          const LLDBFrame& frame) const;
  void Exited(ProcessExited_Broadcast* message, int exit_code, const char* description) const;
  void ProcessOutput(TargetProcessOutput_Broadcast* message, const char* text, unsigned long length,
                     OutputType output_type) const;
  void ModulesLoaded(ModulesLoaded_Broadcast* message, const std::vector<std::string>& modules) const;
  void ModulesUnloaded(ModulesUnloaded_Broadcast* message, const std::vector<std::string>& modules) const;
  void BreakpointAdded(BreakpointAdded_Broadcast* message, const LLDBBreakpoint& breakpoint,
                       const std::vector<LLDBBreakpointLocation>& locations) const;
  void BreakpointRemoved(BreakpointRemoved_Broadcast* message, int breakpoint_id) const;
  void BreakpointChanged(BreakpointChanged_Broadcast* message, BreakpointChangedEventType event_type,
                         const LLDBBreakpoint& breakpoint, const std::vector<LLDBBreakpointLocation>& locations) const;
  void BreakpointLocationsAdded(BreakpointLocationsAdded_Broadcast* message, int breakpoint_id,
                                const std::vector<LLDBBreakpointLocation>& locations) const;
  void BreakpointLocationsRemoved(BreakpointLocationsRemoved_Broadcast* message, int breakpoint_id,
                                  const std::vector<int>& location_ids) const;
  void BreakpointLocationsResolved(BreakpointLocationsResolved_Broadcast* message, int breakpoint_id,
                                   const std::vector<LLDBBreakpointLocation>& locations) const;
  void ReadyForCommands(ReadyForCommands_Broadcast* message, bool ready) const;
  void ChangePrompt(ChangePrompt_Broadcast* message, const std::string& prompt) const;
  void CommandsInterpreterMessage(CommandsInterpreter_Broadcast* message, const std::string& text) const;
  void SelectedFrameChangedMessage(SelectedFrameChanged_Broadcast* message, const LLDBThread& thread,
                                   const LLDBFrame& frame) const;
  void SymbolsDownloadStarted(SymbolsDownloadStarted_Broadcast* message, const std::string& caption,
                              const std::string& details) const;
  void SymbolsDownloadProgress(SymbolsDownloadProgress_Broadcast* message, int percent) const;
  void SymbolsDownloadFinished(SymbolsDownloadFinished_Broadcast* message) const;

  // Fixed failure text for DumpSections, which takes no error from its caller; it is written only
  // when ok is false.
  static constexpr const char* kNoModules = "got empty modules array";
  // Fixed failure text for ContextInfo, used the same way.
  static constexpr const char* kNoFunctionContext = "address is not within a function context";

 private:
  // Takes the CommonResponse rather than the whole response, so one non-template body serves every
  // answer type.
  static void FillCommon(CommonResponse* common, bool ok, const std::string& error);

  // Appends a copy of every item, in order, after reserving room for all of them.
  template <typename Field, typename Item>
  static void AppendAll(Field* field, const std::vector<Item>& items) {
    // Reserve takes an int, so the item count is narrowed to it. For example, a field already
    // holding 2 items and given 3 reserves 5, then adds 3, ending with 5 in order; existing
    // entries are kept.
    field->Reserve(field->size() + static_cast<int>(items.size()));
    for (const Item& item : items) {
      *field->Add() = item;
    }
  }
};

}  // namespace vornix
