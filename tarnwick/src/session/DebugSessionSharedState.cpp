// The LLDB handles and the value store that the request worker and the LLDB threads share.
// Handles are copied under the lock and used outside it, so neither side reads a member while
// the other replaces it.
#include "session/DebugSession.h"

namespace vornix {

lldb::SBTarget DebugSession::Target() {
  std::lock_guard lock(shared_state_mutex);
  return target;
}

void DebugSession::SetTarget(const lldb::SBTarget& new_target) {
  std::lock_guard lock(shared_state_mutex);
  target = new_target;
}

lldb::SBProcess DebugSession::Process() {
  std::lock_guard lock(shared_state_mutex);
  return process;
}

void DebugSession::SetProcess(lldb::SBProcess new_process, ProcessOrigin origin) {
  std::lock_guard lock(shared_state_mutex);
  process = new_process;
  if (new_process.IsValid()) {
    process_origins.insert_or_assign(new_process.GetUniqueID(), origin);
  }
}

DebugSession::ProcessOrigin DebugSession::OriginOf(lldb::SBProcess any_process) {
  std::lock_guard lock(shared_state_mutex);
  const auto found = process_origins.find(any_process.GetUniqueID());
  return found == process_origins.end() ? ProcessOrigin::kOther : found->second;
}

lldb::SBListener DebugSession::Listener() {
  std::lock_guard lock(shared_state_mutex);
  return listener;
}

void DebugSession::SetListener(const lldb::SBListener& new_listener) {
  std::lock_guard lock(shared_state_mutex);
  listener = new_listener;
}

void DebugSession::ClearValues() { values.Clear(); }

void DebugSession::RunOnListenerThread(QueueProcessor::Task task) {
  std::lock_guard lock(shared_state_mutex);
  if (listener_queue) {
    listener_queue->submit(std::move(task));
  }
}

}  // namespace vornix
