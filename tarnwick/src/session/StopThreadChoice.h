#pragma once

#include <lldb/lldb-enumerations.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix {

// Why one thread of a stopped process stopped: its reason and, for a breakpoint, the
// breakpoint id (the first stop-reason datum taken as a signed 32-bit number).
struct ThreadStop {
  lldb::StopReason reason;
  int32_t breakpoint_id;
};

// The index of the thread to report for a stop: the first thread at a breakpoint with a
// positive id; failing that, the last thread with any other real stop reason; failing that,
// the first thread at a breakpoint whose id is 0 or less. Nothing when no thread has a reason.
std::optional<size_t> ChooseStopThread(const std::vector<ThreadStop>& threads);

}  // namespace vornix
