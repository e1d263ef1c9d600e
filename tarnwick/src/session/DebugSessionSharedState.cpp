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

void DebugSession::SetProcess(const lldb::SBProcess& new_process, ProcessOrigin origin) {
  std::lock_guard lock(shared_state_mutex);
  process = new_process;
  process_origin = origin;
}

DebugSession::ProcessOrigin DebugSession::CurrentProcessOrigin() {
  std::lock_guard lock(shared_state_mutex);
  return process_origin;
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

void DebugSession::SubmitTo(std::unique_ptr<QueueProcessor> DebugSession::*queue, QueueProcessor::Task task) {
  std::lock_guard lock(shared_state_mutex);
  if (this->*queue) {
    (this->*queue)->submit(std::move(task));
  }
}

}  // namespace vornix
