#include "session/DebugSession.h"

#include <glog/logging.h>

#include <chrono>
#include <cstdlib>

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

}  // namespace

std::unique_ptr<DebugSessionInterface> createDebugSessionLLDB() { return std::make_unique<DebugSession>(); }

DebugSession::DebugSession()
    : listener_queue(std::make_unique<QueueProcessor>()) {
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
  HaltAtTeardown(ending);
  if (OriginOf(ending) == ProcessOrigin::kLaunched) {
    ending.Kill();
  } else {
    ending.Detach(false);
  }
}

// No thread takes events any more: the stop of the halt is taken here, so that LLDB does not
// halt the process again and wait for a stop that the listener already holds (see RunControl).
void DebugSession::HaltAtTeardown(lldb::SBProcess& ending) {
  if (!IsRunningState(ending.GetState())) {
    return;
  }
  ending.SendAsyncInterrupt();
  lldb::SBListener current_listener = Listener();
  lldb::SBEvent event;
  const auto deadline = std::chrono::steady_clock::now() + kTeardownStopLimit;
  while (IsRunningState(ending.GetState()) && std::chrono::steady_clock::now() < deadline) {
    current_listener.WaitForEvent(kTeardownWaitSeconds, event);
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
  InterruptProcesses();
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
