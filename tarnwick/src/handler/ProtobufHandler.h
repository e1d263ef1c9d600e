#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/QueueProcessor.h"
#include "handler/MessageHandler.h"
#include "protocol.pb.h"
#include "responder/ProtobufResponder.h"
#include "session/DebugSessionInterface.h"
#include "session/NotificationHold.h"

namespace vornix {

// Parses each frame as a CompositeRequest on the reader thread and serves it: `exit` stops the
// reader, `cancel_symbols_download` is answered at once, every other request is queued to the
// request worker, which runs the first field present in a fixed priority order against the
// session and answers it through the responder.
//
// A request that resumes the process (continue, step into, over or out) and finds no other
// request queued or running is served at once on the reader thread instead: it returns as soon
// as the process runs, and a peer that steps from stop to stop then costs no hand-off to the
// worker. Requests are still served one at a time and in order, since the reader reads the
// next one only afterwards.
class ProtobufHandler : public MessageHandler {
 public:
  ProtobufHandler(ProtobufResponder* responder, DebugSessionInterface* session);
  // Stops the request worker: the running request finishes, queued ones are dropped unanswered.
  ~ProtobufHandler() override = default;

  bool HandleMessage(const void* data, unsigned long size) override;

  static constexpr const char* kRemoteSocketRequired = "Remote unix socket required";
  static constexpr const char* kBreakpointFormMissing =
      "Invalid argument ether file:line or symbol_name must be specified";

 private:
  struct Route;
  template <auto has, auto get, auto handle, bool resumes = false>
  static constexpr Route route();
  static const Route kRoutes[];

  // The route of the first field present in priority order; null when none is.
  static const Route* RouteOf(const CompositeRequest& request);
  // Serves the request by its route; one without a route is only logged.
  void Serve(const Route* chosen, const CompositeRequest& request) const;

  // Runs a session operation that reports success and an error text, and answers it with
  // common_response only.
  template <typename Response, typename Operation>
  void AnswerGeneral(Operation operation) const {
    std::string error;
    const bool ok = operation(error);
    responder->Send(&ResponseFactory::GeneralResponse<Response>, ok, error);
  }

  // Like AnswerGeneral, for an operation that resumes the process: the notifications the resume
  // raises meanwhile (the process running) go out with the answer, in one write, so that the
  // peer is woken once for them.
  template <typename Response, typename Operation>
  void AnswerResume(Operation operation) const {
    const NotificationHold held(responder);
    AnswerGeneral<Response>(operation);
  }

  // Runs a session operation that lists values and answers with the list.
  template <typename Response, typename Operation>
  void AnswerValues(Operation operation) const {
    std::string error;
    std::vector<LLDBValue> values;
    const bool ok = operation(values, error);
    responder->Send(&ResponseFactory::ValuesList<Response>, ok, error, values);
  }

  void HandleCreateTarget(const CreateTarget_Req& request) const;
  void HandleConnectPlatform(const ConnectPlatform_Req& request) const;
  void HandleConnectProcess(const ConnectProcess_Req& request) const;
  void HandleLaunch(const Launch_Req& request) const;
  void HandleRemoteLaunch(const RemoteLaunch_Req& request) const;
  void HandleContinue(const Continue_Req& request) const;
  void HandleSuspend(const Suspend_Req& request) const;
  void HandleGetThreads(const GetThreads_Req& request) const;
  void HandleGetFrames(const GetFrames_Req& request) const;
  void HandleAddBreakpoint(const AddBreakpoint_Req& request) const;
  void HandleRemoveBreakpoint(const RemoveBreakpoint_Req& request) const;
  void HandleStepInto(const StepInto_Req& request) const;
  void HandleStepOver(const StepOver_Req& request) const;
  void HandleStepOut(const StepOut_Req& request) const;
  void HandleStepScripted(const StepScripted_Req& request) const;
  void HandleJumpToLine(const JumpToLine_Req& request) const;
  void HandleJumpToAddress(const JumpToAddress_Req& request) const;
  void HandleEvaluateExpression(const EvaluateExpression_Req& request) const;
  void HandleContextInfo(const ContextInfo_Req& request) const;
  void HandleGetValueChildren(const GetValueChildren_Req& request) const;
  void HandleDisassemble(const Disassemble_Req& request) const;
  void HandleDisassembleUntilPivot(const DisassembleUntilPivot_Req& request) const;
  void HandleDumpSections(const DumpSections_Req& request) const;
  void HandleDumpMemory(const DumpMemory_Req& request) const;
  void HandleGetVars(const GetVars_Req& request) const;
  void HandleConsoleCommand(const HandleConsoleCommand_Req& request) const;
  void HandleCompletion(const HandleCompletion_Req& request) const;
  void HandleAttach(const Attach_Req& request) const;
  void HandleLoadCore(const LoadCore_Req& request) const;
  void HandleAttachByName(const AttachByName_Req& request) const;
  void HandleDispatchInput(const DispatchInput_Req& request) const;
  void HandleAddWatchpoint(const AddWatchpoint_Req& request) const;
  void HandleRemoveWatchpoint(const RemoveWatchpoint_Req& request) const;
  void HandleDetach(const Detach_Req& request) const;
  void HandleKill(const Kill_Req& request) const;
  void HandleGetChildrenCount(const GetChildrenCount_Req& request) const;
  void HandleGetArraySlice(const GetArraySlice_Req& request) const;
  void HandleGetValueData(const GetValueData_Req& request) const;
  void HandleGetValueDescription(const GetValueDescription_Req& request) const;
  void HandleValuesFilteringPolicy(const ValuesFilteringPolicy_Req& request) const;
  void HandleGetValueAddress(const GetValueAddress_Req& request) const;
  void HandleSignal(const HandleSignal_Req& request) const;
  void HandleExecuteShellCommand(const ExecuteShellCommand_Req& request) const;
  void HandleCancelSymbolsDownload(const CancelSymbolsDownload_Req& request) const;

  DebugSessionInterface* session;
  ProtobufResponder* responder;
  // A controlling application reads an answer and sends its next request within tens of
  // microseconds: the worker waits that long awake for it.
  static constexpr std::chrono::microseconds kWorkerStaysAwake{100};
  // Requests handed to the worker and not yet served; changed by the reader when it hands one
  // over and by the worker when one is served.
  std::atomic<int> queued{0};
  // Declared last: its thread starts after, and is joined before, the members its tasks use.
  QueueProcessor worker{kWorkerStaysAwake};
};

std::unique_ptr<MessageHandler> createProtobufMessageHandler(ProtobufResponder* responder,
                                                             DebugSessionInterface* session);

}  // namespace vornix
