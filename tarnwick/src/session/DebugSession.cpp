#include "session/DebugSession.h"

#include <glog/logging.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/Version.h"
#include "session/ProcessStates.h"

namespace vornix {

namespace {

// LLDB as packaged here finds its debug server only through this variable.
void UseInstalledDebugServer() {
  constexpr bool kReplaceExisting = false;
  ::setenv("LLDB_DEBUGSERVER_PATH", TARNWICK_LLDB_SERVER_PATH, kReplaceExisting);
}

constexpr int kOldestCurrentLLDBMajor = 13;
// How long the teardown waits for a running process to stop before it ends it.
constexpr auto kTeardownStopLimit = std::chrono::seconds(3);
constexpr uint32_t kTeardownWaitSeconds = 1;
// How often an expression evaluation or console command still in progress after Terminate is
// interrupted again.
constexpr auto kInterruptRepeat = std::chrono::milliseconds(50);
// LLDB halts a running expression on its own once the expression's first time-out has passed, and
// waits up to this setting (20 s by default) for the stop. When the stop that the session's
// interrupt caused reaches LLDB between that time-out and its halt, the halt's interrupt finds the
// process stopped and is dropped, like every interrupt after it, and LLDB waits the setting out
// before it takes the stop it already has. Once the session has ended, that wait is cut short; a
// halt that takes longer is not lost: LLDB takes its stop when it comes.
constexpr const char* kInterruptTimeoutSetting = "target.process.interrupt-timeout";
constexpr const char* kInterruptTimeoutOnceEnded = "1";  // seconds

}  // namespace

std::unique_ptr<DebugSessionInterface> createDebugSessionLLDB() { return std::make_unique<DebugSession>(); }

DebugSession::DebugSession()
    : listener_queue(std::make_unique<QueueProcessor>()), interruptible_calls(kInterruptRepeat) {
  UseInstalledDebugServer();
  lldb::SBDebugger::Initialize();
  const char* version = lldb::SBDebugger::GetVersionString();
  VLOG(1) << "LLDB version: " << (version != nullptr ? version : "");
}

DebugSession::~DebugSession() {
  Terminate();
  ReleaseDebugger();
  lldb::SBDebugger::Terminate();
}

// Ends the debugger instance before LLDB's global teardown, which would otherwise find a process
// still attached and stall the exit or crash in it. Every live process that a target still holds
// goes, whether or not it is the session's current one (the dummy target holds one attached before
// any target was created). The handles into the debugger go before it, so that none outlives it.
void DebugSession::ReleaseDebugger() {
  if (debugger.IsValid()) {
    EndProcess(Process());
    EndProcess(debugger.GetDummyTarget().GetProcess());
    for (uint32_t index = 0; index < debugger.GetNumTargets(); ++index) {
      EndProcess(debugger.GetTargetAtIndex(index).GetProcess());
    }
  }
  values.Clear();
  SetListener(lldb::SBListener());
  SetProcess(lldb::SBProcess());
  SetTarget(lldb::SBTarget());
  if (debugger.IsValid()) {
    lldb::SBDebugger::Destroy(debugger);
    debugger.Clear();
  }
}

void DebugSession::EndProcess(lldb::SBProcess ending) {
  if (!IsLiveState(ending.GetState())) {
    return;
  }
  const ProcessOrigin origin = OriginOf(ending);
  // No thread of LLDB works on the stop of a core file, and only the processes the session
  // started report to its listener: no stop of another could be taken here.
  if (origin == ProcessOrigin::kLaunched || origin == ProcessOrigin::kFound) {
    SettleAtTeardown(ending);
  }
  if (origin == ProcessOrigin::kLaunched) {
    ending.Kill();
  } else {
    ending.Detach(false);
  }
}

// LLDB finishes a stop on its private state thread, and a kill or detach meanwhile pulls the
// process's threads from under that work and crashes it. LLDB itself halts first only when it
// finds the process running, and the state it goes by is the one of the last event the session
// took: a launch or resume returns before the process's running state reaches the listener, and
// the process may meanwhile run into a stop that LLDB is still finishing. So, with no listener
// thread left, the states are taken here and noted as the listener thread would note them,
// until the process stops with its stop taken (see RunControl): LLDB broadcasts a stop once it
// has finished it, and a running process is halted first. Taking the halt's stop here also
// keeps LLDB from halting again and waiting for a stop that the listener already holds.
void DebugSession::SettleAtTeardown(lldb::SBProcess& ending) {
  lldb::SBListener current_listener = Listener();
  const uint32_t ending_id = ending.GetUniqueID();
  const auto deadline = std::chrono::steady_clock::now() + kTeardownStopLimit;
  // The states noted when the process was last interrupted: it is interrupted again once a
  // newer state shows it running, since LLDB drops an interrupt that reaches it between a stop
  // and the process's next run.
  std::optional<uint64_t> interrupted_at;
  while (!run_control.IsStopTaken(ending_id) && std::chrono::steady_clock::now() < deadline) {
    const lldb::StateType state = ending.GetState();
    if (!IsRunningState(state) && !IsStoppedState(state)) {
      return;
    }
    const uint64_t states_noted = run_control.StatesNoted();
    if (IsRunningState(state) && interrupted_at != states_noted) {
      ending.SendAsyncInterrupt();
      interrupted_at = states_noted;
    }
    lldb::SBEvent event;
    if (current_listener.WaitForEvent(kTeardownWaitSeconds, event)) {
      NoteStateTaken(event);
    }
  }
}

const char* DebugSession::GetDebuggerVersionString() { return lldb::SBDebugger::GetVersionString(); }

int DebugSession::Initialize(DebugSessionDelegate* session_delegate) {
  if (session_delegate == nullptr) {
    return kNullDelegate;
  }
  delegate = session_delegate;
  debugger = lldb::SBDebugger::Create(false);
  SetTarget(debugger.GetDummyTarget());
  debugger.SkipLLDBInitFiles(false);
  debugger.SkipAppInitFiles(false);

  // The home directory's init file first, then the current directory's; what they print is
  // echoed to the debugger's own output and error files.
  lldb::SBCommandInterpreter interpreter = debugger.GetCommandInterpreter();
  lldb::SBCommandReturnObject result;
  interpreter.SourceInitFileInHomeDirectory(result);
  result.PutError(debugger.GetErrorFile());
  result.PutOutput(debugger.GetOutputFile());
  interpreter.SourceInitFileInCurrentWorkingDirectory(result);
  result.PutError(debugger.GetErrorFile());
  result.PutOutput(debugger.GetOutputFile());

  const char* version = GetDebuggerVersionString();
  session_delegate->SendInitialized(version, 0);
  if (Version::parse(version).major < kOldestCurrentLLDBMajor) {
    old_lldb = true;
  }
  return 0;
}

void DebugSession::Terminate() {
  if (terminated.exchange(true)) {
    return;
  }
  // The request worker may be held inside LLDB (an expression that never ends): it must come
  // back before the program can end, and nothing may wait for the listener any more.
  lldb::SBDebugger::SetInternalVariable(kInterruptTimeoutSetting, kInterruptTimeoutOnceEnded,
                                        debugger.GetInstanceName());
  interruptible_calls.InterruptFromNowOn([this] { InterruptProcesses(); });
  run_control.Abandon();
  // Wakes a listener blocked in its wait, so that it sees `terminated` at once.
  debugger.GetCommandInterpreter().GetBroadcaster().BroadcastEventByType(
      lldb::SBCommandInterpreter::eBroadcastBitQuitCommandReceived, false);
  // Taken out under the lock, destroyed outside it: a launch may be starting the listener.
  std::unique_ptr<QueueProcessor> stopped_listener_queue;
  {
    std::lock_guard lock(shared_state_mutex);
    stopped_listener_queue = std::move(listener_queue);
  }
  stopped_listener_queue.reset();
  delegate = nullptr;
}

// A running expression ends with an interrupt of its process, like a running process; LLDB
// ignores the interrupt of a process that is stopped. Nothing here waits for the target's lock,
// which the request worker may hold for as long as it is held inside LLDB.
void DebugSession::InterruptProcesses() {
  Process().SendAsyncInterrupt();
  Target().GetProcess().SendAsyncInterrupt();
}

bool DebugSession::CancelSymbolsDownload(const std::string&, std::string&) { return true; }

}  // namespace vornix
