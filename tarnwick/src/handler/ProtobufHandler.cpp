/*
 * Decodes each frame into a CompositeRequest and picks the handler for the first field present, in
 * the fixed kRoutes order. HandleMessage runs on the reader's thread. Parse failures and exit
 * requests stop reading, and cancelling a symbol download is served at once. Everything else is
 * handed to worker in arrival order, except that a resuming request with nothing queued is served
 * directly; the queued counter tells the reader when that is allowed. Each Handle method copies
 * request fields into one session call and passes the outcome, error text and results to a
 * responder method.
 */
#include "handler/ProtobufHandler.h"

#include <glog/logging.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "handler/CommandLineProxy.h"

namespace vornix {

namespace {

// Gives the session a null pointer for an absent field and the message's own text otherwise, so an
// empty path set on purpose stays distinct from no path. The pointer is valid as long as the
// message lives.
const char* OptionalPath(bool present, const std::string& path) { return present ? path.c_str() : nullptr; }

}  // namespace

// One entry of the priority order: whether the request carries the field, how to serve it, and
// whether serving it resumes the process.
struct ProtobufHandler::Route {
  // Tells whether the request carries this route's field.
  bool (*present)(const CompositeRequest&);
  // Calls the handler with the field's message. The handler is passed explicitly because the table
  // is static.
  void (*serve)(const ProtobufHandler&, const CompositeRequest&);
  // Marks requests that set the process running, which HandleMessage may serve on the reader's
  // thread.
  bool resumes;
};

// The template arguments pick the has, get and Handle members, so both lambdas capture nothing and
// convert to the plain function pointers that Route holds.
template <auto has, auto get, auto handle, bool resumes>
constexpr ProtobufHandler::Route ProtobufHandler::route() {
  return {[](const CompositeRequest& request) { return (request.*has)(); },
          [](const ProtobufHandler& handler, const CompositeRequest& request) { (handler.*handle)((request.*get)()); },
          resumes};
}

namespace {
// The true passed only by the continue, step into, step over and step out routes.
constexpr bool kResumes = true;
}  // namespace

// The fields in the order in which they are looked for; the first one present is served.
const ProtobufHandler::Route ProtobufHandler::kRoutes[] = {
    route<&CompositeRequest::has_create_target, &CompositeRequest::create_target,
          &ProtobufHandler::HandleCreateTarget>(),
    route<&CompositeRequest::has_connect_platform, &CompositeRequest::connect_platform,
          &ProtobufHandler::HandleConnectPlatform>(),
    route<&CompositeRequest::has_connect_process, &CompositeRequest::connect_process,
          &ProtobufHandler::HandleConnectProcess>(),
    route<&CompositeRequest::has_launch, &CompositeRequest::launch, &ProtobufHandler::HandleLaunch>(),
    route<&CompositeRequest::has_remote_launch, &CompositeRequest::remote_launch,
          &ProtobufHandler::HandleRemoteLaunch>(),
    route<&CompositeRequest::has_continue_, &CompositeRequest::continue_, &ProtobufHandler::HandleContinue,
          kResumes>(),
    route<&CompositeRequest::has_suspend, &CompositeRequest::suspend, &ProtobufHandler::HandleSuspend>(),
    route<&CompositeRequest::has_get_threads, &CompositeRequest::get_threads, &ProtobufHandler::HandleGetThreads>(),
    route<&CompositeRequest::has_get_frames, &CompositeRequest::get_frames, &ProtobufHandler::HandleGetFrames>(),
    route<&CompositeRequest::has_add_breakpoint, &CompositeRequest::add_breakpoint,
          &ProtobufHandler::HandleAddBreakpoint>(),
    route<&CompositeRequest::has_remove_breakpoint, &CompositeRequest::remove_breakpoint,
          &ProtobufHandler::HandleRemoveBreakpoint>(),
    route<&CompositeRequest::has_step_into, &CompositeRequest::step_into, &ProtobufHandler::HandleStepInto,
          kResumes>(),
    route<&CompositeRequest::has_step_over, &CompositeRequest::step_over, &ProtobufHandler::HandleStepOver,
          kResumes>(),
    route<&CompositeRequest::has_step_out, &CompositeRequest::step_out, &ProtobufHandler::HandleStepOut, kResumes>(),
    route<&CompositeRequest::has_step_scripted, &CompositeRequest::step_scripted,
          &ProtobufHandler::HandleStepScripted>(),
    route<&CompositeRequest::has_jump_to_line, &CompositeRequest::jump_to_line, &ProtobufHandler::HandleJumpToLine>(),
    route<&CompositeRequest::has_jump_to_address, &CompositeRequest::jump_to_address,
          &ProtobufHandler::HandleJumpToAddress>(),
    route<&CompositeRequest::has_evaluate_expression, &CompositeRequest::evaluate_expression,
          &ProtobufHandler::HandleEvaluateExpression>(),
    route<&CompositeRequest::has_context_info, &CompositeRequest::context_info, &ProtobufHandler::HandleContextInfo>(),
    route<&CompositeRequest::has_get_value_children, &CompositeRequest::get_value_children,
          &ProtobufHandler::HandleGetValueChildren>(),
    route<&CompositeRequest::has_disassemble, &CompositeRequest::disassemble, &ProtobufHandler::HandleDisassemble>(),
    route<&CompositeRequest::has_disassemble_until_pivot, &CompositeRequest::disassemble_until_pivot,
          &ProtobufHandler::HandleDisassembleUntilPivot>(),
    route<&CompositeRequest::has_dump_sections, &CompositeRequest::dump_sections,
          &ProtobufHandler::HandleDumpSections>(),
    route<&CompositeRequest::has_dump_memory, &CompositeRequest::dump_memory, &ProtobufHandler::HandleDumpMemory>(),
    route<&CompositeRequest::has_get_vars, &CompositeRequest::get_vars, &ProtobufHandler::HandleGetVars>(),
    route<&CompositeRequest::has_handle_console_command, &CompositeRequest::handle_console_command,
          &ProtobufHandler::HandleConsoleCommand>(),
    route<&CompositeRequest::has_handle_completion, &CompositeRequest::handle_completion,
          &ProtobufHandler::HandleCompletion>(),
    route<&CompositeRequest::has_attach, &CompositeRequest::attach, &ProtobufHandler::HandleAttach>(),
    route<&CompositeRequest::has_load_core, &CompositeRequest::load_core, &ProtobufHandler::HandleLoadCore>(),
    route<&CompositeRequest::has_attach_by_name, &CompositeRequest::attach_by_name,
          &ProtobufHandler::HandleAttachByName>(),
    route<&CompositeRequest::has_dispatch_input, &CompositeRequest::dispatch_input,
          &ProtobufHandler::HandleDispatchInput>(),
    route<&CompositeRequest::has_add_watchpoint, &CompositeRequest::add_watchpoint,
          &ProtobufHandler::HandleAddWatchpoint>(),
    route<&CompositeRequest::has_remove_watchpoint, &CompositeRequest::remove_watchpoint,
          &ProtobufHandler::HandleRemoveWatchpoint>(),
    route<&CompositeRequest::has_detach, &CompositeRequest::detach, &ProtobufHandler::HandleDetach>(),
    route<&CompositeRequest::has_kill, &CompositeRequest::kill, &ProtobufHandler::HandleKill>(),
    route<&CompositeRequest::has_get_children_count, &CompositeRequest::get_children_count,
          &ProtobufHandler::HandleGetChildrenCount>(),
    route<&CompositeRequest::has_get_array_slice, &CompositeRequest::get_array_slice,
          &ProtobufHandler::HandleGetArraySlice>(),
    route<&CompositeRequest::has_get_value_data, &CompositeRequest::get_value_data,
          &ProtobufHandler::HandleGetValueData>(),
    route<&CompositeRequest::has_get_value_description, &CompositeRequest::get_value_description,
          &ProtobufHandler::HandleGetValueDescription>(),
    route<&CompositeRequest::has_values_filtering_policy, &CompositeRequest::values_filtering_policy,
          &ProtobufHandler::HandleValuesFilteringPolicy>(),
    route<&CompositeRequest::has_get_value_address, &CompositeRequest::get_value_address,
          &ProtobufHandler::HandleGetValueAddress>(),
    route<&CompositeRequest::has_handle_signal, &CompositeRequest::handle_signal, &ProtobufHandler::HandleSignal>(),
    route<&CompositeRequest::has_execute_shell_command, &CompositeRequest::execute_shell_command,
          &ProtobufHandler::HandleExecuteShellCommand>(),
};

// Every handler dereferences both pointers without a check, so they must stay valid for as long as
// requests arrive.
ProtobufHandler::ProtobufHandler(ProtobufResponder* responder, DebugSessionInterface* session)
    : session(session), responder(responder) {}

// Hands the handler out through its MessageHandler interface, which is the type the reader calls.
std::unique_ptr<MessageHandler> createProtobufMessageHandler(ProtobufResponder* responder,
                                                             DebugSessionInterface* session) {
  return std::make_unique<ProtobufHandler>(responder, session);
}

bool ProtobufHandler::HandleMessage(const void* data, unsigned long size) {
  CompositeRequest request;
  // ParseFromArray takes an int size, so a frame larger than INT_MAX is refused before the cast
  // could wrap. Either failure is logged and stops the reader.
  if (size > static_cast<unsigned long>(std::numeric_limits<int>::max()) ||
      !request.ParseFromArray(data, static_cast<int>(size))) {
    LOG(ERROR) << "couldn't parse protocol buffer from data of size " << size;
    return false;
  }
  // An exit request stops the reader at once, without waiting for requests still queued.
  if (request.has_exit()) {
    return false;
  }
  // Served here on the reader's thread, outside the route table and the queue, so it does not wait
  // behind queued requests. Because it is checked before routing, it takes precedence over any
  // other field set in the same message.
  if (request.has_cancel_symbols_download()) {
    HandleCancelSymbolsDownload(request.cancel_symbols_download());
    return true;
  }
  const Route* chosen = RouteOf(request);
  // Only the reader hands requests over: none queued means the worker has served them all.
  if (chosen != nullptr && chosen->resumes && queued.load(std::memory_order_acquire) == 0) {
    // The acquire load above pairs with the worker's release decrement, so whatever earlier
    // requests did is visible when this resume runs here.
    Serve(chosen, request);
    return true;
  }
  // Counted before submission, so the reader's next check sees this request as pending even before
  // the worker starts it. A request with a null route is queued too, so its log line keeps its
  // place in order.
  queued.fetch_add(1, std::memory_order_relaxed);
  // The request is moved into the task, and chosen points into the static table, so both outlive
  // this call. this is captured, so the handler must outlive its queued tasks.
  worker.submit([this, chosen, request = std::move(request)] {
    Serve(chosen, request);
    // Decremented only after Serve returns, so a zero count means no request is either waiting or
    // running.
    queued.fetch_sub(1, std::memory_order_release);
  });
  return true;
}

// Scans kRoutes in order and returns the first route whose field is set, so a message with several
// fields is served as its earliest one only. Returns null when no known field is set.
const ProtobufHandler::Route* ProtobufHandler::RouteOf(const CompositeRequest& request) {
  for (const Route& entry : kRoutes) {
    if (entry.present(request)) {
      return &entry;
    }
  }
  return nullptr;
}

void ProtobufHandler::Serve(const Route* chosen, const CompositeRequest& request) const {
  // A request with no known field gets no answer at all, only a verbose log line.
  if (chosen == nullptr) {
    VLOG(1) << "Unexpected request: " << request.DebugString();
    return;
  }
  chosen->serve(*this, request);
}

// The lambda fills error and returns the outcome handed to AnswerGeneral. Most handlers below take
// this same shape.
void ProtobufHandler::HandleCreateTarget(const CreateTarget_Req& request) const {
  AnswerGeneral<CreateTarget_Res>([&](std::string& error) {
    return session->CreateTarget(request.exe_path(), request.arch(), request.platform(), request.platform_sdk_root(),
                                 request.remote_exe_path(), error);
  });
}

// The platform name and URL are passed through unchanged.
void ProtobufHandler::HandleConnectPlatform(const ConnectPlatform_Req& request) const {
  AnswerGeneral<ConnectPlatform_Res>(
      [&](std::string& error) { return session->ConnectPlatform(request.platform(), request.url(), error); });
}

void ProtobufHandler::HandleConnectProcess(const ConnectProcess_Req& request) const {
  AnswerGeneral<ConnectProcess_Res>(
      [&](std::string& error) { return session->ConnectProcess(request.url(), request.plugin(), error); });
}

// The proxy's arrays live until this method ends, after Launch has returned. argv points into the
// request, which outlives both.
void ProtobufHandler::HandleLaunch(const Launch_Req& request) const {
  const CommandLine& command_line = request.command_line();
  CommandLineProxy proxy(command_line);
  std::string error;
  // Stays 0 unless Launch writes a process id, so a failed launch reports 0 unless the session set
  // one.
  unsigned long pid = 0;
  const bool ok = session->Launch(proxy.argv(), proxy.envp(), command_line.working_dir().c_str(),
                                  request.use_external_console(), error, pid,
                                  OptionalPath(command_line.has_stdin_path(), command_line.stdin_path()),
                                  OptionalPath(command_line.has_stdout_path(), command_line.stdout_path()),
                                  OptionalPath(command_line.has_stderr_path(), command_line.stderr_path()));
  responder->SendLaunchResult(ok, error, pid);
}

void ProtobufHandler::HandleRemoteLaunch(const RemoteLaunch_Req& request) const {
  // Without the socket the session is not called: a failure reply goes out with
  // kRemoteSocketRequired and pid 0.
  if (!request.has_fd_passing_service_unix_socket()) {
    responder->SendLaunchResult(false, kRemoteSocketRequired, 0);
    return;
  }
  const CommandLine& command_line = request.command_line();
  CommandLineProxy proxy(command_line);
  std::string error;
  unsigned long pid = 0;
  const bool ok = session->RemoteLaunch(proxy.argv(), proxy.envp(), command_line.working_dir().c_str(),
                                        request.fd_passing_service_unix_socket(), error, pid);
  responder->SendLaunchResult(ok, error, pid);
}

// Continue and the step handlers answer through AnswerResume instead of AnswerGeneral.
void ProtobufHandler::HandleContinue(const Continue_Req&) const {
  AnswerResume<Continue_Res>([&](std::string& error) { return session->Continue(error); });
}

void ProtobufHandler::HandleSuspend(const Suspend_Req&) const {
  AnswerGeneral<Suspend_Res>([&](std::string& error) { return session->Suspend(error); });
}

// The thread list is sent with ok and error whether or not GetThreads succeeded.
void ProtobufHandler::HandleGetThreads(const GetThreads_Req&) const {
  std::string error;
  std::vector<LLDBThread> threads;
  const bool ok = session->GetThreads(threads, error);
  responder->SendThreads(ok, error, threads);
}

void ProtobufHandler::HandleGetFrames(const GetFrames_Req& request) const {
  std::string error;
  bool has_more = false;
  std::vector<LLDBFrame> frames;
  // from_index and count are cast to unsigned int for the session. has_more starts false and is
  // sent with the frames as the session leaves it.
  const bool ok = session->GetFrames(request.thread_id(), static_cast<unsigned int>(request.from_index()),
                                     static_cast<unsigned int>(request.count()), request.until_valid_line_entry(),
                                     has_more, frames, error);
  responder->SendFrames(ok, error, frames, has_more);
}

void ProtobufHandler::HandleAddBreakpoint(const AddBreakpoint_Req& request) const {
  std::string error;
  LLDBBreakpoint breakpoint;
  std::vector<LLDBBreakpointLocation> locations;
  const std::string& condition = request.condition();
  const unsigned int thread_id = request.thread_id();
  bool ok = false;
  // The forms are tried in this order and the first complete one wins. A file breakpoint needs
  // file, line and ignore_source_hash all set; otherwise address is tried, then symbol_pattern.
  if (request.has_file() && request.has_line() && request.has_ignore_source_hash()) {
    ok = session->AddBreakpoint(breakpoint, locations, request.file(), request.line(), request.ignore_source_hash(),
                                condition, thread_id, error);
  } else if (request.has_address()) {
    ok = session->AddBreakpoint(breakpoint, locations, static_cast<unsigned long>(request.address()), condition,
                                thread_id, error);
  } else if (request.has_symbol_pattern()) {
    // An absent module name is passed as null, which keeps it distinct from an empty name.
    const char* module_name = request.has_module_name() ? request.module_name().c_str() : nullptr;
    ok = session->AddBreakpoint(breakpoint, locations, request.symbol_pattern(), request.regexp(), module_name,
                                condition, thread_id, error);
  } else {
    // With no usable form, ok stays false, and the empty breakpoint and locations are still sent
    // with this error.
    error = kBreakpointFormMissing;
  }
  responder->SendBreakpointAdded(ok, error, breakpoint, locations);
}

void ProtobufHandler::HandleRemoveBreakpoint(const RemoveBreakpoint_Req& request) const {
  AnswerGeneral<RemoveBreakpoint_Res>(
      [&](std::string& error) { return session->RemoveBreakpoint(request.id(), error); });
}

// The thread id goes after error, matching the session's argument order for the step calls.
void ProtobufHandler::HandleStepInto(const StepInto_Req& request) const {
  AnswerResume<StepInto_Res>([&](std::string& error) { return session->StepInto(error, request.thread_id()); });
}

void ProtobufHandler::HandleStepOver(const StepOver_Req& request) const {
  AnswerResume<StepOver_Res>([&](std::string& error) { return session->StepOver(error, request.thread_id()); });
}

void ProtobufHandler::HandleStepOut(const StepOut_Req& request) const {
  AnswerResume<StepOut_Res>([&](std::string& error) { return session->StepOut(error, request.thread_id()); });
}

// Answered as a resume, but its route does not pass kResumes, so HandleMessage always queues it.
void ProtobufHandler::HandleStepScripted(const StepScripted_Req& request) const {
  AnswerResume<StepScripted_Res>([&](std::string& error) {
    return session->StepScripted(error, request.thread_id(), request.step_class_name());
  });
}

// The frame the session fills is sent back with the result.
void ProtobufHandler::HandleJumpToLine(const JumpToLine_Req& request) const {
  std::string error;
  LLDBFrame frame;
  const bool ok = session->JumpToLine(error, request.thread_id(), request.file(), request.line(),
                                      request.can_leave_function(), frame);
  responder->SendJumpToLineResult(ok, error, frame);
}

void ProtobufHandler::HandleJumpToAddress(const JumpToAddress_Req& request) const {
  std::string error;
  LLDBFrame frame;
  const bool ok = session->JumpToAddress(error, request.thread_id(), static_cast<unsigned long>(request.addr()),
                                         request.can_leave_function(), frame);
  responder->SendJumpToAddressResult(ok, error, frame);
}

void ProtobufHandler::HandleEvaluateExpression(const EvaluateExpression_Req& request) const {
  std::string error;
  bool has_result = false;
  LLDBValue result;
  // has_result starts false and goes out with result, as the session left them.
  const bool ok = session->EvaluateExpression(request.expression(), request.thread_id(),
                                              static_cast<unsigned int>(request.frame_index()), request.language(),
                                              has_result, result, error);
  responder->SendEvaluateExpressionResult(ok, error, has_result, result);
}

void ProtobufHandler::HandleContextInfo(const ContextInfo_Req& request) const {
  LLDBContextInfo context;
  // There is no error text here: GetSymbolContext reports only success and the context.
  const bool ok = session->GetSymbolContext(static_cast<unsigned long>(request.addr()), context);
  responder->SendContextInfo(ok, context);
}

void ProtobufHandler::HandleGetValueChildren(const GetValueChildren_Req& request) const {
  // AnswerValues gets a lambda that fills the values vector and the error text and returns the
  // outcome.
  AnswerValues<GetValueChildren_Res>([&](std::vector<LLDBValue>& children, std::string& error) {
    return session->GetValueChildren(request.id(), request.offset(), request.count(), children, error);
  });
}

void ProtobufHandler::HandleDisassemble(const Disassemble_Req& request) const {
  std::string error;
  std::vector<LLDBInstruction> instructions;
  // start and end are passed to the session as unsigned long addresses.
  const bool ok = session->Disassemble(static_cast<unsigned long>(request.start()),
                                       static_cast<unsigned long>(request.end()), error, instructions);
  responder->SendDisassembly(ok, error, instructions);
}

void ProtobufHandler::HandleDisassembleUntilPivot(const DisassembleUntilPivot_Req& request) const {
  std::string error;
  std::vector<LLDBInstruction> instructions;
  const bool ok = session->DisassembleUntilPivot(static_cast<unsigned long>(request.start()),
                                                 static_cast<unsigned long>(request.pivot_addr()),
                                                 request.pivot_instr_size(), error, instructions);
  // The reply takes the same form as HandleDisassemble's, through SendDisassembly.
  responder->SendDisassembly(ok, error, instructions);
}

void ProtobufHandler::HandleDumpSections(const DumpSections_Req&) const {
  std::vector<LLDBModule> modules;
  // The request carries nothing. GetModules gives only success and the module list, with no error
  // text.
  const bool ok = session->GetModules(modules);
  responder->SendSections(ok, modules);
}

void ProtobufHandler::HandleDumpMemory(const DumpMemory_Req& request) const {
  std::string error;
  std::vector<unsigned char> bytes;
  const bool ok = session->DumpMemory(static_cast<unsigned long>(request.start()),
                                      static_cast<unsigned long>(request.end()), bytes, error);
  // The bytes read are sent with ok and error, as the session left them.
  responder->SendMemory(ok, error, bytes);
}

void ProtobufHandler::HandleGetVars(const GetVars_Req& request) const {
  AnswerValues<GetVars_Res>([&](std::vector<LLDBValue>& values, std::string& error) {
    // thread_id and frame_index are cast to unsigned int, and statics and globals are passed as
    // flags.
    return session->GetVars(values, error, static_cast<unsigned int>(request.thread_id()),
                            static_cast<unsigned int>(request.frame_index()), request.statics(), request.globals());
  });
}

void ProtobufHandler::HandleConsoleCommand(const HandleConsoleCommand_Req& request) const {
  // The all-ones thread id and negative frame indexes mean "the selected one".
  const unsigned int thread_id =
      request.thread_id() == std::numeric_limits<uint32_t>::max() ? 0 : request.thread_id();
  const unsigned int frame_index = request.frame_index() < 0 ? 0 : static_cast<unsigned int>(request.frame_index());
  std::string error_output;
  std::string output;
  // The session takes error_output before output, while the reply sends output first.
  const bool succeeded = session->HandleConsoleCommand(thread_id, frame_index, request.command(), error_output, output);
  responder->SendConsoleCommandResult(succeeded, output, error_output);
}

void ProtobufHandler::HandleCompletion(const HandleCompletion_Req& request) const {
  std::vector<std::string> completions;
  // The session's result is not checked: whatever completions it leaves, possibly none, are sent.
  session->HandleCompletion(request.command(), request.pos(), completions);
  responder->SendCompletionResult(completions);
}

void ProtobufHandler::HandleAttach(const Attach_Req& request) const {
  // The pid is converted through long to the unsigned long the session takes.
  const auto pid = static_cast<unsigned long>(static_cast<long>(request.pid()));
  AnswerGeneral<Attach_Res>([&](std::string& error) {
    // A fd-passing socket selects RemoteAttach, otherwise a local Attach runs. Both answer as
    // Attach_Res.
    if (request.has_fd_passing_service_unix_socket()) {
      return session->RemoteAttach(pid, request.fd_passing_service_unix_socket(), error);
    }
    return session->Attach(pid, error);
  });
}

void ProtobufHandler::HandleLoadCore(const LoadCore_Req& request) const {
  AnswerGeneral<LoadCore_Res>([&](std::string& error) { return session->LoadCore(request.core_dump_path(), error); });
}

void ProtobufHandler::HandleAttachByName(const AttachByName_Req& request) const {
  // name and to_wait are passed through with the error text.
  AnswerGeneral<AttachByName_Res>(
      [&](std::string& error) { return session->AttachByName(request.name(), request.to_wait(), error); });
}

void ProtobufHandler::HandleDispatchInput(const DispatchInput_Req& request) const {
  AnswerGeneral<DispatchInput_Res>(
      [&](std::string& error) { return session->DispatchInput(request.input(), request.target(), error); });
}

void ProtobufHandler::HandleAddWatchpoint(const AddWatchpoint_Req& request) const {
  std::string error;
  // Each of the three flags is read as true when nonzero.
  const int watchpoint_id =
      session->AddWatchpoint(request.value_id(), request.to_resolve_location() != 0, request.read() != 0,
                             request.write() != 0, request.condition(), error);
  // Success means an id other than -1, and the id itself is sent either way.
  responder->SendWatchpointAdded(watchpoint_id != -1, error, watchpoint_id);
}

void ProtobufHandler::HandleRemoveWatchpoint(const RemoveWatchpoint_Req& request) const {
  AnswerGeneral<RemoveWatchpoint_Res>(
      [&](std::string& error) { return session->RemoveWatchpoint(request.id(), error); });
}

void ProtobufHandler::HandleDetach(const Detach_Req&) const {
  AnswerGeneral<Detach_Res>([&](std::string& error) { return session->Detach(error); });
}

void ProtobufHandler::HandleKill(const Kill_Req&) const {
  AnswerGeneral<Kill_Res>([&](std::string& error) { return session->Kill(error); });
}

void ProtobufHandler::HandleGetChildrenCount(const GetChildrenCount_Req& request) const {
  // GetChildrenCount has no error path; its count goes straight to the responder.
  responder->SendValueChildrenCount(session->GetChildrenCount(request.id()));
}

void ProtobufHandler::HandleGetArraySlice(const GetArraySlice_Req& request) const {
  AnswerValues<GetArraySlice_Res>([&](std::vector<LLDBValue>& elements, std::string& error) {
    return session->GetArraySlice(request.value_id(), request.offset(), request.count(), elements, error);
  });
}

void ProtobufHandler::HandleGetValueData(const GetValueData_Req& request) const {
  std::string error;
  LLDBValueData data;
  // max_description_length is passed through, and data is sent as the session fills it.
  const bool ok = session->GetValueData(request.id(), request.max_description_length(), data, error);
  responder->SendValueData(ok, error, data);
}

void ProtobufHandler::HandleGetValueDescription(const GetValueDescription_Req& request) const {
  std::string error;
  // Starts null, so a description the session never sets goes out as null.
  const char* description = nullptr;
  const bool ok = session->GetValueDescription(request.id(), request.max_length(), description, error);
  responder->SendValueDescription(ok, error, description);
}

void ProtobufHandler::HandleValuesFilteringPolicy(const ValuesFilteringPolicy_Req& request) const {
  // The error text is never filled and the outcome is always true. Only the flag, true when
  // filter_enabled is nonzero, reaches the session.
  AnswerGeneral<ValuesFilteringPolicy_Res>([&](std::string&) {
    session->SetValuesFilteringEnabled(request.filter_enabled() != 0);
    return true;
  });
}

void ProtobufHandler::HandleGetValueAddress(const GetValueAddress_Req& request) const {
  std::string error;
  // No success flag is sent: the address and error text go out as the session returns them.
  const unsigned long address = session->GetValueAddress(request.id(), error);
  responder->SendValueAddress(address, error);
}

void ProtobufHandler::HandleSignal(const HandleSignal_Req& request) const {
  AnswerGeneral<HandleSignal_Res>([&](std::string& error) {
    // stop, pass and notify are passed to the session as given, with the signal.
    return session->HandleSignal(request.signal(), request.stop(), request.pass(), request.notify(), error);
  });
}

void ProtobufHandler::HandleExecuteShellCommand(const ExecuteShellCommand_Req& request) const {
  std::string error;
  std::string output;
  // status and signal start at 0 and are sent with the output, as the session leaves them.
  int status = 0;
  int signal = 0;
  const bool ok = session->ExecuteShellCommand(request.command(), request.working_dir(), request.timeout_secs(), output,
                                               status, signal, error);
  responder->SendShellCommandResult(ok, error, output, status, signal);
}

// Reached only from HandleMessage's early check, never through kRoutes, so it runs on the reader's
// thread.
void ProtobufHandler::HandleCancelSymbolsDownload(const CancelSymbolsDownload_Req& request) const {
  AnswerGeneral<CancelSymbolsDownload_Res>(
      [&](std::string& error) { return session->CancelSymbolsDownload(request.details(), error); });
}

}  // namespace vornix
