/*
 * Keeps a count of noted states and which process stopped last, both under state_mutex: NoteState
 * advances them from the listener and NoteResumed from control calls. The waits take the count
 * before asking LLDB, so any state noted meanwhile wakes them to check again. control_mutex is
 * separate and only serialises control calls against stop handling.
 */
#include "session/RunControl.h"

#include "session/ProcessStates.h"

namespace vornix {

void RunControl::NoteState(uint32_t process_id, bool stopped) {
  {
    std::lock_guard lock(state_mutex);
    ++states;
    last_process = process_id;
    last_stopped = stopped;
  }
  // Notifying after the lock is released; both waits' predicates compare states against the count
  // they took.
  state_noted.notify_all();
}

uint64_t RunControl::StatesNoted() const {
  std::lock_guard lock(state_mutex);
  return states;
}

void RunControl::NoteResumed(uint32_t process_id, uint64_t states_noted) {
  std::lock_guard lock(state_mutex);
  // A state noted since the caller took its count is newer than the resume and is kept: count 5
  // taken, a stop noted makes 6, and the resume leaves that stop standing.
  if (states == states_noted) {
    last_process = process_id;
    last_stopped = false;
  }
}

RunControl::Readiness RunControl::AwaitStopTaken(uint32_t process_id, const Observer& observe,
                                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_mutex);
  for (;;) {
    if (StopTaken(process_id)) {
      return Readiness::kStopTaken;
    }
    // Taken before unlocking, so a state noted while LLDB is asked still ends the wait below at
    // once.
    const uint64_t seen = states;
    // LLDB's own view, read without holding the lock: LLDB may be waiting for the listener.
    lock.unlock();
    const Observation seen_by_lldb = observe();
    lock.lock();
    if (!seen_by_lldb.state_pending && IsRunningState(seen_by_lldb.state)) {
      return Readiness::kRunning;
    }
    if (!seen_by_lldb.state_pending && !IsStoppedState(seen_by_lldb.state)) {
      return Readiness::kOther;
    }
    // A state waits on the listener, or the listener is taking a stop and LLDB finishing it.
    if (!state_noted.wait_until(lock, deadline, [&] { return abandoned || states != seen; }) || abandoned) {
      // A time-out or Abandon gives up; otherwise a new state was noted and the loop checks again.
      return Readiness::kOther;
    }
  }
}

bool RunControl::AwaitInterruptTaken(uint32_t process_id, const Observer& observe,
                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_mutex);
  while (!StopTaken(process_id)) {
    const uint64_t seen = states;
    lock.unlock();
    const Observation seen_by_lldb = observe();
    lock.lock();
    if (!seen_by_lldb.state_pending && !IsLiveState(seen_by_lldb.state)) {
      return false;
    }
    if (!state_noted.wait_until(lock, deadline, [&] { return abandoned || states != seen; }) || abandoned) {
      // On a time-out or Abandon, a stop noted in the meantime still counts as taken.
      return StopTaken(process_id);
    }
  }
  return true;
}

void RunControl::Silence(uint32_t process_id) {
  std::lock_guard lock(state_mutex);
  silenced.insert(process_id);
}

bool RunControl::IsSilenced(uint32_t process_id) const {
  std::lock_guard lock(state_mutex);
  return silenced.count(process_id) != 0;
}

bool RunControl::IsStopTaken(uint32_t process_id) const {
  std::lock_guard lock(state_mutex);
  return StopTaken(process_id);
}

// Only the process noted last counts: a state of another process makes this false for the previous
// one.
bool RunControl::StopTaken(uint32_t process_id) const { return last_process == process_id && last_stopped; }

void RunControl::Abandon() {
  {
    std::lock_guard lock(state_mutex);
    abandoned = true;
  }
  state_noted.notify_all();
}

std::unique_lock<std::mutex> RunControl::Exclusive() { return std::unique_lock(control_mutex); }

}  // namespace vornix
