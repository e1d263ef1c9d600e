// Targets, launch, attach, core files and process control.
#include <glog/logging.h>
#include <lldb/API/SBFileSpec.h>
#include <lldb/API/SBModule.h>
#include <lldb/API/SBPlatform.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "session/CheckError.h"
#include "session/DebugSession.h"
#include "session/ProcessStates.h"
#include "session/SessionErrors.h"
#include "transport/DescriptorPassing.h"

namespace vornix {

namespace {

constexpr uint32_t kLaunchFlags = lldb::eLaunchFlagDebug;
constexpr uint32_t kExternalConsoleFlags = lldb::eLaunchFlagDebug | lldb::eLaunchFlagLaunchInTTY;
constexpr auto kConnectedStateTimeout = std::chrono::seconds(30);
constexpr auto kConnectStopTimeout = std::chrono::seconds(10);
// LLDB 16 cannot pick the process plug-in by itself for a target that has an executable.
constexpr const char* kDefaultProcessPlugin = "gdb-remote";
// LLDB's words for a second process, and for resuming a process that runs.
constexpr const char* kAlreadyDebugging = "a process is already being debugged";
constexpr const char* kStillRunning = "Resume request failed - process still running.";
// How long a control call waits for LLDB to finish a stop; it normally takes milliseconds.
constexpr auto kStopFinishLimit = std::chrono::seconds(5);

// LLDB's words for a memory read of a process that runs.
constexpr const char* kReadWhileRunning = "process is running";

// Whether a state event of `observed` waits on `listener`, not yet taken.
bool StatePending(lldb::SBProcess& observed, lldb::SBListener& listener) {
  lldb::SBEvent pending;
  return listener.PeekAtNextEventForBroadcasterWithType(observed.GetBroadcaster(),
                                                        lldb::SBProcess::eBroadcastBitStateChanged, pending);
}

// Whether LLDB resumed `observed` (a console command may have) and has not broadcast its running
// state yet: the process still reads as stopped then, with nothing on the listener, but LLDB
// already refuses to read its memory, as it does from a resume until its stop is taken.
bool ResumeUnbroadcast(lldb::SBProcess& observed, lldb::StateType state) {
  if (!IsStoppedState(state)) {
    return false;
  }
  char unread;
  lldb::SBError refusal;
  observed.ReadMemory(0, &unread, 0, refusal);
  const char* text = refusal.GetCString();
  return text != nullptr && std::string_view(text) == kReadWhileRunning;
}

}  // namespace

bool DebugSession::CreateTarget(const std::string& exe_path, const std::string& arch, const std::string& platform,
                                const std::string& platform_sdk_root, const std::string& remote_exe_path,
                                std::string& error) {
  if (!platform.empty()) {
    debugger.SetCurrentPlatform(platform.c_str());
  }
  if (!platform_sdk_root.empty()) {
    debugger.SetCurrentPlatformSDKRoot(platform_sdk_root.c_str());
  }
  lldb::SBError creation;
  lldb::SBTarget created = debugger.CreateTarget(exe_path.c_str(), arch.c_str(), "", true, creation);
  SetTarget(created);
  if (!created.IsValid()) {
    CheckError(creation, error);
    return false;
  }
  if (remote_exe_path.empty()) {
    return true;
  }
  lldb::SBModule executable = created.GetModuleAtIndex(0);
  return !executable.IsValid() || executable.SetPlatformFileSpec(lldb::SBFileSpec(remote_exe_path.c_str(), false));
}

bool DebugSession::ConnectPlatform(const std::string& platform, const std::string& url, std::string& error) {
  if (!CheckError(debugger.SetCurrentPlatform(platform.c_str()), error)) {
    return false;
  }
  lldb::SBPlatform selected = debugger.GetSelectedPlatform();
  lldb::SBPlatformConnectOptions options(url.c_str());
  return CheckError(selected.ConnectRemote(options), error);
}

bool DebugSession::ConnectProcess(const std::string& url, const std::string& plugin, std::string& error) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  lldb::SBListener current_listener = Listener();
  lldb::SBError status;
  const uint64_t stops_before = stopped.Count();
  lldb::SBProcess connected_process = Target().ConnectRemote(
      current_listener, url.c_str(), plugin.empty() ? kDefaultProcessPlugin : plugin.c_str(), status);
  // A server that already debugs a process reports its stop as an event after ConnectRemote
  // returns. Resuming before the listener thread has handled it would have that stale stop
  // reported for a running process, and LLDB can then leave the process stopped for good.
  if (status.Success() && connected_process.GetProcessID() != LLDB_INVALID_PROCESS_ID) {
    stopped.WaitBeyond(stops_before, kConnectStopTimeout);
  }
  return FinishAttach(error, status, connected_process);
}

