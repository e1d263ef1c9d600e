#pragma once

#include <lldb/lldb-enumerations.h>

namespace vornix {

// Stopped, crashed or suspended: the process's threads and frames can be examined.
bool IsStoppedState(lldb::StateType state);

// Running or stepping.
bool IsRunningState(lldb::StateType state);

// A process that a debug server still controls, whether stopped or running; not one that ended,
// was detached from, or has not started.
bool IsLiveState(lldb::StateType state);

}  // namespace vornix
