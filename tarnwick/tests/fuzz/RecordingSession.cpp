/*
 * Implements each session operation as a call to Record, which appends the operation's name under
 * the mutex and flips one toggle shared by all operations. Success and failure therefore alternate
 * across the whole sequence of calls, not per operation. Operations given C strings or string
 * vectors first pass them to Read, which walks each to its terminator. Out-parameters such as
 * thread, frame or value lists are left as the caller passed them. Only pid, description and the
 * error strings are ever written.
 */
#include "RecordingSession.h"

#include <cstring>
#include <utility>

namespace vornix::fuzzing {

namespace {

// A string literal, so the pointer GetValueDescription hands out stays valid after the call
// returns.
constexpr const char* kDescription = "recorded value";

}  // namespace

// Swaps the list for an empty one under the same lock Record takes, so a name recorded
// concurrently lands in exactly one of this result or the next.
std::vector<std::string> RecordingSession::TakeCalls() {
  std::lock_guard lock(mutex);
  return std::exchange(calls, {});
}

// The error text is written only on failure; on success whatever the caller left in `error` stays.
// A failing Detach leaves "Detach failed".
bool RecordingSession::Record(const char* operation, std::string& error) {
  const bool ok = Record(operation);
  if (!ok) {
    error = std::string(operation) + " failed";
  }
  return ok;
}

// succeed starts true and is flipped before its negation is returned. The first call turns it
// false and returns true, and the second turns it true and returns false. So CreateTarget, Launch,
// Continue as the first three calls succeed, fail, succeed, and the outcome of any operation
// depends on how many calls of any kind came before it.
bool RecordingSession::Record(const char* operation) {
  std::lock_guard lock(mutex);
  calls.emplace_back(operation);
  succeed = !succeed;
  return !succeed;
}

// A null text adds nothing; otherwise strlen reads every byte up to the terminator and its length
// is added to bytes_read.
void RecordingSession::Read(const char* text) {
  if (text != nullptr) {
    bytes_read += std::strlen(text);
  }
}

// texts itself must not be null, since it is dereferenced before the first check. The loop stops
// at the first null entry, so an empty vector is a single null pointer.
void RecordingSession::Read(const char** texts) {
  for (; *texts != nullptr; ++texts) {
    Read(*texts);
  }
}

// Neither this, Initialize nor Terminate calls Record, so they add no name and leave the toggle
// where it was.
const char* RecordingSession::GetDebuggerVersionString() { return "recording session"; }

int RecordingSession::Initialize(DebugSessionDelegate*) { return 0; }

void RecordingSession::Terminate() {}

// The result is dropped, but the call still flips the toggle and so changes the outcome of the
// next operation.
void RecordingSession::SetValuesFilteringEnabled(bool) { Record("SetValuesFilteringEnabled"); }

bool RecordingSession::CreateTarget(const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, std::string& error) {
  return Record("CreateTarget", error);
}

bool RecordingSession::ConnectPlatform(const std::string&, const std::string&, std::string& error) {
  return Record("ConnectPlatform", error);
}

bool RecordingSession::ConnectProcess(const std::string&, const std::string&, std::string& error) {
  return Record("ConnectProcess", error);
}

// Every pointer argument is read before recording, and the four paths may be null. pid is set to 1
// whether the launch then succeeds or fails.
bool RecordingSession::Launch(const char** argv, const char** envp, const char* working_dir, bool,
                              std::string& error, unsigned long& pid, const char* stdin_path,
                              const char* stdout_path, const char* stderr_path) {
  Read(argv);
  Read(envp);
  for (const char* text : {working_dir, stdin_path, stdout_path, stderr_path}) {
    Read(text);
  }
  pid = 1;
  return Record("Launch", error);
}

bool RecordingSession::RemoteLaunch(const char** argv, const char** envp, const char* working_dir,
                                    const std::string&, std::string& error, unsigned long& pid) {
  Read(argv);
  Read(envp);
  Read(working_dir);
  pid = 1;
  return Record("RemoteLaunch", error);
}

bool RecordingSession::Attach(unsigned long, std::string& error) { return Record("Attach", error); }

bool RecordingSession::RemoteAttach(unsigned long, const std::string&, std::string& error) {
  return Record("RemoteAttach", error);
}

bool RecordingSession::AttachByName(const std::string&, bool, std::string& error) {
  return Record("AttachByName", error);
}

bool RecordingSession::Detach(std::string& error) { return Record("Detach", error); }

bool RecordingSession::Kill(std::string& error) { return Record("Kill", error); }

bool RecordingSession::DispatchInput(const std::string&, DispatchTarget, std::string& error) {
  return Record("DispatchInput", error);
}

bool RecordingSession::Continue(std::string& error) { return Record("Continue", error); }

bool RecordingSession::Suspend(std::string& error) { return Record("Suspend", error); }

bool RecordingSession::StepInto(std::string& error, unsigned int) { return Record("StepInto", error); }

bool RecordingSession::StepOver(std::string& error, unsigned int) { return Record("StepOver", error); }

bool RecordingSession::StepOut(std::string& error, unsigned int) { return Record("StepOut", error); }

bool RecordingSession::StepScripted(std::string& error, unsigned int, const std::string&) {
  return Record("StepScripted", error);
}

bool RecordingSession::JumpToLine(std::string& error, unsigned int, const std::string&, int, bool, LLDBFrame&) {
  return Record("JumpToLine", error);
}

bool RecordingSession::JumpToAddress(std::string& error, unsigned int, unsigned long, bool, LLDBFrame&) {
  return Record("JumpToAddress", error);
}

bool RecordingSession::GetThreads(std::vector<LLDBThread>&, std::string& error) {
  return Record("GetThreads", error);
}

bool RecordingSession::GetFrames(unsigned int, unsigned int, unsigned int, bool, bool&, std::vector<LLDBFrame>&,
                                 std::string& error) {
  return Record("GetFrames", error);
}

bool RecordingSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, unsigned long,
                                     const std::string&, unsigned int, std::string& error) {
  // Each AddBreakpoint overload records a different name, so the call list tells which kind was
  // asked for.
  return Record("AddBreakpoint(address)", error);
}

