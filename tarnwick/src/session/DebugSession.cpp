#include "session/DebugSession.h"

#include <glog/logging.h>

#include <cstdlib>

#include "base/Version.h"

namespace vornix {

namespace {

// LLDB as packaged here finds its debug server only through this variable.
void UseInstalledDebugServer() {
  constexpr bool kReplaceExisting = false;
  ::setenv("LLDB_DEBUGSERVER_PATH", TARNWICK_LLDB_SERVER_PATH, kReplaceExisting);
}

constexpr int kOldestCurrentLLDBMajor = 13;

}  // namespace

std::unique_ptr<DebugSessionInterface> createDebugSessionLLDB() { return std::make_unique<DebugSession>(); }

DebugSession::DebugSession()
    : listener_queue(std::make_unique<QueueProcessor>()), event_queue(std::make_unique<QueueProcessor>()) {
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

// Ends the debugger instance before LLDB's global teardown, which would otherwise find the
// process still attached and stall the exit or crash in it. A process that the session launched
// is killed; one it found is halted when running and left to the debugger's destruction, which
// detaches from it. Destroying the instance with the process still running would make LLDB wait
// out its whole interrupt time-out. The handles into the debugger go before it, so that none
// outlives it.
void DebugSession::ReleaseDebugger() {
  lldb::SBProcess current = Process();
  const lldb::StateType state = current.GetState();
  if (CurrentProcessOrigin() == ProcessOrigin::kLaunched) {
    current.Kill();
  } else if (state == lldb::eStateRunning || state == lldb::eStateStepping) {
    current.Stop();
  }
  current.Clear();
  values.Clear();
  SetListener(lldb::SBListener());
  SetProcess(lldb::SBProcess());
  SetTarget(lldb::SBTarget());
  if (debugger.IsValid()) {
    lldb::SBDebugger::Destroy(debugger);
    debugger.Clear();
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
  // Wakes a listener blocked in its wait, so that it sees `terminated` at once.
  debugger.GetCommandInterpreter().GetBroadcaster().BroadcastEventByType(
      lldb::SBCommandInterpreter::eBroadcastBitQuitCommandReceived, false);
  // Taken out under the lock, destroyed outside it: the listener thread may be submitting.
  std::unique_ptr<QueueProcessor> stopped_listener_queue;
  std::unique_ptr<QueueProcessor> stopped_event_queue;
  {
    std::lock_guard lock(shared_state_mutex);
    stopped_listener_queue = std::move(listener_queue);
    stopped_event_queue = std::move(event_queue);
  }
  stopped_listener_queue.reset();
  stopped_event_queue.reset();
  delegate = nullptr;
}

bool DebugSession::CancelSymbolsDownload(const std::string&, std::string&) { return true; }

}  // namespace vornix
