#pragma once

#include <lldb/lldb-enumerations.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace vornix {

// Orders the session's calls that change how a process runs (continue, step, kill, detach)
// against what LLDB and the session do with the process's stops on other threads.
//
// Taking a stop's event off the listener is where LLDB finishes the stop: it marks the process
// stopped first, then, still on the listener thread, performs the stop's actions and reads the
// stop of every thread. A resume in that window changes what that work reads and LLDB crashes.
// So a control call first waits until the listener has taken the event of the stop the process
// is in (or of any state that waits on the listener), and a resume is not even tried while the
// listener has not taken a stop since the process last ran.
//
// LLDB halts a running process before it kills or detaches from it, and waits for the halt's
// stop among the process's events; a stop that reached the listener just before is not among
// them, and LLDB then waits out its 20-second interrupt time-out. So the session halts a running
// process itself first, waits until the listener has taken the stop, and does not report the
// stops of a process it is ending.
//
// The listener thread then handles the stop. Counting and fetching threads takes LLDB's run lock
// of the process before the target's API lock; a kill or detach holds the API lock and waits
// for LLDB's private state thread, whose last step takes the run lock to write; and a resume
// fails while anyone holds the run lock. So stop handling and control calls hold one lock of
// their own and never overlap.
class RunControl {
 public:
  // What LLDB says of a process: its state, and whether a state event of it still waits on the
  // listener, not yet taken, or is on its way there (LLDB resumed the process, and the process
  // reads as stopped until its running state reaches the listener).
  struct Observation {
    lldb::StateType state;
    bool state_pending;
  };
  using Observer = std::function<Observation()>;

  // Where a process stands for a control call.
  enum class Readiness {
    kStopTaken,  // stopped, and LLDB has finished the stop
    kRunning,    // running, or on its way to a stop the listener has not taken yet
    kOther,      // neither (exited, detached, never started), or the wait gave up
  };

  // A state of the process with `process_id` reached the session: from an event the listener
  // took, or from a call that waited for the state itself (an attach). `stopped` when the
  // process stays stopped (a stop that LLDB did not restart).
  void NoteState(uint32_t process_id, bool stopped);

  // The number of states noted so far; take it before resuming, and hand it to NoteResumed.
  uint64_t StatesNoted() const;

  // The session resumed the process: it runs, unless the listener has taken newer states since
  // `states_noted` (then those tell).
  void NoteResumed(uint32_t process_id, uint64_t states_noted);

  // Waits, at most `limit`, until the process with `process_id` stops with its stop taken, or
  // `observe` shows it running with no state of it pending. `observe` asks LLDB, and is called
  // without any lock of this object held.
  Readiness AwaitStopTaken(uint32_t process_id, const Observer& observe, std::chrono::milliseconds limit);

  // After an interrupt of the process: waits, at most `limit`, until its stop is taken or
  // `observe` shows it ended. True when it stopped.
  bool AwaitInterruptTaken(uint32_t process_id, const Observer& observe, std::chrono::milliseconds limit);

  // Whether the process with `process_id` stopped with its stop taken, and has not run since.
  bool IsStopTaken(uint32_t process_id) const;

  // The process is being ended: its stops are not reported any more.
  void Silence(uint32_t process_id);
  bool IsSilenced(uint32_t process_id) const;

  // No listener takes states any more: waits end at once.
  void Abandon();

  // Held around control calls and around the handling of a stop.
  std::unique_lock<std::mutex> Exclusive();

 private:
  bool StopTaken(uint32_t process_id) const;

  mutable std::mutex state_mutex;
  std::condition_variable state_noted;
  uint64_t states = 0;
  uint32_t last_process = 0;
  bool last_stopped = false;
  bool abandoned = false;
  std::set<uint32_t> silenced;
  std::mutex control_mutex;
};

}  // namespace vornix
