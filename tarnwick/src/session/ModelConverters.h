#pragma once

#include <lldb/API/SBFrame.h>
#include <lldb/API/SBThread.h>

#include "model.pb.h"

namespace vornix {

// A thread as answers and notifications report it: index id, names, OS thread id and why it stopped.
void ConvertThread(lldb::SBThread thread, LLDBThread& message);

// A stack frame as answers and notifications report it.
void ConvertFrame(lldb::SBFrame frame, LLDBFrame& message);

}  // namespace vornix
