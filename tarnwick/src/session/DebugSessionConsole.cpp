// The debugger console, the debuggee's terminal input, command completion, signal handling and
// shell commands on the selected platform.
#include <glog/logging.h>
#include <lldb/API/SBCommandInterpreter.h>
#include <lldb/API/SBCommandReturnObject.h>
#include <lldb/API/SBExecutionContext.h>
#include <lldb/API/SBPlatform.h>
#include <lldb/API/SBStringList.h>
#include <lldb/API/SBUnixSignals.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "session/CheckError.h"
#include "session/DebugSession.h"
#include "session/EventNames.h"
#include "session/ProcessStates.h"
#include "session/ThreadLookup.h"

namespace vornix {

namespace {

// What a signal-name lookup gives for a name LLDB does not know.
constexpr int32_t kUnknownSignal = std::numeric_limits<int32_t>::max();

const char* DispatchTargetName(DispatchTarget target) {
  switch (target) {
    case DispatchTargetProcess:
      return "DispatchTargetProcess";
    case DispatchTargetDebugger:
      return "DispatchTargetDebugger";
  }
  return "UNKNOWN_TARGET";
}

// The context a console command runs in: the frame when there is one, else the process, else the target.
lldb::SBExecutionContext CommandContext(lldb::SBFrame& frame, lldb::SBProcess& process, lldb::SBTarget target) {
  if (frame.IsValid()) {
    return lldb::SBExecutionContext(frame);
  }
  if (process.IsValid()) {
    return lldb::SBExecutionContext(process);
  }
  return lldb::SBExecutionContext(target);
}

// Commands from the controlling application never wait for a confirmation: LLDB would read the
// answer from Tarnwick's standard input, where nobody gives one, and hold the request worker for
// good. They proceed as when confirmed. Set before every command, so that none run earlier can
// bring the question back.
void ConfirmWithoutAsking(lldb::SBDebugger& debugger) {
  lldb::SBDebugger::SetInternalVariable("auto-confirm", "true", debugger.GetInstanceName());
}

// Whether `command` kills or detaches from the process, under whatever alias or abbreviation.
bool EndsProcess(lldb::SBCommandInterpreter interpreter, const std::string& command) {
  lldb::SBCommandReturnObject resolved;
  interpreter.ResolveCommand(command.c_str(), resolved);
  const char* text = resolved.GetOutput();
  const std::string_view full = text ? text : "";
  return full.starts_with("process kill") || full.starts_with("process detach");
}

// LLDB counts a time-out of 0 as already expired; a request's 0 means no limit.
uint32_t PlatformTimeout(int timeout_secs) {
  return timeout_secs == 0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(timeout_secs);
}

}  // namespace

// A kill or detach of a running process is preceded by a halt, as Kill and Detach do. Any other
// command on a running process runs with the listener held (see ListenerGate): the process may
// stop meanwhile, and the command must not resume it while LLDB finishes that stop. What else a
// command does is known only afterwards: a process that then runs, or has a state waiting on the
// listener or on its way there, was resumed by it.
void DebugSession::RunConsoleCommand(const std::string& command, const std::function<void()>& run) {
  lldb::SBProcess current = Process();
  std::optional<ListenerGate::Hold> held_listener;
  if (AwaitStopTaken(current) == RunControl::Readiness::kRunning) {
    if (EndsProcess(debugger.GetCommandInterpreter(), command)) {
      HaltUnreported(current);
    } else {
      held_listener.emplace(listener_gate, [this] { WakeListener(); });
    }
  }
  const auto exclusive = run_control.Exclusive();
  const uint64_t states_noted = run_control.StatesNoted();
  interruptible_calls.Run(run);
  const RunControl::Observation after = ObserverOf(current)();
  if (after.state_pending || IsRunningState(after.state)) {
    run_control.NoteResumed(current.GetUniqueID(), states_noted);
  }
}

bool DebugSession::HandleConsoleCommand(unsigned int thread_id, unsigned int frame_index, const std::string& command,
                                        std::string& error_output, std::string& output) {
  bool succeeded = false;
  RunConsoleCommand(command, [&] {
    lldb::SBProcess current_process = Process();
    lldb::SBFrame frame;
    if (thread_id == 0) {
      frame = current_process.GetSelectedThread().GetSelectedFrame();
    } else if (!GetThreadFrame(current_process, thread_id, frame_index, frame, error_output)) {
      return;
    }
    lldb::SBExecutionContext context = CommandContext(frame, current_process, Target());
    lldb::SBCommandReturnObject result;
    ConfirmWithoutAsking(debugger);
    debugger.GetCommandInterpreter().HandleCommand(command.c_str(), context, result, true);
    if (const char* text = result.GetError(true)) {
      error_output = text;
    }
    if (const char* text = result.GetOutput(true)) {
      output = text;
    }
    succeeded = result.Succeeded();
  });
  return succeeded;
}

bool DebugSession::DispatchInput(const std::string& input, DispatchTarget target, std::string&) {
  lldb::SBProcess current_process = Process();
  const lldb::StateType state = current_process.GetState();
  VLOG(1) << "DispatchInput(\"" << input << "\", target=" << DispatchTargetName(target)
          << ", process_state=" << ProcessStateName(state) << ")";
  if (target != DispatchTargetDebugger) {
    current_process.PutSTDIN(input.data(), input.size());
    return true;
  }
  // The console does not take commands while the debuggee runs.
  if (state == lldb::eStateRunning) {
    return false;
  }
  lldb::SBCommandReturnObject result;
  RunConsoleCommand(input, [&] {
    ConfirmWithoutAsking(debugger);
    debugger.GetCommandInterpreter().HandleCommand(input.c_str(), result, true);
  });
  if (result.GetOutputSize() != 0) {
    if (const char* text = result.GetOutput(false)) {
      BroadcastInterpreterOutput(text);
    }
  }
  Notify([](DebugSessionDelegate& receiver) { receiver.SendReadyForCommands(true); });
  return true;
}

bool DebugSession::HandleCompletion(const std::string& command_line, int cursor_position,
                                    std::vector<std::string>& completions) {
  // LLDB finds no completion for a cursor outside the line, but reads past the line's end while
  // finding out; such a position is answered here without asking it.
  if (cursor_position < 0 || static_cast<size_t>(cursor_position) > command_line.size()) {
    return false;
  }
  lldb::SBStringList matches;
  const int found =
      debugger.GetCommandInterpreter().HandleCompletion(command_line.c_str(), cursor_position, 0, -1, matches);
  // The first entry is the text common to all matches, not a match of its own.
  if (matches.IsValid()) {
    for (uint32_t index = 1; index < matches.GetSize(); ++index) {
      const char* text = matches.GetStringAtIndex(index);
      completions.emplace_back(text ? text : "");
    }
  }
  return found != 0;
}

bool DebugSession::HandleSignal(const std::string& signal, bool stop, bool pass, bool notify, std::string& error) {
  lldb::SBProcess current_process = Process();
  if (!current_process.IsValid()) {
    error = "process does not exist";
    return false;
  }
  lldb::SBUnixSignals signals = current_process.GetUnixSignals();
  if (!signals.IsValid()) {
    error = "Process UnixSignals isn't valid";
    return false;
  }
  const int32_t number = signals.GetSignalNumberFromName(signal.c_str());
  if ((number & kUnknownSignal) == kUnknownSignal) {
    error = "Invalid signal name";
    return false;
  }
  if (!signals.SetShouldStop(number, stop)) {
    error = "Failed to set should stop";
    return false;
  }
  if (!signals.SetShouldSuppress(number, !pass)) {
    error = "Failed to set should suppress";
    return false;
  }
  if (!signals.SetShouldNotify(number, notify)) {
    error = "Failed to set should notify";
    return false;
  }
  return true;
}

bool DebugSession::ExecuteShellCommand(const std::string& command, const std::string& working_dir, int timeout_secs,
                                       std::string& output, int& status, int& signal, std::string& error) {
  lldb::SBPlatform platform = debugger.GetSelectedPlatform();
  lldb::SBPlatformShellCommand shell_command(command.c_str());
  if (!working_dir.empty()) {
    shell_command.SetWorkingDirectory(working_dir.c_str());
  }
  shell_command.SetTimeoutSeconds(PlatformTimeout(timeout_secs));
  if (!CheckError(platform.Run(shell_command), error)) {
    return false;
  }
  const char* text = shell_command.GetOutput();
  output = text ? text : "";
  status = shell_command.GetStatus();
  signal = shell_command.GetSignal();
  return true;
}

}  // namespace vornix