bool RecordingSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, const std::string&, int,
                                     bool, const std::string&, unsigned int, std::string& error) {
  return Record("AddBreakpoint(file)", error);
}

bool RecordingSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, const std::string&, bool,
                                     const char* module_name, const std::string&, unsigned int, std::string& error) {
  Read(module_name);
  return Record("AddBreakpoint(symbol)", error);
}

bool RecordingSession::RemoveBreakpoint(int, std::string& error) { return Record("RemoveBreakpoint", error); }

bool RecordingSession::EvaluateExpression(const std::string&, unsigned int, unsigned int, Language, bool&,
                                          LLDBValue&, std::string& error) {
  return Record("EvaluateExpression", error);
}

// Returns a fixed nonzero address on success and 0 on failure, with the error text set as
// elsewhere.
unsigned long RecordingSession::GetValueAddress(int, std::string& error) {
  return Record("GetValueAddress", error) ? 0x1000 : 0;
}

bool RecordingSession::GetValueData(int, int, LLDBValueData&, std::string& error) {
  return Record("GetValueData", error);
}

// description is set before recording, so it points to kDescription even when the call fails.
bool RecordingSession::GetValueDescription(int, int, const char*& description, std::string& error) {
  description = kDescription;
  return Record("GetValueDescription", error);
}

// There is no error out-parameter here: success reports one child and failure none.
unsigned int RecordingSession::GetChildrenCount(int) { return Record("GetChildrenCount") ? 1 : 0; }

bool RecordingSession::GetValueChildren(int, int, int, std::vector<LLDBValue>&, std::string& error) {
  return Record("GetValueChildren", error);
}

bool RecordingSession::GetArraySlice(int, int, int, std::vector<LLDBValue>&, std::string& error) {
  return Record("GetArraySlice", error);
}

int RecordingSession::AddWatchpoint(int, bool, bool, bool, const std::string&, std::string& error) {
  return Record("AddWatchpoint", error) ? 1 : -1;
}

bool RecordingSession::RemoveWatchpoint(int, std::string& error) { return Record("RemoveWatchpoint", error); }

bool RecordingSession::GetVars(std::vector<LLDBValue>&, std::string& error, unsigned int, unsigned int, bool, bool) {
  return Record("GetVars", error);
}

// A failure's text goes into error_output; the regular output is never written.
bool RecordingSession::HandleConsoleCommand(unsigned int, unsigned int, const std::string&, std::string& error_output,
                                            std::string&) {
  return Record("HandleConsoleCommand", error_output);
}

bool RecordingSession::HandleCompletion(const std::string&, int, std::vector<std::string>&) {
  return Record("HandleCompletion");
}

bool RecordingSession::HandleSignal(const std::string&, bool, bool, bool, std::string& error) {
  return Record("HandleSignal", error);
}

bool RecordingSession::ExecuteShellCommand(const std::string&, const std::string&, int, std::string&, int&, int&,
                                           std::string& error) {
  return Record("ExecuteShellCommand", error);
}

bool RecordingSession::Disassemble(unsigned long, unsigned long, std::string& error, std::vector<LLDBInstruction>&) {
  return Record("Disassemble", error);
}

bool RecordingSession::DisassembleUntilPivot(unsigned long, unsigned long, unsigned int, std::string& error,
                                             std::vector<LLDBInstruction>&) {
  return Record("DisassembleUntilPivot", error);
}

bool RecordingSession::GetModules(std::vector<LLDBModule>&) { return Record("GetModules"); }

bool RecordingSession::DumpMemory(unsigned long, unsigned long, std::vector<unsigned char>&, std::string& error) {
  return Record("DumpMemory", error);
}

bool RecordingSession::GetSymbolContext(unsigned long, LLDBContextInfo&) { return Record("GetSymbolContext"); }

bool RecordingSession::LoadCore(const std::string&, std::string& error) { return Record("LoadCore", error); }

bool RecordingSession::CancelSymbolsDownload(const std::string&, std::string& error) {
  return Record("CancelSymbolsDownload", error);
}

}  // namespace vornix::fuzzing
