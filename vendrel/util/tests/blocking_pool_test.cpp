#include "util/blocking_pool.hpp"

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

template <class T>
T run(asio::awaitable<T> task)
{
    asio::thread_pool pool(2);
    auto future = asio::co_spawn(pool, std::move(task), asio::use_future);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    pool.join();
    return future.get();
}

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

TEST(RunBlocking, CancelledWaitResumesWhileTheWorkGoesOn)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran_to_end = std::make_shared<std::atomic<bool>>(false);
    const auto winner = run([=]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto job = [=] {
            while (!*release)
                std::this_thread::sleep_for(1ms);
            *ran_to_end = true;
        };
        const auto first = co_await (run_blocking(std::move(job)) || timer.async_wait(asio::use_awaitable));
        co_return first.index();
    }());
    EXPECT_EQ(winner, 1u);
    *release = true;
    for (int i = 0; i < 1000 && !*ran_to_end; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*ran_to_end);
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
    EXPECT_TRUE(pool.shutdown(5s));
    bool ran = false;
    pool.execute([&] { ran = true; });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vendrel::util
