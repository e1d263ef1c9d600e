#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vornix {

// Lets a call on another thread keep the listener thread from taking events while the call runs.
//
// Taking a stop's event off the listener is where LLDB finishes the stop (see RunControl), and
// nothing of the session's can tell from outside that it has begun: the process already reads
// as stopped. A call that saw the process running and then resumes it (a console command, whose
// effect is known only afterwards) could land in that work. Held around such a call, the gate
// lets a wait for an event that is in progress end first, and starts no other until released.
class ListenerGate {
 public:
  // Runs `wait` (the listener's wait for its next event) once no hold is asked for or in force,
  // and returns its result.
  bool Take(const std::function<bool()>& wait);

  // Keeps the listener out of its wait for as long as it lives. `wake` ends a wait in progress
  // (it hands the listener an event of no meaning); the hold is in force once the wait ended.
  class Hold {
   public:
    Hold(ListenerGate& gate, const std::function<void()>& wake);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ListenerGate& gate;
  };

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int holds = 0;
  bool waiting = false;
};

}  // namespace vornix
