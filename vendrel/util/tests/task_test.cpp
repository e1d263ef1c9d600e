/*
 * Tests of spawn and TaskHandle on a two-thread pool: a task's join yields its value, or nullopt
 * after a throw or an abort, and a join that loses a race is cancelled without stopping the task.
 * Each test gets its result through the join helper, which runs join as a coroutine of its own on
 * the same pool.
 */
#include "util/task.hpp"

#include "util/tests/timer_sleep.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace vendrel::util {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

using util::test_support::sleep;

// Runs task.join() on the pool and blocks the test thread on its future, recording a failure if it
// is not ready within 10 seconds.
template <class T>
std::optional<TaskValue<T>> join(asio::thread_pool& pool, const TaskHandle<T>& task)
{
    auto joined = asio::co_spawn(pool, task.join(), asio::use_future);
    EXPECT_EQ(joined.wait_for(10s), std::future_status::ready);
    return joined.get();
}

TEST(Task, JoinGivesTheValue)
{
    asio::thread_pool pool(2);
    const auto task = spawn(pool.get_executor(), []() -> asio::awaitable<int> {
        co_await sleep(5ms);
        co_return 7;
    }());
    EXPECT_EQ(join(pool, task), 7);
    EXPECT_TRUE(task.is_finished());
    // A second join of a finished task yields the same value again.
    EXPECT_EQ(join(pool, task), 7);
}

TEST(Task, FailureEndsTheTaskWithoutAValue)
{
    asio::thread_pool pool(2);
    const auto task = spawn(pool.get_executor(), []() -> asio::awaitable<int> {
        co_await sleep(1ms);
        throw std::runtime_error("task failed");
    }());
    EXPECT_EQ(join(pool, task), std::nullopt);
}

TEST(Task, AbortCancelsTheAwaitedOperation)
{
    asio::thread_pool pool(2);
    const auto task = spawn(pool.get_executor(), sleep(1h));
    task.abort();
    EXPECT_EQ(join(pool, task), std::nullopt);
}

TEST(Task, LosingAJoinRaceLeavesTheTaskRunning)
{
    asio::thread_pool pool(2);
    // The task ends only once the race is decided, however slowly the machine runs.
    std::atomic<bool> released = false;
    const auto slow = spawn(pool.get_executor(), [](const std::atomic<bool>& released) -> asio::awaitable<int> {
        while (!released)
            co_await sleep(1ms);
        co_return 1;
    }(released));
    // The handle is a parameter, so it lives in the coroutine's frame, not in a lambda temporary.
    auto raced = asio::co_spawn(pool, [](TaskHandle<int> handle) -> asio::awaitable<std::size_t> {
        // The || operator resolves to a variant whose index names the winner: 1 means the 1 ms
        // sleep finished first and the join was cancelled.
        co_return (co_await (handle.join() || sleep(1ms))).index();
    }(slow), asio::use_future);
    EXPECT_EQ(raced.get(), 1u);
    // Only now may the slow task end, so its later join shows that it outlived the cancelled join.
    released = true;
    EXPECT_EQ(join(pool, slow), 1);
}

} // namespace
} // namespace vendrel::util
