#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "session/DebugSessionInterface.h"

namespace vornix::fuzzing {

// Stands in for the LLDB session behind the request handler: it records the name of each
// operation called and reads every C string and null-terminated vector it is given, so that the
// address sanitizer sees a bad pointer or a missing terminator. Operations succeed and fail in
// turn; a failure's error names the operation.
class RecordingSession : public DebugSessionInterface {
 public:
  // The names of the operations called since the last call of TakeCalls, in order.
  std::vector<std::string> TakeCalls();

  // Returns a fixed name without recording. Together with Initialize and Terminate, it stays out
  // of the call list and never moves the success toggle.
  const char* GetDebuggerVersionString() override;
  int Initialize(DebugSessionDelegate* delegate) override;
  void Terminate() override;
  // Recorded like the others, though its void result hides whether that call counted as a success.
  void SetValuesFilteringEnabled(bool enabled) override;

  bool CreateTarget(const std::string& exe_path, const std::string& arch, const std::string& platform,
                    const std::string& platform_sdk_root, const std::string& remote_exe_path,
                    std::string& error) override;
  bool ConnectPlatform(const std::string& platform, const std::string& url, std::string& error) override;
  bool ConnectProcess(const std::string& url, const std::string& plugin, std::string& error) override;
  // Reads argv, envp and all four path pointers. Any path may be null, but argv and envp must be
  // non-null and each must end in a null entry.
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
  // The three overloads record as "AddBreakpoint(address)", "AddBreakpoint(file)" and
  // "AddBreakpoint(symbol)", so they stay apart in TakeCalls.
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
  // Nonzero on success and 0 on failure.
  unsigned long GetValueAddress(int value_id, std::string& error) override;
  bool GetValueData(int value_id, int max_description_length, LLDBValueData& data, std::string& error) override;
  bool GetValueDescription(int value_id, int max_length, const char*& description, std::string& error) override;
  // 1 on success and 0 on failure, with no error text.
  unsigned int GetChildrenCount(int value_id) override;
  bool GetValueChildren(int value_id, int offset, int count, std::vector<LLDBValue>& children,
                        std::string& error) override;
  bool GetArraySlice(int value_id, int offset, int count, std::vector<LLDBValue>& elements,
                     std::string& error) override;
  // Returns watchpoint id 1 on success and -1 on failure.
  int AddWatchpoint(int value_id, bool resolve_location, bool read, bool write, const std::string& condition,
                    std::string& error) override;
  bool RemoveWatchpoint(int watchpoint_id, std::string& error) override;
  bool GetVars(std::vector<LLDBValue>& values, std::string& error, unsigned int thread_id, unsigned int frame_index,
               bool statics, bool globals) override;
  // A failure's message lands in error_output, not in output.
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
  // Records the call; true on every other call, else false with the operation's name in `error`.
  bool Record(const char* operation, std::string& error);
  // The overload without an error string, used by operations that have none to fill and by
  // SetValuesFilteringEnabled, whose result is dropped.
  bool Record(const char* operation);
  // Reads a C string (null is allowed) or a null-terminated vector of them.
  void Read(const char* text);
  void Read(const char** texts);

  // Guards calls and succeed; Record and TakeCalls take it.
  std::mutex mutex;
  // Operation names in call order; each TakeCalls empties it.
  std::vector<std::string> calls;
  // Starts true so that the first recorded call succeeds. After each call it holds the opposite of
  // that call's result.
  bool succeed = true;
  // Sum of the lengths of every string read; null texts add nothing.
  std::size_t bytes_read = 0;
};

}  // namespace vornix::fuzzing
