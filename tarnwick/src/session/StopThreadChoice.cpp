/*
 * Picks the thread a stop is reported for, in one pass over the threads' stop reasons.
 */
#include "session/StopThreadChoice.h"

namespace vornix {

std::optional<size_t> ChooseStopThread(const std::vector<ThreadStop>& threads) {
  std::optional<size_t> chosen;
  for (size_t index = 0; index < threads.size(); ++index) {
    const ThreadStop& stop = threads[index];
    if (stop.reason == lldb::eStopReasonInvalid || stop.reason == lldb::eStopReasonNone) {
      continue;
    }
    if (stop.reason != lldb::eStopReasonBreakpoint) {
      // This overwrites any earlier pick, so the last such thread wins over breakpoints whose id
      // is 0 or less.
      chosen = index;
      continue;
    }
    if (stop.breakpoint_id > 0) {
      return index;
    }
    if (!chosen) {
      chosen = index;
    }
  }
  return chosen;
}

}  // namespace vornix
