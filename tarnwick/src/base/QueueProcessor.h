#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vornix {

// A single worker thread that runs submitted tasks one at a time, in submission order.
// Destruction stops the queue: the running task finishes, tasks still listed are discarded
// unrun, and tasks submitted from then on are dropped. Never destroy a queue from one of its
// own tasks: the worker cannot join itself.
class QueueProcessor {
 public:
  using Task = std::function<void()>;

  // A worker that ran out of tasks stays awake for up to `stay_awake` before it sleeps, when
  // its last task came that soon after the one before: a task that comes meanwhile starts at
  // once, without waking a sleeping thread (which can take tens of microseconds when its
  // processor has gone idle). Tasks that come further apart never keep it awake.
  explicit QueueProcessor(std::chrono::microseconds stay_awake = std::chrono::microseconds::zero());
  ~QueueProcessor();

  QueueProcessor(const QueueProcessor&) = delete;
  QueueProcessor& operator=(const QueueProcessor&) = delete;

  void submit(const Task& task);
  void submit(Task&& task);

 private:
  void run();
  void push(Task task);
  // Waits up to `stay_awake` for a task, without the lock and without sleeping.
  void stayAwake() const;

  using Clock = std::chrono::steady_clock;

  const std::chrono::microseconds stay_awake;
  // Whether the worker's last task came within `stay_awake` of the end of the one before.
  bool tasks_come_close = false;
  bool stopped = false;
  // The worker waits on `wakeup`, or is about to: only then does a new task wake it.
  bool sleeping = false;
  // Whether tasks are listed or the queue stops: what the worker watches while it stays awake.
  std::atomic<bool> wanted{false};
  std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<Task> tasks;
  // Declared last: the worker starts once every member it uses exists.
  std::thread worker;
};

}  // namespace vornix
