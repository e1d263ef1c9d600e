#pragma once

#include <lldb/API/LLDB.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/QueueProcessor.h"
#include "session/DebugSessionDelegate.h"
#include "session/DebugSessionInterface.h"
#include "session/EventNames.h"
#include "session/InputReader.h"
#include "session/InterruptibleCalls.h"
#include "session/ListenerGate.h"
#include "session/RunControl.h"
#include "session/StateSignal.h"
#include "session/ValueStore.h"

namespace vornix {

// The debug session on top of LLDB's SB API: one debugger, its current target and process,
// the event listener with its thread, and the value store.
//
// The operations are grouped by source file: DebugSession.cpp (state and lifecycle),
// DebugSessionProcess.cpp (targets, launch, attach, process control), DebugSessionEvents.cpp
// (event listening and notifications), DebugSessionSharedState.cpp (state shared by the
// request worker and the LLDB listener thread),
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
  // The process exits with this status when the console input reader cannot be set up.
  static constexpr int kInputReaderFailed = 17;

  // Releases every handle into the debugger, then the debugger itself (DebugSession.cpp).
  void ReleaseDebugger();
  // Kills a live process that the session launched, detaches from any other.
  void EndProcess(lldb::SBProcess ending);
  // Before a process is ended once no thread takes events any more: waits until LLDB is done
  // with its stops, halting it if it runs.
  void SettleAtTeardown(lldb::SBProcess& ending);
  // Stops whatever the session's processes are doing, an expression evaluation included.
  void InterruptProcesses();

  // The disassembly flavour the user set in LLDB ("target.x86-disassembly-flavor"), else
  // "default"; read again for every disassembly (DebugSessionMemory.cpp).
  std::string GetCurrentDisassemblyFlavor();

  // Event listening (DebugSessionEvents.cpp). Started by every launch, attach, connect and core
  // load; the listener thread waits for LLDB events and handles each one as it takes it: a
  // hand-off to another thread would cost a wake-up on every state change of the process.
  bool InitializeBroadcasting(std::string& error);
  // Ends the process with kInputReaderFailed when the reader cannot be set up.
  void PushInputReader();
  void HandStandardStreamsToDebugger();
  void StartListening();
  void ListenForEvents();
  // Ends the listener's wait for its next event (for a hold of listener_gate).
  void WakeListener();
  EventKind KindOf(lldb::SBEvent& event);
  void HandleLLDBEvent(lldb::SBEvent event);
  // Tells run control that the listener took a state event of a process.
  void NoteStateTaken(const lldb::SBEvent& event);
  void HandleProcessEvent(const lldb::SBEvent& event);
  void HandleProcessState(const lldb::SBEvent& event);
  void DrainOutput(lldb::SBProcess& source, size_t (lldb::SBProcess::*read)(char*, size_t) const,
                   OutputType output_type);
  void BroadcastProcessOutput(const char* text, size_t length, OutputType output_type);
  // Chooses, selects and reports the thread of a stop of `stopped_process`.
  void HandleStoppedEvent(lldb::SBProcess stopped_process);
  // The same for a stop the listener took, then reports readiness for commands.
  void ReportStopAndReadiness(lldb::SBProcess stopped_process);
  // What a stop's notification tells: the thread chosen and its selected frame.
  struct StopDescription {
    LLDBThread thread;
    LLDBFrame frame;
  };
  // With run control's lock held: chooses and selects the thread of the stop and describes it.
  StopDescription DescribeStop(lldb::SBProcess stopped_process);
  void SendStop(const StopDescription& description);
  void HandleInterpreterEvent(const lldb::SBEvent& event);
  void BroadcastInterpreterOutput(const char* text);
  void HandleThreadEvent(const lldb::SBEvent& event);
  void HandleTargetEvent(const lldb::SBEvent& event);
  static unsigned long InputReaderCallback(void* baton, InputReader* reader, lldb::InputReaderAction action,
                                           const char* bytes, unsigned long count);

  // Process control helpers (DebugSessionProcess.cpp).
  // Every launch, attach, connection and core load starts here: refused while the session
  // debugs a live process (LLDB would replace it, or end it), then listening starts.
  bool PrepareForNewProcess(std::string& error);
  bool IsDebuggingLiveProcess();
  bool IsProcessValid(const lldb::SBProcess& new_process, const lldb::SBError& status, std::string& error,
                      const char* fallback);
  void TryToContinueOrStop(lldb::SBProcess attached);
  bool FinishAttach(std::string& error, const lldb::SBError& status, lldb::SBProcess attached);
  // What LLDB says of `target_process` (see RunControl); the process must outlive the observer.
  RunControl::Observer ObserverOf(lldb::SBProcess& target_process);
  // Waits until LLDB is done with the stop `target_process` is in, if any (see RunControl).
  RunControl::Readiness AwaitStopTaken(lldb::SBProcess& target_process);
  // Stops a running process that is about to be killed or detached, without reporting the stop.
  void HaltUnreported(lldb::SBProcess& target_process);
  // Resumes `target_process` with `resume` (a continue or a step) once LLDB is done with its
  // stop; a process that runs is not resumed again.
  lldb::SBError Resume(lldb::SBProcess& target_process, const std::function<lldb::SBError()>& resume);
  // Runs `control` (a kill or detach of `target_process`) once LLDB is done with its stop.
  lldb::SBError Control(lldb::SBProcess& target_process, const std::function<lldb::SBError()>& control);
  // Runs `run`, which hands `command` to the console: it may resume, step, kill or detach the
  // session's process like the calls above, and is ordered the same way against the process's
  // stops (DebugSessionConsole.cpp).
  void RunConsoleCommand(const std::string& command, const std::function<void()>& run);
  // Connects the target to a debug server through a descriptor from a local service.
  bool ConnectToRemoteTarget(const std::string& fd_passing_socket, std::string& error);

