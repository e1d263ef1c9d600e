#pragma once

#include <sys/types.h>

#include <vector>

namespace vornix {

// The processes that descend from `ancestor`: its children, their children and so on, as
// /proc shows them at the time of the call.
std::vector<pid_t> DescendantsOf(pid_t ancestor);

// Kills every process that descends from this one: the debug servers LLDB started and the
// debuggees they launched. A process the session attached to is not among them.
void KillDescendants();

}  // namespace vornix
