#include "util/blocking_pool.hpp"

#include "util/blocking_lane.hpp"
#include "util/task.hpp"
#include "util/tests/gate.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace vendrel::util {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// The threads tasks run on, never destroyed: a blocking job's thread may still be inside its post
// of the completion when the task has already finished with it, and stays with the blocking pool
// afterwards, never joined.
asio::thread_pool& task_threads()
{
    static asio::thread_pool& pool = *new asio::thread_pool(4);
    return pool;
}

template <class T>
T run(asio::awaitable<T> task)
{
    auto future = asio::co_spawn(task_threads(), std::move(task), asio::use_future);
    EXPECT_EQ(future.wait_for(test_bounds::wait_bound), std::future_status::ready);
    return future.get();
}

using test_support::Gate;
using test_support::pass_gate;
using test_support::wait_for;

TEST(RunBlocking, ReturnsTheValueOrRethrows)
{
    EXPECT_EQ(run(run_blocking([] { return 42; })), 42);
    EXPECT_THROW(run(run_blocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
}

TEST(RunBlocking, GrowsPastTheWorkerThreads)
{
    // Every job waits until all of them run at once: this only finishes if the pool grows.
    constexpr int jobs = 24;
    auto all_running = std::make_shared<std::latch>(jobs);
    const auto finished = run([all_running]() -> asio::awaitable<int> {
        std::vector<std::future<bool>> waits;
        for (int i = 0; i < jobs; ++i) {
            // Named first: g++ 12 destroys a lambda passed as a temporary to a coroutine inside a
            // co_await expression twice, releasing its captures once too often.
            auto job = [all_running] {
                all_running->arrive_and_wait();
                return true;
            };
            waits.push_back(asio::co_spawn(co_await asio::this_coro::executor, run_blocking(std::move(job)),
                                           asio::use_future));
        }
        int done = 0;
        for (auto& wait : waits)
            done += wait.get() ? 1 : 0;
        co_return done;
    }());
    EXPECT_EQ(finished, jobs);
}

// Returns once `flag` is up.
asio::awaitable<void> raised(std::shared_ptr<std::atomic<bool>> flag)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!*flag) {
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The waits below are cancelled once their job runs: a job whose wait ends before it starts is
// dropped unrun.
TEST(RunBlocking, CancelledWaitResumesWhileTheWorkGoesOn)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran_to_end = std::make_shared<std::atomic<bool>>(false);
    const auto winner = run([=]() -> asio::awaitable<std::size_t> {
        auto job = [=] {
            *started = true;
            while (!*release)
                std::this_thread::sleep_for(1ms);
            *ran_to_end = true;
        };
        const auto first = co_await (run_blocking(std::move(job)) || raised(started));
        co_return first.index();
    }());
    EXPECT_EQ(winner, 1u);
    *release = true;
    EXPECT_TRUE(wait_for([&] { return ran_to_end->load(); }));
}

TEST(RunBlocking, CancelledWaitStopsWorkThatTakesAStopToken)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const auto winner = run([=]() -> asio::awaitable<std::size_t> {
        auto job = [=](std::stop_token stop) {
            *started = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            *stopped = true;
        };
        const auto first = co_await (run_blocking(std::move(job)) || raised(started));
        co_return first.index();
    }());
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(wait_for([&] { return stopped->load(); }));
}

TEST(BlockingLane, HoldsAtMostItsLimitOfThreadsWhileOtherJobsRun)
{
    BlockingPool pool(16);
    auto lane = std::make_shared<BlockingLane>(pool, 2);
    Gate gate;
    for (int i = 0; i < 6; ++i)
        lane->execute([&] { gate.pass(); });
    std::latch other_ran(1);
    pool.execute([&] { other_ran.count_down(); });
    other_ran.wait();
    EXPECT_TRUE(wait_for([&] { return gate.running == 2; }));
    gate.release = true;
    EXPECT_TRUE(gate.wait_finished(6));
    EXPECT_EQ(gate.most, 2);
    EXPECT_TRUE(pool.shutdown(test_bounds::wait_bound));
}

// Coroutine functions, not lambdas: a coroutine lambda's captures die with the lambda.
asio::awaitable<void> pass_gate_in_nested_task(std::shared_ptr<Gate> gate)
{
    auto nested = spawn(co_await asio::this_coro::executor, pass_gate(std::move(gate)));
    co_await nested.join();
}

asio::awaitable<void> raise_flag(std::shared_ptr<std::atomic<bool>> flag)
{
    auto job = [flag] { *flag = true; };
    co_await run_blocking(std::move(job));
}

TEST(BlockingLane, RunBlockingFindsTheLaneOfItsTaskThroughStrands)
{
    auto lane = std::make_shared<BlockingLane>(BlockingPool::instance(), 1);
    const asio::any_io_executor executor = LaneExecutor(task_threads().get_executor(), lane);
    EXPECT_EQ(lane_of(asio::any_io_executor(asio::make_strand(executor))), lane);
    auto gate = std::make_shared<Gate>();
    // One task started on the lane's executor, one started from within a task of it.
    spawn(executor, pass_gate(gate));
    spawn(executor, pass_gate_in_nested_task(gate));
    EXPECT_TRUE(wait_for([&] { return gate->running == 1; }));
    gate->release = true;
    EXPECT_TRUE(gate->wait_finished(2));
    EXPECT_EQ(gate->most, 1);
}

TEST(BlockingLane, AJobWhoseWaitWasCancelledBeforeItStartedIsNotRun)
{
    auto lane = std::make_shared<BlockingLane>(BlockingPool::instance(), 1);
    const asio::any_io_executor executor = LaneExecutor(task_threads().get_executor(), lane);
    auto gate = std::make_shared<Gate>();
    spawn(executor, pass_gate(gate));
    EXPECT_TRUE(wait_for([&] { return gate->running == 1; }));
    auto queued_ran = std::make_shared<std::atomic<bool>>(false);
    const auto queued = spawn(executor, raise_flag(queued_ran));
    queued.abort();
    EXPECT_TRUE(wait_for([&] { return queued.is_finished(); }));
    gate->release = true;
    // The lane runs its jobs in order: once a later one has run, the cancelled one had its turn.
    auto later_ran = std::make_shared<std::atomic<bool>>(false);
    spawn(executor, raise_flag(later_ran));
    EXPECT_TRUE(wait_for([&] { return later_ran->load(); }));
    EXPECT_FALSE(*queued_ran);
}

TEST(BlockingPool, ShutdownWaitsForRunningJobsWithinTheLimit)
{
    BlockingPool pool(4);
    std::atomic<bool> release{false};
    std::latch running(1);
    pool.execute([&] {
        running.count_down();
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    running.wait();
    EXPECT_FALSE(pool.shutdown(50ms));
    release = true;
    EXPECT_TRUE(pool.shutdown(test_bounds::wait_bound));
    bool ran = false;
    pool.execute([&] { ran = true; });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vendrel::util
