#include "base/QueueProcessor.h"

#include <utility>

namespace vornix {

QueueProcessor::QueueProcessor() : worker([this] { run(); }) {}

QueueProcessor::~QueueProcessor() {
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  wakeup.notify_all();
  worker.join();
}

void QueueProcessor::submit(const Task& task) { push(task); }

void QueueProcessor::submit(Task&& task) { push(std::move(task)); }

void QueueProcessor::push(Task task) {
  std::lock_guard lock(mutex);
  if (stopped) {
    return;
  }
  tasks.push_back(std::move(task));
  // The worker only waits on an empty list, so only the first task needs to wake it.
  if (tasks.size() == 1) {
    wakeup.notify_all();
  }
}

void QueueProcessor::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex);
      wakeup.wait(lock, [this] { return stopped || !tasks.empty(); });
      if (stopped) {
        return;
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

}  // namespace vornix
