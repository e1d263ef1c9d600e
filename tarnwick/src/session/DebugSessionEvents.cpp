// Event listening: the LLDB listener thread, the routing of each event by its broadcaster, and the notifications that process, interpreter, target and thread events raise.
#include <glog/logging.h>
#include <lldb/API/SBCommandInterpreter.h>
#include <lldb/API/SBFileSpec.h>
#include <lldb/API/SBModule.h>
#include <lldb/API/SBStream.h>

#include <algorithm>
#include <cstdio>

#include "base/Logging.h"
#include "session/DebugSession.h"
#include "session/EventNames.h"
#include "session/ModelConverters.h"
#include "session/NotificationHold.h"
#include "session/ProcessStates.h"
#include "session/StopThreadChoice.h"

namespace vornix {

namespace {

// The name of the one SBListener the session creates; InitializeBroadcasting gives it only when no
// listener exists yet.
constexpr const char* kListenerName = "com.korvane.ProcessListener";
// HandleInterpreterEvent acts on the output, error and prompt bits; a quit event is received but
// falls to its default case and is dropped.
constexpr uint32_t kInterpreterEvents = lldb::SBCommandInterpreter::eBroadcastBitResetPrompt |
                                        lldb::SBCommandInterpreter::eBroadcastBitQuitCommandReceived |
                                        lldb::SBCommandInterpreter::eBroadcastBitAsynchronousOutputData |
                                        lldb::SBCommandInterpreter::eBroadcastBitAsynchronousErrorData;
// HandleTargetEvent routes each of these three bits: module loads and unloads become module
// notifications, and breakpoint changes go to HandleTargetEventBreakpointChanged.
constexpr uint32_t kTargetEvents = lldb::SBTarget::eBroadcastBitBreakpointChanged |
                                   lldb::SBTarget::eBroadcastBitModulesLoaded |
                                   lldb::SBTarget::eBroadcastBitModulesUnloaded;
// Registered by broadcaster class in InitializeBroadcasting, so these events arrive from every
// thread of any process, not from one chosen thread.
constexpr uint32_t kThreadEvents =
    lldb::SBThread::eBroadcastBitSelectedFrameChanged | lldb::SBThread::eBroadcastBitThreadSelected;
// Bounds each WaitForEvent, so that a listener with no events still returns to the loop's
// `terminated` check.
constexpr uint32_t kListenerWaitSeconds = 10;
// DrainOutput reads at most this many bytes per call, and each piece becomes its own output
// notification.
constexpr size_t kOutputChunkSize = 1024;
// The type of the event that wakes the listener for a hold: no broadcaster, no type bit.
constexpr uint32_t kNoEvent = 0;

using ReadOutput = size_t (lldb::SBProcess::*)(char*, size_t) const;

// Gives one name per module in the event, in event order; a module whose description has no text
// still gets an empty entry, so the count of names always equals the count of modules.
std::vector<std::string> ModuleNamesFromEvent(const lldb::SBEvent& event) {
  std::vector<std::string> names;
  lldb::SBStream description;
  const uint32_t count = lldb::SBTarget::GetNumModulesFromEvent(event);
  for (uint32_t index = 0; index < count; ++index) {
    lldb::SBModule module = lldb::SBTarget::GetModuleAtIndexFromEvent(index, event);
    // The stream is reused across modules; without clearing it, each name would also hold the
    // descriptions of the modules before it.
    description.Clear();
    module.GetFileSpec().GetDescription(description);
    const char* text = description.GetData();
    names.emplace_back(text ? text : "");
  }
  return names;
}

}  // namespace

// May run again for the same session: later calls add registrations on the existing listener and
// start no second listener thread.
bool DebugSession::InitializeBroadcasting(std::string& error) {
  lldb::SBTarget current_target = Target();
  if (!current_target.IsValid()) {
    error = "Invalid target";
    return false;
  }
  PushInputReader();
  // One listener serves every process of the session: the listener thread waits on it, so
  // replacing it would leave that thread waiting on an abandoned listener.
  lldb::SBListener current_listener = Listener();
  // True only on the session's first call, when no listener has been set yet.
  const bool first_listener = !current_listener.IsValid();
  if (first_listener) {
    current_listener = lldb::SBListener(kListenerName);
  }
  current_listener.StartListeningForEvents(debugger.GetCommandInterpreter().GetBroadcaster(), kInterpreterEvents);
  current_listener.StartListeningForEvents(current_target.GetBroadcaster(), kTargetEvents);
  // Listening by class covers threads that do not exist yet, which a per-broadcaster registration
  // could not reach.
  current_listener.StartListeningForEventClass(debugger, lldb::SBThread::GetBroadcasterClassName(), kThreadEvents);
  HandStandardStreamsToDebugger();
  // The listener is stored before the thread starts, because ListenForEvents fetches it through
  // Listener() on every wait.
  if (first_listener) {
    SetListener(current_listener);
    StartListening();
  }
  return true;
}

// Registers InputReaderCallback with this session as its baton, byte by byte; a failure here ends
// the whole program through ExitProcess rather than returning an error.
void DebugSession::PushInputReader() {
  lldb::SBError reader_error = input_reader.Initialize(debugger, &DebugSession::InputReaderCallback, this,
                                                       lldb::eInputReaderGranularityByte, nullptr, nullptr, false);
  if (reader_error.Fail()) {
    const char* text = reader_error.GetCString();
    LOG(ERROR) << "error: " << (text ? text : "");
    ExitProcess(kInputReaderFailed);
  }
  // With buffering off, every write to stdout and stderr reaches the stream at once instead of
  // waiting in the C library's buffer.
  setbuf(stdout, nullptr);
  setbuf(stderr, nullptr);
  input_reader.Push();
}

void DebugSession::HandStandardStreamsToDebugger() {
  // Output and error handles are given without ownership (false), so LLDB does not close them.
  debugger.SetErrorFileHandle(stderr, false);
  debugger.SetOutputFileHandle(stdout, false);
  // LLDB closes the previous input handle when given a new one it owns: descriptor 0 would go.
  if (!input_handed_to_lldb) {
    // Ownership passes to LLDB here, which is why the flag keeps this to a single handover per
    // session.
    debugger.SetInputFileHandle(stdin, true);
    input_handed_to_lldb = true;
  }
}

void DebugSession::StartListening() {
  RunOnListenerThread([this] { ListenForEvents(); });
}

// `terminated` is checked before every wait and again after an event is taken, so an event that
// arrives after termination is dropped without being handled.
void DebugSession::ListenForEvents() {
  lldb::SBEvent event;
  while (!terminated) {
    if (!listener_gate.Take([&] { return Listener().WaitForEvent(kListenerWaitSeconds, event); })) {
      continue;
    }
    if (terminated) {
      return;
    }
    // run_control records the state before HandleLLDBEvent sends any notification about it.
    NoteStateTaken(event);
    HandleLLDBEvent(event);
  }
}

// Queues an event of type 0 with no broadcaster so that a pending WaitForEvent returns at once.
// NoteStateTaken ignores it because no state bit is set, and KindOf finds no valid broadcaster, so
// HandleLLDBEvent does nothing more with it.
void DebugSession::WakeListener() {
  lldb::SBEvent wake(kNoEvent, "", 0);
  Listener().AddEvent(wake);
}

// A stop counts as staying stopped only when LLDB has not already restarted the process; a stopped
// event marked restarted is recorded as not stopped.
void DebugSession::NoteStateTaken(const lldb::SBEvent& event) {
  if ((event.GetType() & lldb::SBProcess::eBroadcastBitStateChanged) == 0) {
    return;
  }
  lldb::SBProcess changed = lldb::SBProcess::GetProcessFromEvent(event);
  if (!changed.IsValid()) {
    return;
  }
  const bool stays_stopped = IsStoppedState(lldb::SBProcess::GetStateFromEvent(event)) &&
                             !lldb::SBProcess::GetRestartedFromEvent(event);
  run_control.NoteState(changed.GetUniqueID(), stays_stopped);
}

// Only the processes the session launched, attached to or connected to report to this listener,
// whichever target holds them (an attach before any target was created uses the dummy target):
// every event that names a process is the session's, and so is every event of its process.
EventKind DebugSession::KindOf(lldb::SBEvent& event) {
  // The wake event from WakeListener ends here.
  if (!event.GetBroadcaster().IsValid()) {
    return EventKind::kUnknown;
  }
  // Process events are tested first: a match counts when the event names a process, or when it
  // comes from the current process's broadcaster.
  if (lldb::SBProcess::GetProcessFromEvent(event).IsValid() ||
      event.BroadcasterMatchesRef(Process().GetBroadcaster())) {
    return EventKind::kProcess;
  }
  if (event.BroadcasterMatchesRef(debugger.GetCommandInterpreter().GetBroadcaster())) {
    return EventKind::kInterpreter;
  }
  if (event.BroadcasterMatchesRef(Target().GetBroadcaster())) {
    return EventKind::kTarget;
  }
  if (lldb::SBThread::EventIsThreadEvent(event)) {
    return EventKind::kThread;
  }
  return EventKind::kUnknown;
}

void DebugSession::HandleLLDBEvent(lldb::SBEvent event) {
  if (!event.IsValid()) {
    return;
  }
  const EventKind kind = KindOf(event);
  // The description is built only when level-1 verbose logging is on.
  if (VLOG_IS_ON(1)) {
    lldb::SBStream description;
    event.GetDescription(description);
    const char* text = description.GetData();
    VLOG(1) << "SBEvent(type=" << EventTypeName(kind, event.GetType()) << ", valid=" << 1
            << ", event_target=" << EventKindName(kind) << "), event_desc: " << (text ? text : "");
  }
  switch (kind) {
    case EventKind::kProcess:
      return HandleProcessEvent(event);
    case EventKind::kInterpreter:
      return HandleInterpreterEvent(event);
    case EventKind::kTarget:
      return HandleTargetEvent(event);
    case EventKind::kThread:
      return HandleThreadEvent(event);
    case EventKind::kUnknown:
      return;
  }
}

void DebugSession::HandleProcessEvent(const lldb::SBEvent& event) {
  const uint32_t type = event.GetType();
  // A state-change event is handled only as a state change; output bits on the same event are not
  // drained.
  if ((type & lldb::SBProcess::eBroadcastBitStateChanged) != 0) {
    return HandleProcessState(event);
  }
  lldb::SBProcess source = lldb::SBProcess::GetProcessFromEvent(event);
  if ((type & lldb::SBProcess::eBroadcastBitSTDERR) != 0) {
    // When both bits are set, stderr is drained before stdout.
    DrainOutput(source, &lldb::SBProcess::GetSTDERR, OutputTypeStderr);
  }
  if ((type & lldb::SBProcess::eBroadcastBitSTDOUT) != 0) {
    DrainOutput(source, &lldb::SBProcess::GetSTDOUT, OutputTypeStdout);
  }
}

// Reads until the read returns 0, so all output buffered for the event goes out. For example, 2500
// bytes go out as pieces of 1024, 1024 and 452, which makes three notifications.
void DebugSession::DrainOutput(lldb::SBProcess& source, ReadOutput read, OutputType output_type) {
  char chunk[kOutputChunkSize];
  while (const size_t length = (source.*read)(chunk, sizeof(chunk))) {
    BroadcastProcessOutput(chunk, length, output_type);
  }
}

void DebugSession::BroadcastProcessOutput(const char* text, size_t length, OutputType output_type) {
  std::string output(text, length);
  // Carriage returns are removed, so "a\r\nb" is sent as "a\nb".
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  Notify([&](DebugSessionDelegate& receiver) {
    receiver.SendProcessOutput(output.data(), output.size(), output_type);
  });
}

void DebugSession::HandleProcessState(const lldb::SBEvent& event) {
  const bool restarted = lldb::SBProcess::GetRestartedFromEvent(event);
  const lldb::StateType state = lldb::SBProcess::GetStateFromEvent(event);
  VLOG(1) << "HandleProcessState: " << ProcessStateName(state) << (restarted ? " restarted = true" : "");
  // Runs for every state event, restarted ones included.
  ClearValues();
  if (restarted) {
    // A restarted stop is neither reported nor signalled on `stopped`; instead the next running
    // event is kept from sending SendProcessRunning.
    skip_next_running = true;
    return;
  }
  switch (state) {
    case lldb::eStateConnected:
      connected.Notify();
      break;
    case lldb::eStateStopped:
    case lldb::eStateCrashed: {
      lldb::SBProcess stopped_process = lldb::SBProcess::GetProcessFromEvent(event);
      // A silenced process gets no stop report, but `stopped` below is notified in either case.
      if (!run_control.IsSilenced(stopped_process.GetUniqueID())) {
        ReportStopAndReadiness(stopped_process);
      }
      stopped.Notify();
      break;
    }
    case lldb::eStateRunning: {
      // Whatever the deactivation and the running notice send goes out to the peer in one batch.
      const NotificationHold held(delegate);
      input_reader.Deactivate();
      // exchange(false) reads the flag and clears it in one step, so only one running event is
      // skipped for each restart.
      if (!skip_next_running.exchange(false)) {
        Notify([](DebugSessionDelegate& receiver) { receiver.SendProcessRunning(); });
      }
      break;
    }
    case lldb::eStateExited: {
      lldb::SBProcess exited = lldb::SBProcess::GetProcessFromEvent(event);
      const int status = exited.GetExitStatus();
      const char* description = exited.GetExitDescription();
      Notify([&](DebugSessionDelegate& receiver) { receiver.SendExited(status, description); });
      input_reader.Reactivate();
      break;
    }
    // A detach sends no notification of its own beyond what the reactivation produces.
    case lldb::eStateDetached:
      input_reader.Reactivate();
      break;
    default:
      break;
  }
}

// Never together with a kill, detach or resume of the worker: see RunControl. The stop is
// reported before the lock is let go, so that the answer to a resume that follows it is never
// written before it.
void DebugSession::HandleStoppedEvent(lldb::SBProcess current) {
  const auto exclusive = run_control.Exclusive();
  SendStop(DescribeStop(current));
}

// The stop and the readiness for commands that follows it reach the peer in one write. Only
// the sending is held, not the questions to LLDB, which may wait for a request's call.
void DebugSession::ReportStopAndReadiness(lldb::SBProcess current) {
  // `held` is declared after `exclusive`, so it is destroyed first: the batched stop goes out
  // while the run-control lock is still held.
  const auto exclusive = run_control.Exclusive();
  const StopDescription description = DescribeStop(current);
  const NotificationHold held(delegate);
  SendStop(description);
  input_reader.Reactivate();
}

void DebugSession::SendStop(const StopDescription& description) {
  Notify([&](DebugSessionDelegate& receiver) {
    receiver.SendProcessInterrupted(description.thread, description.frame);
  });
}

// Collects each thread's stop reason, and for a breakpoint stop the breakpoint id taken from stop
// data 0; for example, a thread stopped at breakpoint 3 gives {eStopReasonBreakpoint, 3}, and any
// other reason gives id 0. When ChooseStopThread picks nothing, `chosen` stays a default SBThread
// and the description is converted from it.
DebugSession::StopDescription DebugSession::DescribeStop(lldb::SBProcess current) {
  std::vector<lldb::SBThread> threads;
  std::vector<ThreadStop> stops;
  const uint32_t count = current.GetNumThreads();
  threads.reserve(count);
  stops.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    lldb::SBThread& thread = threads.emplace_back(current.GetThreadAtIndex(index));
    const lldb::StopReason reason = thread.GetStopReason();
    const auto breakpoint_id =
        reason == lldb::eStopReasonBreakpoint ? static_cast<int32_t>(thread.GetStopReasonDataAtIndex(0)) : 0;
    stops.push_back({reason, breakpoint_id});
  }
  lldb::SBThread chosen;
  if (const auto index = ChooseStopThread(stops)) {
    chosen = threads[*index];
    // Making it the selected thread means a console command with thread_id 0 (see
    // HandleConsoleCommand) later runs in this thread's selected frame.
    current.SetSelectedThread(chosen);
  }
  StopDescription description;
  ConvertThread(chosen, description.thread);
  ConvertFrame(chosen.GetSelectedFrame(), description.frame);
  return description;
}