  // Breakpoints (DebugSessionBreakpoints.cpp): creates a breakpoint on the target, applies the
  // condition and thread (0: every thread) and reports it.
  using BreakpointFactory = std::function<lldb::SBBreakpoint(lldb::SBTarget&)>;
  bool CreateBreakpoint(const BreakpointFactory& create, const std::string& condition, unsigned int thread_id,
                        LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                        std::string& error);
  void HandleTargetEventBreakpointChanged(const lldb::SBEvent& event);

  // Threads (DebugSessionThreads.cpp): the thread of the current process with that index id.
  bool FindThread(unsigned int thread_id, lldb::SBThread& thread, std::string& error);
  // Starts a step of a thread and returns LLDB's verdict.
  using StepStarter = std::function<lldb::SBError(lldb::SBThread&)>;
  bool StartStep(unsigned int thread_id, std::string& error, const StepStarter& start);
  // Runs an interpreter command in the innermost frame of a thread and reports that frame afterwards.
  bool ExecuteCommandInternal(std::string& error, unsigned int thread_id, const std::string& command,
                              LLDBFrame& frame);

  // The value store (DebugSessionValues.cpp): the value kept under `value_id`, or an invalid value.
  lldb::SBValue FindValue(int value_id);
  // Keeps `value` in the store and describes it, under its new identifier, in `message`.
  void KeepValue(lldb::SBValue value, LLDBValue& message);

  // Expressions (DebugSessionExpressions.cpp): the options of every evaluation, and the
  // "*pointer@count" form, which shows `count` elements from where the pointer points.
  lldb::SBExpressionOptions GetEvaluationOptions(lldb::LanguageType language) const;
  bool EvaluateAsArray(const std::string& pointer_expression, const std::string& count_expression,
                       lldb::SBFrame& frame, const lldb::SBExpressionOptions& options, bool& has_result,
                       LLDBValue& result, std::string& error);

  // State shared by the request worker and the LLDB threads (DebugSessionSharedState.cpp): each
  // accessor hands out a copy of the handle taken under `shared_state_mutex`.
  lldb::SBTarget Target();
  void SetTarget(const lldb::SBTarget& new_target);
  lldb::SBProcess Process();
  // How the session came by a process: it launched it, found it running (attach, connection)
  // or loaded it from a core file; or the session did not start it (the console did).
  enum class ProcessOrigin { kLaunched, kFound, kCore, kOther };
  void SetProcess(lldb::SBProcess new_process, ProcessOrigin origin = ProcessOrigin::kFound);
  ProcessOrigin OriginOf(lldb::SBProcess any_process);
  lldb::SBListener Listener();
  void SetListener(const lldb::SBListener& new_listener);
  void ClearValues();
  // Runs `task` on the listener thread; dropped once Terminate has taken the thread's queue.
  void RunOnListenerThread(QueueProcessor::Task task);
  // Calls `send` with the delegate, unless there is none.
  template <typename Send>
  void Notify(Send&& send) {
    if (DebugSessionDelegate* receiver = delegate) {
      send(*receiver);
    }
  }

  // Receiver of every notification; null before Initialize and after Terminate, and then
  // notifications are skipped. Atomic: Terminate clears it while the request worker may still
  // be finishing a request.
  std::atomic<DebugSessionDelegate*> delegate{nullptr};
  // Set once by Terminate; ends the listener loop.
  std::atomic<bool> terminated{false};
  // Set by a restarted stop; the running state that follows it is not reported.
  std::atomic<bool> skip_next_running{false};
  lldb::SBDebugger debugger;
  // Guards target, process, the process origins, listener and the listener's queue pointer.
  std::mutex shared_state_mutex;
  // The dummy target after Initialize, then the one CreateTarget makes.
  lldb::SBTarget target;
  lldb::SBProcess process;
  // The origin of every process the session took on, by LLDB's unique process id.
  std::map<uint32_t, ProcessOrigin> process_origins;
  lldb::SBListener listener;
  // The LLDB listener thread.
  std::unique_ptr<QueueProcessor> listener_queue;
  // The value store: values handed out by id, emptied on every process state change.
  ValueStore values;
  // The text of the last value description, kept for the caller to copy.
  std::string value_description;
  int dynamic_value_mode = lldb::eDynamicDontRunTarget;
  std::atomic<bool> values_filtering_enabled{true};
  // LLDB 12 and older (and versions that do not parse) need other value-text rules.
  std::atomic<bool> old_lldb{false};
  // The console input reader; readiness for commands follows it.
  InputReader input_reader;
  // Standard input is handed to LLDB once: LLDB closes the handle it owned when given another.
  bool input_handed_to_lldb = false;
  // Connected and stopped states handled by the listener thread: a remote connection waits for its
  // connected state, a connection to a process for its stop before resuming the process.
  StateSignal connected;
  StateSignal stopped;
  RunControl run_control;
  // The listener thread waits for events through it; a console command on a running process
  // holds it.
  ListenerGate listener_gate;
  // Expression evaluations and console commands; interrupted once the session is terminated.
  // Declared last: its thread uses the handles above until it stops.
  InterruptibleCalls interruptible_calls;
};

std::unique_ptr<DebugSessionInterface> createDebugSessionLLDB();

}  // namespace vornix
