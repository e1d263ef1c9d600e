#pragma once

#include <lldb/API/LLDB.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/QueueProcessor.h"
#include "session/DebugSessionDelegate.h"
#include "session/DebugSessionInterface.h"

namespace vornix {

// The debug session on top of LLDB's SB API: one debugger, its current target and process,
// the event listener with its two queues, and the value store.
//
// The operations are grouped by source file: DebugSession.cpp (state and lifecycle),
// DebugSessionProcess.cpp (targets, launch, attach, process control),
// DebugSessionBreakpoints.cpp, DebugSessionThreads.cpp (threads, frames, stepping),
// DebugSessionValues.cpp (value store and inspection), DebugSessionExpressions.cpp,
// DebugSessionConsole.cpp (console, input, completion, signals, shell) and
// DebugSessionMemory.cpp (disassembly, memory, modules, symbols).
class DebugSession : public DebugSessionInterface {
 public:
  DebugSession();
  ~DebugSession() override;

  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  const char* GetDebuggerVersionString() override;
  int Initialize(DebugSessionDelegate* delegate) override;
  void Terminate() override;
  void SetValuesFilteringEnabled(bool enabled) override;

  bool CreateTarget(const std::string& exe_path, const std::string& arch, const std::string& platform,
                    const std::string& platform_sdk_root, const std::string& remote_exe_path,
                    std::string& error) override;
  bool ConnectPlatform(const std::string& platform, const std::string& url, std::string& error) override;
  bool ConnectProcess(const std::string& url, const std::string& plugin, std::string& error) override;
  bool Launch(const char** argv, const char** envp, const char* working_dir, bool use_external_console,
              std::string& error, unsigned long& pid, const char* stdin_path, const char* stdout_path,
              const char* stderr_path) override;
  bool RemoteLaunch(const char** argv, const char** envp, const char* working_dir,
                    const std::string& fd_passing_socket, std::string& error, unsigned long& pid) override;
  bool Attach(unsigned long pid, std::string& error) override;
  bool RemoteAttach(unsigned long pid, const std::string& fd_passing_socket, std::string& error) override;
  bool AttachByName(const std::string& name, bool wait_for_launch, std::string& error) override;
  bool Detach(std::string& error) override;
  bool Kill(std::string& error) override;
  bool DispatchInput(const std::string& input, DispatchTarget target, std::string& error) override;
  bool Continue(std::string& error) override;
  bool Suspend(std::string& error) override;
  bool StepInto(std::string& error, unsigned int thread_id) override;
  bool StepOver(std::string& error, unsigned int thread_id) override;
  bool StepOut(std::string& error, unsigned int thread_id) override;
  bool StepScripted(std::string& error, unsigned int thread_id, const std::string& step_class_name) override;
  bool JumpToLine(std::string& error, unsigned int thread_id, const std::string& file, int line,
                  bool can_leave_function, LLDBFrame& frame) override;
  bool JumpToAddress(std::string& error, unsigned int thread_id, unsigned long address, bool can_leave_function,
                     LLDBFrame& frame) override;
  bool GetThreads(std::vector<LLDBThread>& threads, std::string& error) override;
  bool GetFrames(unsigned int thread_id, unsigned int from_index, unsigned int count, bool until_valid_line_entry,
                 bool& has_more, std::vector<LLDBFrame>& frames, std::string& error) override;
  bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                     unsigned long address, const std::string& condition, unsigned int thread_id,
                     std::string& error) override;
  bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                     const std::string& file, int line, bool ignore_source_hash, const std::string& condition,
                     unsigned int thread_id, std::string& error) override;
  bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                     const std::string& symbol_pattern, bool regexp, const char* module_name,
                     const std::string& condition, unsigned int thread_id, std::string& error) override;
  bool RemoveBreakpoint(int breakpoint_id, std::string& error) override;
  bool EvaluateExpression(const std::string& expression, unsigned int thread_id, unsigned int frame_index,
                          Language language, bool& has_result, LLDBValue& result, std::string& error) override;
  unsigned long GetValueAddress(int value_id, std::string& error) override;
  bool GetValueData(int value_id, int max_description_length, LLDBValueData& data, std::string& error) override;
  bool GetValueDescription(int value_id, int max_length, const char*& description, std::string& error) override;
  unsigned int GetChildrenCount(int value_id) override;
  bool GetValueChildren(int value_id, int offset, int count, std::vector<LLDBValue>& children,
                        std::string& error) override;
  bool GetArraySlice(int value_id, int offset, int count, std::vector<LLDBValue>& elements,
                     std::string& error) override;
  int AddWatchpoint(int value_id, bool resolve_location, bool read, bool write, const std::string& condition,
                    std::string& error) override;
  bool RemoveWatchpoint(int watchpoint_id, std::string& error) override;
  bool GetVars(std::vector<LLDBValue>& values, std::string& error, unsigned int thread_id, unsigned int frame_index,
               bool statics, bool globals) override;
  bool HandleConsoleCommand(unsigned int thread_id, unsigned int frame_index, const std::string& command,
                            std::string& error_output, std::string& output) override;
  bool HandleCompletion(const std::string& command_line, int cursor_position,
                        std::vector<std::string>& completions) override;
  bool HandleSignal(const std::string& signal, bool stop, bool pass, bool notify, std::string& error) override;
  bool ExecuteShellCommand(const std::string& command, const std::string& working_dir, int timeout_secs,
                           std::string& output, int& status, int& signal, std::string& error) override;
  bool Disassemble(unsigned long start, unsigned long end, std::string& error,
                   std::vector<LLDBInstruction>& instructions) override;
  bool DisassembleUntilPivot(unsigned long start, unsigned long pivot_address, unsigned int pivot_size,
                             std::string& error, std::vector<LLDBInstruction>& instructions) override;
  bool GetModules(std::vector<LLDBModule>& modules) override;
  bool DumpMemory(unsigned long start, unsigned long end, std::vector<unsigned char>& bytes,
                  std::string& error) override;
  bool GetSymbolContext(unsigned long address, LLDBContextInfo& context) override;
  bool LoadCore(const std::string& core_path, std::string& error) override;
  bool CancelSymbolsDownload(const std::string& details, std::string& error) override;

 private:
  // The answer of an operation this build does not offer yet: false with a text saying so.
  static bool Unavailable(const char* operation, std::string& error);

  // Receiver of every notification; null before Initialize and after Terminate, and then
  // notifications are skipped. Atomic: Terminate clears it while the request worker may still
  // be finishing a request.
  std::atomic<DebugSessionDelegate*> delegate{nullptr};
  // Set once by Terminate; ends the listener loop.
  std::atomic<bool> terminated{false};
  // Set by a restarted stop; the running state that follows it is not reported.
  std::atomic<bool> skip_next_running{false};
  lldb::SBDebugger debugger;
  // The dummy target after Initialize, then the one CreateTarget makes.
  lldb::SBTarget target;
  lldb::SBProcess process;
  lldb::SBListener listener;
  // The LLDB listener thread and the LLDB event thread.
  std::unique_ptr<QueueProcessor> listener_queue;
  std::unique_ptr<QueueProcessor> event_queue;
  // The value store: values handed out by id, emptied on every process state change.
  std::map<int, lldb::SBValue> values;
  std::atomic<int> next_value_id{0};
  int dynamic_value_mode = lldb::eDynamicDontRunTarget;
  std::atomic<bool> values_filtering_enabled{true};
  // LLDB 12 and older (and versions that do not parse) need other value-text rules.
  std::atomic<bool> old_lldb{false};
  // Fulfilled by the first connected process state; a remote connection waits for it.
  std::promise<lldb::SBEvent> connected_promise;
};

std::unique_ptr<DebugSessionInterface> createDebugSessionLLDB();

}  // namespace vornix
