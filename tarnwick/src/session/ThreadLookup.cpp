/*
 * Resolves a thread index id, and then a frame, for requests. Each step returns false with a
 * message for the user. The lookups build on each other: GetThreadFrame calls GetStoppedThread,
 * which calls GetThread.
 */
#include "session/ThreadLookup.h"

#include "session/ProcessStates.h"

namespace vornix {

namespace {

bool CanBeExamined(lldb::SBProcess& process, lldb::SBThread& thread) {
  // A thread can be examined when the process is in a state IsStoppedState accepts, or when this
  // one thread is stopped or suspended.
  return IsStoppedState(process.GetState()) || thread.IsStopped() || thread.IsSuspended();
}

}  // namespace

bool GetThread(lldb::SBProcess process, unsigned int thread_id, lldb::SBThread& thread, std::string& error) {
  // This is LLDB's index id, not the system's thread id; an unknown id gives an invalid thread.
  thread = process.GetThreadByIndexID(thread_id);
  if (!thread.IsValid()) {
    error = "Thread " + std::to_string(thread_id) + " not found";
    return false;
  }
  return true;
}

bool GetStoppedThread(lldb::SBProcess process, unsigned int thread_id, lldb::SBThread& thread, std::string& error) {
  if (!GetThread(process, thread_id, thread, error)) {
    return false;
  }
  if (!CanBeExamined(process, thread)) {
    error = "Thread or process must be stopped to be examined";
    return false;
  }
  return true;
}

bool GetThreadFrame(lldb::SBProcess process, unsigned int thread_id, unsigned int frame_index, lldb::SBFrame& frame,
                    std::string& error) {
  lldb::SBThread thread;
  if (!GetStoppedThread(process, thread_id, thread, error)) {
    return false;
  }
  // Frame 0 is the innermost; an index past the stack gives an invalid frame.
  frame = thread.GetFrameAtIndex(frame_index);
  if (!frame.IsValid()) {
    error = "Frame " + std::to_string(frame_index) + " not found for thread " + std::to_string(thread_id);
    return false;
  }
  return true;
}

}  // namespace vornix
