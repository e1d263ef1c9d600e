#pragma once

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

  QueueProcessor();
  ~QueueProcessor();

  QueueProcessor(const QueueProcessor&) = delete;
  QueueProcessor& operator=(const QueueProcessor&) = delete;

  void submit(const Task& task);
  void submit(Task&& task);

 private:
  void run();
  void push(Task task);

  bool stopped = false;
  std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<Task> tasks;
  // Declared last: the worker starts once every member it uses exists.
  std::thread worker;
};

}  // namespace vornix
