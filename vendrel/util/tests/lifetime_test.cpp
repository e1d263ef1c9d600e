/*
 * Tests Lifetime, the owning handle, together with the shared handles made by clone(). Termination
 * runs each registered callback once, in order, and a callback registered afterwards runs at once.
 * Destroying or move-assigning over the owner terminates, while dropping shared handles does not.
 * The coroutine tests show that terminated() completes when the owner goes away, completes at once
 * if the lifetime has already ended, and can lose a race without disturbing later callbacks.
 */
#include "util/lifetime.hpp"

#include "util/tests/timer_sleep.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vendrel::util {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

using util::test_support::sleep;

TEST(Lifetime, RunsCallbacksOnceInRegistrationOrder)
{
    Lifetime lifetime;
    std::vector<int> calls;
    for (int i = 0; i < 3; ++i)
        lifetime.on_terminate([&calls, i] { calls.push_back(i); });
    EXPECT_FALSE(lifetime.is_terminated());
    lifetime.terminate();
    EXPECT_TRUE(lifetime.is_terminated());
    // A second terminate() does nothing, so the callbacks still add up to three calls.
    lifetime.terminate();
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST(Lifetime, CallbackAfterTerminationRunsAtOnceOnTheCallingThread)
{
    Lifetime lifetime;
    lifetime.terminate();
    std::optional<std::thread::id> ran_on;
    lifetime.on_terminate([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Lifetime, CallbackMayRegisterAndTerminateAgain)
{
    Lifetime lifetime;
    std::vector<std::string> calls;
    const auto shared = lifetime.clone();
    // Inside a callback the lifetime already counts as terminated. The nested callback therefore
    // runs at once, and the repeated terminate() returns without rerunning anything, all before
    // "first done".
    lifetime.on_terminate([&] {
        calls.push_back("first");
        shared.on_terminate([&] { calls.push_back("nested"); });
        shared.terminate();
        calls.push_back("first done");
    });
    lifetime.terminate();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "nested", "first done"}));
}

TEST(Lifetime, ReleasingTheOwnerTerminatesReleasingSharedHandlesDoesNot)
{
    std::optional<Lifetime> owner(std::in_place);
    int calls = 0;
    owner->on_terminate([&] { ++calls; });
    {
        auto a = owner->clone();
        // Shared handles cloned from one another and then dropped leave the owner alive.
        auto b = a.clone();
    }
    EXPECT_EQ(calls, 0);
    const auto shared = owner->clone();
    EXPECT_FALSE(shared.is_terminated());
    // Destroying the owner is what terminates, and shared handles observe it.
    owner.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(shared.is_terminated());
}

TEST(Lifetime, MoveAssignmentTerminatesTheReplacedLifetime)
{
    Lifetime first;
    const auto watcher = first.clone();
    first = Lifetime();
    EXPECT_TRUE(watcher.is_terminated());
    EXPECT_FALSE(first.is_terminated());
}

TEST(Lifetime, WaitersWakeWhenTheOwnerIsReleased)
{
    asio::thread_pool pool(4);
    std::optional<Lifetime> owner(std::in_place);
    std::vector<std::future<void>> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(asio::co_spawn(pool, owner->clone().terminated(), asio::use_future));
    // The pause gives the eight waits time to start, so the next check shows that none of them
    // completed early.
    std::this_thread::sleep_for(20ms);
    for (auto& wait : waits)
        EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);
    owner.reset();
    for (auto& wait : waits)
        EXPECT_EQ(wait.wait_for(test_bounds::wait_bound), std::future_status::ready);
    pool.join();
}

TEST(Lifetime, WaitOnTerminatedLifetimeCompletesAtOnce)
{
    asio::thread_pool pool(1);
    Lifetime lifetime;
    lifetime.terminate();
    auto wait = asio::co_spawn(pool, lifetime.terminated(), asio::use_future);
    EXPECT_EQ(wait.wait_for(test_bounds::wait_bound), std::future_status::ready);
    pool.join();
}

TEST(Lifetime, WaitLosesARaceWithoutHarm)
{
    asio::thread_pool pool(2);
    Lifetime lifetime;
    // A parameter, not a capture: the coroutine outlives the lambda object it was called on.
    auto shared = lifetime.clone();
    auto race = asio::co_spawn(
        pool,
        [](SharedLifetime shared) -> asio::awaitable<std::size_t> {
            // The || operator completes with whichever side finishes first and cancels the other;
            // index 1 means the 10 ms sleep won.
            const auto first = co_await (shared.terminated() || sleep(10ms));
            co_return first.index();
        }(std::move(shared)),
        asio::use_future);
    ASSERT_EQ(race.wait_for(test_bounds::wait_bound), std::future_status::ready);
    EXPECT_EQ(race.get(), 1u);
    int calls = 0;
    // After the cancelled wait, a callback registered later still runs exactly once on
    // terminate().
    lifetime.on_terminate([&] { ++calls; });
    lifetime.terminate();
    EXPECT_EQ(calls, 1);
    pool.join();
}

} // namespace
} // namespace vendrel::util
