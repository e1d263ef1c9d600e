#pragma once

#include <lldb/API/SBFrame.h>
#include <lldb/API/SBProcess.h>
#include <lldb/API/SBThread.h>

#include <string>

namespace vornix {

// The thread of `process` with the given index id; false with "Thread N not found" when there is none.
bool GetThread(lldb::SBProcess process, unsigned int thread_id, lldb::SBThread& thread, std::string& error);

// The thread with that index id when it can be examined: it or its process is stopped, crashed or
// suspended. Otherwise false with the reason.
bool GetStoppedThread(lldb::SBProcess process, unsigned int thread_id, lldb::SBThread& thread, std::string& error);

// Frame `frame_index` of a thread that can be examined: the thread or its process must be
// stopped, crashed or suspended.
bool GetThreadFrame(lldb::SBProcess process, unsigned int thread_id, unsigned int frame_index, lldb::SBFrame& frame,
                    std::string& error);

}  // namespace vornix