void DebugSession::HandleInterpreterEvent(const lldb::SBEvent& event) {
  const char* text = lldb::SBEvent::GetCStringFromEvent(event);
  // The switch matches exact types, so an event with two of these bits set falls to the default
  // case and is dropped.
  switch (event.GetType()) {
    case lldb::SBCommandInterpreter::eBroadcastBitAsynchronousOutputData:
    case lldb::SBCommandInterpreter::eBroadcastBitAsynchronousErrorData:
      BroadcastInterpreterOutput(text);
      break;
    case lldb::SBCommandInterpreter::eBroadcastBitResetPrompt:
      Notify([&](DebugSessionDelegate& receiver) { receiver.SendChangePrompt(text ? text : ""); });
      break;
    default:
      break;
  }
}

void DebugSession::BroadcastInterpreterOutput(const char* text) {
  Notify([&](DebugSessionDelegate& receiver) {
    receiver.SendCommandsInterpreterMessage(text ? text : "");
  });
}

// The baton is the DebugSession passed in PushInputReader. The bytes are ignored, and returning
// `count` treats every byte as consumed. Activation and reactivation report ready for commands,
// deactivation reports not ready, and other actions send nothing.
unsigned long DebugSession::InputReaderCallback(void* baton, InputReader* /*reader*/, lldb::InputReaderAction action,
                                                const char* /*bytes*/, unsigned long count) {
  auto* session = static_cast<DebugSession*>(baton);
  switch (action) {
    case lldb::eInputReaderActivate:
    case lldb::eInputReaderReactivate:
      session->Notify([](DebugSessionDelegate& receiver) { receiver.SendReadyForCommands(true); });
      break;
    case lldb::eInputReaderDeactivate:
      session->Notify([](DebugSessionDelegate& receiver) { receiver.SendReadyForCommands(false); });
      break;
    default:
      break;
  }
  return count;
}

