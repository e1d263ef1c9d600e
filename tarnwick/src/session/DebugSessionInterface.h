#pragma once

#include <string>
#include <vector>

#include "model.pb.h"

namespace vornix {

class DebugSessionDelegate;

// The debugger operations that requests are served by.
//
// Unless noted otherwise an operation returns true on success and, on failure, false with the
// reason in `error`; out-parameters carry the results. Callers pass out-parameters freshly
// constructed. Thread ids are LLDB index ids (0 = the selected thread where an operation says
// so); value ids name values of the session's value store.
class DebugSessionInterface {
 public:
  virtual ~DebugSessionInterface() = default;

  // LLDB's raw version text; works before Initialize.
  virtual const char* GetDebuggerVersionString() = 0;
  // 0 on success, kNullDelegate when the delegate is null.
  virtual int Initialize(DebugSessionDelegate* delegate) = 0;
  virtual void Terminate() = 0;
  virtual void SetValuesFilteringEnabled(bool enabled) = 0;

  virtual bool CreateTarget(const std::string& exe_path, const std::string& arch, const std::string& platform,
                            const std::string& platform_sdk_root, const std::string& remote_exe_path,
                            std::string& error) = 0;
  virtual bool ConnectPlatform(const std::string& platform, const std::string& url, std::string& error) = 0;
  virtual bool ConnectProcess(const std::string& url, const std::string& plugin, std::string& error) = 0;
  // argv and envp end with a null pointer; the standard stream paths are null when absent.
  virtual bool Launch(const char** argv, const char** envp, const char* working_dir, bool use_external_console,
                      std::string& error, unsigned long& pid, const char* stdin_path, const char* stdout_path,
                      const char* stderr_path) = 0;
  virtual bool RemoteLaunch(const char** argv, const char** envp, const char* working_dir,
                            const std::string& fd_passing_socket, std::string& error, unsigned long& pid) = 0;
  virtual bool Attach(unsigned long pid, std::string& error) = 0;
  virtual bool RemoteAttach(unsigned long pid, const std::string& fd_passing_socket, std::string& error) = 0;
  virtual bool AttachByName(const std::string& name, bool wait_for_launch, std::string& error) = 0;
  virtual bool Detach(std::string& error) = 0;
  virtual bool Kill(std::string& error) = 0;
  virtual bool DispatchInput(const std::string& input, DispatchTarget target, std::string& error) = 0;
  virtual bool Continue(std::string& error) = 0;
  virtual bool Suspend(std::string& error) = 0;
  virtual bool StepInto(std::string& error, unsigned int thread_id) = 0;
  virtual bool StepOver(std::string& error, unsigned int thread_id) = 0;
  virtual bool StepOut(std::string& error, unsigned int thread_id) = 0;
  virtual bool StepScripted(std::string& error, unsigned int thread_id, const std::string& step_class_name) = 0;
  virtual bool JumpToLine(std::string& error, unsigned int thread_id, const std::string& file, int line,
                          bool can_leave_function, LLDBFrame& frame) = 0;
  virtual bool JumpToAddress(std::string& error, unsigned int thread_id, unsigned long address,
                             bool can_leave_function, LLDBFrame& frame) = 0;
  virtual bool GetThreads(std::vector<LLDBThread>& threads, std::string& error) = 0;
  virtual bool GetFrames(unsigned int thread_id, unsigned int from_index, unsigned int count,
                         bool until_valid_line_entry, bool& has_more, std::vector<LLDBFrame>& frames,
                         std::string& error) = 0;
  virtual bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                             unsigned long address, const std::string& condition, unsigned int thread_id,
                             std::string& error) = 0;
  virtual bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                             const std::string& file, int line, bool ignore_source_hash,
                             const std::string& condition, unsigned int thread_id, std::string& error) = 0;
  // module_name is null for all modules.
  virtual bool AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                             const std::string& symbol_pattern, bool regexp, const char* module_name,
                             const std::string& condition, unsigned int thread_id, std::string& error) = 0;
  virtual bool RemoveBreakpoint(int breakpoint_id, std::string& error) = 0;
  virtual bool EvaluateExpression(const std::string& expression, unsigned int thread_id, unsigned int frame_index,
                                  Language language, bool& has_result, LLDBValue& result, std::string& error) = 0;
  // Failure shows as a non-empty error.
  virtual unsigned long GetValueAddress(int value_id, std::string& error) = 0;
  virtual bool GetValueData(int value_id, int max_description_length, LLDBValueData& data, std::string& error) = 0;
  virtual bool GetValueDescription(int value_id, int max_length, const char*& description, std::string& error) = 0;
  // 0 for an invalid value or an id the store does not hold.
  virtual unsigned int GetChildrenCount(int value_id) = 0;
  virtual bool GetValueChildren(int value_id, int offset, int count, std::vector<LLDBValue>& children,
                                std::string& error) = 0;
  virtual bool GetArraySlice(int value_id, int offset, int count, std::vector<LLDBValue>& elements,
                             std::string& error) = 0;
  // The new watchpoint's id, -1 on failure.
  virtual int AddWatchpoint(int value_id, bool resolve_location, bool read, bool write, const std::string& condition,
                            std::string& error) = 0;
  virtual bool RemoveWatchpoint(int watchpoint_id, std::string& error) = 0;
  virtual bool GetVars(std::vector<LLDBValue>& values, std::string& error, unsigned int thread_id,
                       unsigned int frame_index, bool statics, bool globals) = 0;
  // Whether the command succeeded.
  virtual bool HandleConsoleCommand(unsigned int thread_id, unsigned int frame_index, const std::string& command,
                                    std::string& error_output, std::string& output) = 0;
  // Whether completions were found.
  virtual bool HandleCompletion(const std::string& command_line, int cursor_position,
                                std::vector<std::string>& completions) = 0;
  virtual bool HandleSignal(const std::string& signal, bool stop, bool pass, bool notify, std::string& error) = 0;
  virtual bool ExecuteShellCommand(const std::string& command, const std::string& working_dir, int timeout_secs,
                                   std::string& output, int& status, int& signal, std::string& error) = 0;
  virtual bool Disassemble(unsigned long start, unsigned long end, std::string& error,
                           std::vector<LLDBInstruction>& instructions) = 0;
  virtual bool DisassembleUntilPivot(unsigned long start, unsigned long pivot_address, unsigned int pivot_size,
                                     std::string& error, std::vector<LLDBInstruction>& instructions) = 0;
  // No error text: failure is reported by a fixed text.
  virtual bool GetModules(std::vector<LLDBModule>& modules) = 0;
  virtual bool DumpMemory(unsigned long start, unsigned long end, std::vector<unsigned char>& bytes,
                          std::string& error) = 0;
  // No error text: failure is reported by a fixed text.
  virtual bool GetSymbolContext(unsigned long address, LLDBContextInfo& context) = 0;
  virtual bool LoadCore(const std::string& core_path, std::string& error) = 0;
  // Runs on the TCP reader thread, possibly while the request worker runs another operation.
  virtual bool CancelSymbolsDownload(const std::string& details, std::string& error) = 0;

  static constexpr int kNullDelegate = 18;
};

}  // namespace vornix
