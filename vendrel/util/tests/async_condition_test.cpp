#include "util/async_condition.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vendrel::util {
namespace {

namespace asio = boost::asio;

// Waits once on `condition` and records `id` when woken; a cancelled wait records nothing.
asio::awaitable<void> wait_once(AsyncCondition& condition, std::mutex& mutex, int id, std::vector<int>& woken)
{
    std::unique_lock lock(mutex);
    try {
        co_await condition.wait(lock);
    } catch (const boost::system::system_error&) {
        co_return;
    }
    woken.push_back(id);
}

TEST(AsyncCondition, NotifyOneWakesTheLongestWaiting)
{
    asio::io_context context;
    AsyncCondition condition;
    std::mutex mutex;
    std::vector<int> woken;
    for (int id = 0; id < 3; ++id)
        asio::co_spawn(context, wait_once(condition, mutex, id, woken), asio::detached);
    context.poll();
    condition.notify_one();
    context.poll();
    EXPECT_EQ(woken, std::vector<int>{0});
    condition.notify_one();
    condition.notify_one();
    context.poll();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
}

TEST(AsyncCondition, AWaiterCancelledAsItIsChosenPassesTheNotificationOn)
{
    asio::io_context context;
    AsyncCondition condition;
    std::mutex mutex;
    std::vector<int> woken;
    asio::cancellation_signal cancel_first;
    asio::co_spawn(context, wait_once(condition, mutex, 0, woken),
                   asio::bind_cancellation_slot(cancel_first.slot(), asio::detached));
    asio::co_spawn(context, wait_once(condition, mutex, 1, woken), asio::detached);
    context.poll();
    // The first waiter's wait is cancelled, but the waiter has not run yet when the notification
    // chooses it.
    cancel_first.emit(asio::cancellation_type::terminal);
    EXPECT_EQ(context.poll_one(), 1u);
    condition.notify_one();
    context.poll();
    EXPECT_EQ(woken, std::vector<int>{1});
}

TEST(AsyncCondition, WaitersAreWokenInArrivalOrderWhileOthersArriveAndLeave)
{
    asio::io_context context;
    AsyncCondition condition;
    std::mutex mutex;
    std::vector<int> woken;
    std::vector<asio::cancellation_signal> cancels(11);
    const auto start = [&](int id) {
        asio::co_spawn(context, wait_once(condition, mutex, id, woken),
                       asio::bind_cancellation_slot(cancels[id].slot(), asio::detached));
        context.poll();
    };
    for (int id = 0; id < 6; ++id)
        start(id);
    for (int i = 0; i < 3; ++i)
        condition.notify_one();
    context.poll();
    start(6);
    start(7);
    cancels[4].emit(asio::cancellation_type::terminal);
    context.poll();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2})); // a waiter leaving wakes nobody
    condition.notify_one();
    start(8);
    condition.notify_one();
    condition.notify_one();
    context.poll();
    start(9);
    condition.notify_all();
    context.poll();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
    // Nobody waits: the notification is lost, and a later waiter waits for one of its own.
    condition.notify_one();
    context.restart(); // the context ran out of work
    start(10);
    context.poll();
    EXPECT_EQ(woken.size(), 9u);
    condition.notify_one();
    context.poll();
    EXPECT_EQ(woken.back(), 10);
}

// Waits on a condition that only its own frame holds: nothing but the context can end the wait.
asio::awaitable<void> wait_on_own_condition(std::shared_ptr<bool> frame_alive)
{
    const std::shared_ptr<void> mark_end(nullptr, [frame_alive](void*) { *frame_alive = false; });
    auto condition = std::make_shared<AsyncCondition>();
    std::mutex mutex;
    std::unique_lock lock(mutex);
    co_await condition->wait(lock);
}

TEST(AsyncCondition, AWaitPendingWhenItsContextEndsIsDestroyedWithIt)
{
    auto frame_alive = std::make_shared<bool>(true);
    {
        asio::io_context context;
        asio::co_spawn(context, wait_on_own_condition(frame_alive), asio::detached);
        context.poll();
        EXPECT_TRUE(*frame_alive);
    }
    EXPECT_FALSE(*frame_alive);
}

} // namespace
} // namespace vendrel::util
