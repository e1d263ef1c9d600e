#pragma once

#include <string_view>

namespace vornix {

// Whether `name` is the name LLDB gives the thread it starts to wait for the exit of a child it
// launched (a debug server, a shell command): "<lldb.host.wait4(pid=N)>", or, as the system
// keeps only the last 15 characters of a thread's name, the tail of it that LLDB hands over.
bool IsChildMonitorThreadName(std::string_view name);

}  // namespace vornix
