// Threads, stack frames, stepping and jumps.
#include <lldb/API/SBCommandInterpreter.h>
#include <lldb/API/SBCommandReturnObject.h>
#include <lldb/API/SBExecutionContext.h>
#include <lldb/API/SBLineEntry.h>

#include <algorithm>

#include "session/CheckError.h"
#include "session/DebugSession.h"
#include "session/JumpCommands.h"
#include "session/ModelConverters.h"
#include "session/SessionErrors.h"
#include "session/ThreadLookup.h"

namespace vornix {

namespace {

// How many frames a request for `count` frames from `from_index` can produce: never more than the thread has.
uint32_t FramesAvailable(lldb::SBThread& thread, uint32_t from_index, uint32_t count) {
  const uint32_t frame_count = thread.GetNumFrames();
  // Example: a thread with 10 frames, from_index 7 and count 5 gives min(5, 3) = 3; from_index 10
  // or more gives 0, so the reserve below never asks for more than the stack holds.
  return from_index < frame_count ? std::min(count, frame_count - from_index) : 0;
}

}  // namespace

bool DebugSession::GetThreads(std::vector<LLDBThread>& threads, std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  // Each thread is converted in index order into a message appended to `threads`, after any
  // entries it already had.
  const uint32_t count = current.GetNumThreads();
  threads.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    ConvertThread(current.GetThreadAtIndex(index), threads.emplace_back());
  }
  return true;
}

bool DebugSession::GetFrames(unsigned int thread_id, unsigned int from_index, unsigned int count,
                             bool until_valid_line_entry, bool& has_more, std::vector<LLDBFrame>& frames,
                             std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  // A running thread has no frames to show; saying so beats an empty stack that looks complete.
  lldb::SBThread thread;
  if (!GetStoppedThread(current, thread_id, thread, error)) {
    return false;
  }
  // Only a capacity hint: the loop below still ends at the first invalid frame.
  frames.reserve(FramesAvailable(thread, from_index, count));
  // A range that wraps past the largest index asks for nothing.
  const uint32_t end = from_index + count;
  uint32_t appended = 0;
  // Examples: from_index 5 and count 0 give end 5, so no frame is read; from_index 0xFFFFFFF0 with
  // count 0x20 wraps end to 0x10, below from_index.
  for (uint32_t index = from_index; end > from_index && index != end; ++index) {
    lldb::SBFrame frame = thread.GetFrameAtIndex(index);
    if (!frame.IsValid()) {
      break;
    }
    ConvertFrame(frame, frames.emplace_back());
    ++appended;
    // With until_valid_line_entry the frame that has a line entry is still appended, and the walk
    // stops after it.
    if (until_valid_line_entry && frame.GetLineEntry().IsValid()) {
      break;
    }
  }
  // Probes the frame just past the last one appended: asking from 0 for 20 frames of a 25-frame
  // stack appends 20 and frame 20 exists, so has_more is true; an early stop on a line entry also
  // leaves it true when frames follow.
  has_more = thread.GetFrameAtIndex(from_index + appended).IsValid();
  return true;
}

// The steps use the forms of LLDB's calls that report a refusal; the others hide it.
bool DebugSession::StepInto(std::string& error, unsigned int thread_id) {
  return StartStep(thread_id, error, [](lldb::SBThread& thread) {
    lldb::SBError status;
    constexpr const char* kAnyFunction = nullptr;
    // No function to stop in and no end line are given, so neither limits the step.
    thread.StepInto(kAnyFunction, LLDB_INVALID_LINE_NUMBER, status, lldb::eOnlyDuringStepping);
    return status;
  });
}

bool DebugSession::StepOver(std::string& error, unsigned int thread_id) {
  return StartStep(thread_id, error, [](lldb::SBThread& thread) {
    lldb::SBError status;
    thread.StepOver(lldb::eOnlyDuringStepping, status);
    return status;
  });
}

bool DebugSession::StepOut(std::string& error, unsigned int thread_id) {
  return StartStep(thread_id, error, [](lldb::SBThread& thread) {
    lldb::SBError status;
    thread.StepOut(status);
    return status;
  });
}

bool DebugSession::StepScripted(std::string& error, unsigned int thread_id, const std::string& step_class_name) {
  // The lambda holds step_class_name by reference; StartStep calls it before this function
  // returns, while the string is still alive.
  return StartStep(thread_id, error, [&](lldb::SBThread& thread) {
    return thread.StepUsingScriptedThreadPlan(step_class_name.c_str());
  });
}

// Only a stopped thread steps: LLDB would hold the request for seconds before refusing a thread
// that runs, or one whose process has ended.
bool DebugSession::StartStep(unsigned int thread_id, std::string& error, const StepStarter& start) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  lldb::SBThread thread;
  if (!GetStoppedThread(current, thread_id, thread, error)) {
    return false;
  }
  // The starter runs through Resume, and CheckError turns the status that comes back into the bool
  // and the text in `error`.
  return CheckError(Resume(current, [&] { return start(thread); }), error);
}

bool DebugSession::JumpToLine(std::string& error, unsigned int thread_id, const std::string& file, int line,
                              bool can_leave_function, LLDBFrame& frame) {
  return ExecuteCommandInternal(error, thread_id, ThreadJumpCommand(file, line, can_leave_function), frame);
}

// The unnamed bool is not read.
bool DebugSession::JumpToAddress(std::string& error, unsigned int thread_id, unsigned long address, bool,
                                 LLDBFrame& frame) {
  return ExecuteCommandInternal(error, thread_id, RegisterWritePcCommand(address), frame);
}

bool DebugSession::FindThread(unsigned int thread_id, lldb::SBThread& thread, std::string& error) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  return GetThread(current, thread_id, thread, error);
}

bool DebugSession::ExecuteCommandInternal(std::string& error, unsigned int thread_id, const std::string& command,
                                          LLDBFrame& frame) {
  lldb::SBThread thread;
  lldb::SBFrame innermost;
  // Both the thread and its innermost frame must be found; either failure leaves its message in
  // `error`.
  if (!FindThread(thread_id, thread, error) || !GetThreadFrame(Process(), thread_id, 0, innermost, error)) {
    return false;
  }
  lldb::SBCommandReturnObject result;
  // The command runs in the context of this thread's frame 0 rather than whatever thread LLDB has
  // selected.
  lldb::SBExecutionContext context(innermost);
  // The final false keeps the command out of the interpreter's history.
  debugger.GetCommandInterpreter().HandleCommand(command.c_str(), context, result, false);
  if (!result.Succeeded()) {
    const char* text = result.GetError();
    error = text ? text : "";
    return false;
  }
  // Frame 0 is read again after the command, so the message shows where the thread now stands.
  ConvertFrame(thread.GetFrameAtIndex(0), frame);
  return true;
}

}  // namespace vornix