void DebugSession::HandleThreadEvent(const lldb::SBEvent& event) {
  lldb::SBThread thread = lldb::SBThread::GetThreadFromEvent(event);
  lldb::SBFrame frame;
  switch (event.GetType()) {
    case lldb::SBThread::eBroadcastBitSelectedFrameChanged:
      // For a frame change the frame comes from the event; for a thread selection it is that
      // thread's currently selected frame.
      frame = lldb::SBThread::GetStackFrameFromEvent(event);
      break;
    case lldb::SBThread::eBroadcastBitThreadSelected:
      frame = thread.GetSelectedFrame();
      break;
    default:
      // Any other thread event sends no notification.
      return;
  }
  Notify([&](DebugSessionDelegate& receiver) {
    LLDBThread thread_message;
    LLDBFrame frame_message;
    ConvertThread(thread, thread_message);
    ConvertFrame(frame, frame_message);
    receiver.SendFrameChanged(thread_message, frame_message);
  });
}

void DebugSession::HandleTargetEvent(const lldb::SBEvent& event) {
  switch (event.GetType()) {
    case lldb::SBTarget::eBroadcastBitModulesLoaded:
      Notify([&](DebugSessionDelegate& receiver) {
        // The names are read from the event only when the notification runs.
        receiver.SendModulesLoaded(ModuleNamesFromEvent(event));
      });
      break;
    case lldb::SBTarget::eBroadcastBitModulesUnloaded:
      Notify([&](DebugSessionDelegate& receiver) {
        receiver.SendModulesUnloaded(ModuleNamesFromEvent(event));
      });
      break;
    case lldb::SBTarget::eBroadcastBitBreakpointChanged:
      HandleTargetEventBreakpointChanged(event);
      break;
    default:
      break;
  }
}

}  // namespace vornix