bool DebugSession::Launch(const char** argv, const char** envp, const char* working_dir, bool use_external_console,
                          std::string& error, unsigned long& pid, const char* stdin_path, const char* stdout_path,
                          const char* stderr_path) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  lldb::SBListener current_listener = Listener();
  lldb::SBError status;
  lldb::SBProcess launched =
      Target().Launch(current_listener, argv, envp, stdin_path, stdout_path, stderr_path, working_dir,
                      use_external_console ? kExternalConsoleFlags : kLaunchFlags, false, status);
  pid = launched.GetProcessID();
  if (!CheckError(status, error)) {
    return false;
  }
  SetProcess(launched, ProcessOrigin::kLaunched);
  return true;
}

bool DebugSession::RemoteLaunch(const char** argv, const char** envp, const char* working_dir,
                                const std::string& fd_passing_socket, std::string& error, unsigned long& pid) {
  if (!ConnectToRemoteTarget(fd_passing_socket, error)) {
    return false;
  }
  // The connected process already reports to the session's listener; LLDB refuses another.
  lldb::SBListener no_listener;
  lldb::SBError status;
  lldb::SBProcess launched =
      Target().Launch(no_listener, argv, envp, nullptr, nullptr, nullptr, working_dir, kLaunchFlags, false, status);
  pid = launched.GetProcessID();
  if (!IsProcessValid(launched, status, error, "lldb couldn't launch remote process")) {
    return false;
  }
  SetProcess(launched, ProcessOrigin::kLaunched);
  return true;
}

bool DebugSession::Attach(unsigned long pid, std::string& error) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  lldb::SBListener current_listener = Listener();
  lldb::SBError status;
  const lldb::SBProcess attached = Target().AttachToProcessWithID(current_listener, pid, status);
  return FinishAttach(error, status, attached);
}

bool DebugSession::RemoteAttach(unsigned long pid, const std::string& fd_passing_socket, std::string& error) {
  if (!ConnectToRemoteTarget(fd_passing_socket, error)) {
    return false;
  }
  lldb::SBListener no_listener;
  lldb::SBError status;
  const lldb::SBProcess attached = Target().AttachToProcessWithID(no_listener, pid, status);
  if (!IsProcessValid(attached, status, error, "lldb couldn't attach to remote process")) {
    return false;
  }
  return FinishAttach(error, status, attached);
}

bool DebugSession::AttachByName(const std::string& name, bool wait_for_launch, std::string& error) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  lldb::SBListener current_listener = Listener();
  lldb::SBError status;
  const lldb::SBProcess attached =
      Target().AttachToProcessWithName(current_listener, name.c_str(), wait_for_launch, status);
  return FinishAttach(error, status, attached);
}

bool DebugSession::LoadCore(const std::string& core_path, std::string& error) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  lldb::SBError status;
  lldb::SBProcess loaded = Target().LoadCore(core_path.c_str(), status);
  if (!loaded.IsValid()) {
    if (CheckError(status, error)) {
      error = "Unable to load core file '" + core_path + "'";
    }
    return false;
  }
  SetProcess(loaded, ProcessOrigin::kCore);
  // A core file stops without an event; nothing is left to finish.
  run_control.NoteState(loaded.GetUniqueID(), true);
  HandleStoppedEvent(loaded);
  return true;
}

bool DebugSession::Detach(std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    return true;
  }
  return CheckError(Control(current, [&] { return current.Detach(false); }), error);
}

bool DebugSession::Kill(std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  return CheckError(Control(current, [&] { return current.Kill(); }), error);
}

bool DebugSession::Continue(std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  return CheckError(Resume(current, [&] { return current.Continue(); }), error);
}

bool DebugSession::Suspend(std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  current.SendAsyncInterrupt();
  return true;
}

bool DebugSession::PrepareForNewProcess(std::string& error) {
  if (IsDebuggingLiveProcess()) {
    error = kAlreadyDebugging;
    return false;
  }
  return InitializeBroadcasting(error);
}

