#include "base/QueueProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wait_bound.h"

namespace vornix {
namespace {

using std::chrono::microseconds;

// A worker that sleeps as soon as it runs out of tasks, and one that stays awake a while.
const microseconds kStayAwake[] = {microseconds::zero(), microseconds(100)};

void RunTasksOfSeveralThreads(microseconds stay_awake) {
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 200;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_done;
  std::atomic<int> left{kThreads * kTasksPerThread};
  {
    QueueProcessor queue(stay_awake);
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kThreads; ++producer) {
      producers.emplace_back([&, producer] {
        for (int i = 0; i < kTasksPerThread; ++i) {
          queue.submit([&, producer, i] {
            overlapped = overlapped || running.fetch_add(1) != 0;
            {
              std::lock_guard lock(mutex);
              seen[producer].push_back(i);
            }
            running.fetch_sub(1);
            if (left.fetch_sub(1) == 1) {
              all_done.set_value();
            }
          });
        }
      });
    }
    for (std::thread& producer : producers) {
      producer.join();
    }
    all_done.get_future().wait();
  }
  EXPECT_FALSE(overlapped);
  for (const std::vector<int>& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasksPerThread));
    for (int i = 0; i < kTasksPerThread; ++i) {
      EXPECT_EQ(order[i], i);
    }
  }
}

TEST(QueueProcessor, RunsTasksOfEachThreadInSubmissionOrder) {
  for (const microseconds stay_awake : kStayAwake) {
    SCOPED_TRACE(stay_awake.count());
    RunTasksOfSeveralThreads(stay_awake);
  }
}

// Each task is submitted once the one before has run, from another thread: the worker has
// just run out of tasks every time, and may be awake or asleep.
TEST(QueueProcessor, RunsEachTaskThatFollowsAFinishedOne) {
  constexpr int kTasks = 500;
  for (const microseconds stay_awake : kStayAwake) {
    SCOPED_TRACE(stay_awake.count());
    QueueProcessor queue(stay_awake);
    for (int task = 0; task < kTasks; ++task) {
      std::promise<void> ran;
      queue.submit([&ran] { ran.set_value(); });
      ASSERT_EQ(ran.get_future().wait_for(testing_support::kWaitBound), std::future_status::ready) << task;
    }
  }
}

TEST(QueueProcessor, TaskSubmittedFromATaskRunsAfterIt) {
  std::vector<std::string> order;
  std::promise<void> done;
  QueueProcessor queue;
  queue.submit([&] {
    queue.submit([&] {
      order.push_back("inner");
      done.set_value();
    });
    order.push_back("outer");
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

// Destruction lets the running task finish, then drops the tasks queued behind it and every
// task submitted meanwhile. The running task keeps submitting probes until one is dropped,
// which shows that stopping has begun; only then does it return.
TEST(QueueProcessor, StoppingFinishesTheRunningTaskAndDropsEveryOther) {
  std::atomic<int> later_runs{0};
  std::promise<void> started;
  bool saw_drop = false;
  auto* queue = new QueueProcessor;
  queue->submit([&] {
    started.set_value();
    for (;;) {
      auto token = std::make_shared<int>(0);
      const std::weak_ptr<int> watch = token;
      queue->submit([token = std::move(token), &later_runs] { ++later_runs; });
      if (watch.expired()) {
        saw_drop = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  queue->submit([&] { ++later_runs; });
  started.get_future().wait();
  delete queue;

  EXPECT_TRUE(saw_drop);
  EXPECT_EQ(later_runs, 0);
}

TEST(QueueProcessor, DestroyingAnIdleQueueReturns) {
  for (const microseconds stay_awake : {microseconds::zero(), microseconds(100), microseconds(std::chrono::hours(1))}) {
    QueueProcessor queue(stay_awake);
    std::promise<void> ran;
    queue.submit([&ran] { ran.set_value(); });
    ran.get_future().wait();
  }
}

}  // namespace
}  // namespace vornix
