#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vornix {

// The session's calls into LLDB that let the debuggee run until they return or are interrupted:
// expression evaluations and console commands. Once the session ends, each such call in progress
// is interrupted, and interrupted again until it has returned: LLDB drops an interrupt that
// reaches it while it is still compiling an expression or preparing the debuggee for the call,
// and the debuggee then runs the expression for as long as it takes, for ever if it never ends.
class InterruptibleCalls {
 public:
  using Interrupt = std::function<void()>;

  explicit InterruptibleCalls(std::chrono::milliseconds repeat_period);
  // Stops interrupting.
  ~InterruptibleCalls();

  InterruptibleCalls(const InterruptibleCalls&) = delete;
  InterruptibleCalls& operator=(const InterruptibleCalls&) = delete;

  // Runs `call` as one of these calls and returns its result.
  template <typename Call>
  auto Run(Call&& call) {
    const Scope held(*this);
    return call();
  }

  // From now on, on a thread of its own: runs `interrupt` whenever a call is in progress, again
  // every repeat period while one is. Called once.
  void InterruptFromNowOn(Interrupt interrupt);

 private:
  // Counts one call as in progress for as long as it lives.
  class Scope {
   public:
    explicit Scope(InterruptibleCalls& calls);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    InterruptibleCalls& calls;
  };

  void InterruptWhileInProgress(const Interrupt& interrupt);

  const std::chrono::milliseconds repeat_period;
  std::mutex mutex;
  std::condition_variable changed;
  int in_progress = 0;
  bool stopping = false;
  std::thread interrupter;
};

}  // namespace vornix