// A connected process that runs nothing yet is no debuggee: LLDB launches through it.
bool DebugSession::IsDebuggingLiveProcess() {
  for (lldb::SBProcess candidate : {Process(), Target().GetProcess()}) {
    const lldb::StateType state = candidate.GetState();
    if (IsLiveState(state) && state != lldb::eStateConnected && OriginOf(candidate) != ProcessOrigin::kCore) {
      return true;
    }
  }
  return false;
}

bool DebugSession::IsProcessValid(const lldb::SBProcess& new_process, const lldb::SBError& status,
                                  std::string& error, const char* fallback) {
  if (new_process.IsValid() && status.Success()) {
    return true;
  }
  if (CheckError(status, error)) {
    error = fallback;
  }
  return false;
}

void DebugSession::TryToContinueOrStop(lldb::SBProcess attached) {
  const lldb::SBError status = Resume(attached, [&] { return attached.Continue(); });
  if (status.Success()) {
    return;
  }
  const char* text = status.GetCString();
  LOG(WARNING) << (text ? text : "");
  HandleStoppedEvent(attached);
}

// An attach that failed leaves the session's process as it was. One that worked returns with the
// process stopped, its stop taken by LLDB itself, and resumes it.
bool DebugSession::FinishAttach(std::string& error, const lldb::SBError& status, lldb::SBProcess attached) {
  if (!CheckError(status, error)) {
    return false;
  }
  if (attached.IsValid()) {
    SetProcess(attached);
    run_control.NoteState(attached.GetUniqueID(), true);
    TryToContinueOrStop(attached);
  }
  return true;
}

RunControl::Observer DebugSession::ObserverOf(lldb::SBProcess& target_process) {
  return [&target_process, current_listener = Listener()]() mutable -> RunControl::Observation {
    const lldb::StateType state = target_process.GetState();
    return {state, StatePending(target_process, current_listener) || ResumeUnbroadcast(target_process, state)};
  };
}

RunControl::Readiness DebugSession::AwaitStopTaken(lldb::SBProcess& target_process) {
  return run_control.AwaitStopTaken(target_process.GetUniqueID(), ObserverOf(target_process), kStopFinishLimit);
}

lldb::SBError DebugSession::Resume(lldb::SBProcess& target_process, const std::function<lldb::SBError()>& resume) {
  if (AwaitStopTaken(target_process) == RunControl::Readiness::kRunning) {
    lldb::SBError refused;
    refused.SetErrorString(kStillRunning);
    return refused;
  }
  const auto exclusive = run_control.Exclusive();
  const uint64_t states_noted = run_control.StatesNoted();
  lldb::SBError status = resume();
  if (status.Success()) {
    run_control.NoteResumed(target_process.GetUniqueID(), states_noted);
  }
  return status;
}

lldb::SBError DebugSession::Control(lldb::SBProcess& target_process, const std::function<lldb::SBError()>& control) {
  if (AwaitStopTaken(target_process) == RunControl::Readiness::kRunning) {
    HaltUnreported(target_process);
  }
  const auto exclusive = run_control.Exclusive();
  return control();
}

void DebugSession::HaltUnreported(lldb::SBProcess& target_process) {
  run_control.Silence(target_process.GetUniqueID());
  target_process.SendAsyncInterrupt();
  run_control.AwaitInterruptTaken(target_process.GetUniqueID(), ObserverOf(target_process), kStopFinishLimit);
}

bool DebugSession::ConnectToRemoteTarget(const std::string& fd_passing_socket, std::string& error) {
  if (!PrepareForNewProcess(error)) {
    return false;
  }
  const int service = ConnectUnixSocket(fd_passing_socket, error);
  if (service < 0) {
    return false;
  }
  const int descriptor = ReceiveDescriptor(service, error);
  close(service);
  if (descriptor < 0) {
    return false;
  }
  char url[32];
  std::snprintf(url, sizeof(url), "fd://%u", static_cast<unsigned>(descriptor));

  const uint64_t connections_seen = connected.Count();
  lldb::SBListener current_listener = Listener();
  lldb::SBError status;
  // LLDB uses the descriptor without taking it over: it stays open for the connection's life.
  Target().ConnectRemote(current_listener, url, kDefaultProcessPlugin, status);
  if (!CheckError(status, error)) {
    close(descriptor);
    return false;
  }
  if (!connected.WaitBeyond(connections_seen, kConnectedStateTimeout)) {
    error = "Connection timed out";
    return false;
  }
  return true;
}

}  // namespace vornix
