/*
 * Tests for AsyncQueue, a bounded queue of items passed between coroutines, where sends wait for
 * room and receives wait for items until the queue is closed. Most tests run one coroutine on a
 * thread pool through `run` and collect what it saw. The tests that count handlers or need a fixed
 * wake-up order drive an io_context by hand with poll, so every ready handler runs before the next
 * check. Together they cover refusal when full or closed, draining after close, waking waiters on
 * close, cancelled sends and receives, close during teardown, waking senders one per item taken,
 * batched receives, and ordering across threads.
 */
#include "rpc/async_queue.hpp"

#include "util/tests/timer_sleep.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <vector>

namespace vendrel::rpc {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Runs `task` on a pool of threads and returns its result, failing the test after the wait bound.
template <class T>
T run(asio::awaitable<T> task, int threads = 4)
{
    // The pool's threads start at once, and co_spawn hands the task to them while the future
    // reports its end.
    asio::thread_pool pool(threads);
    auto future = asio::co_spawn(pool, std::move(task), asio::use_future);
    if (future.wait_for(test_bounds::wait_bound) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        // Stopping the pool on a timeout lets join return instead of blocking on a task that never
        // ends.
        pool.stop();
    }
    pool.join();
    return future.get();
}

using util::test_support::sleep;

TEST(AsyncQueue, TrySendRefusesWhenFullOrClosed)
{
    // With room for two items, the third send is refused straight away rather than waiting.
    AsyncQueue<int> queue(2);
    EXPECT_TRUE(queue.try_send(1));
    EXPECT_TRUE(queue.try_send(2));
    EXPECT_FALSE(queue.try_send(3));
    queue.close();
    EXPECT_FALSE(queue.try_send(4));
}

TEST(AsyncQueue, TellsWhetherAnItemWaitsUntilTheLastIsTaken)
{
    // has_items is sampled once before any send and then after each receive. Taking 1 leaves 2
    // waiting (true), and taking 2 leaves none (false), which gives {false, true, false}.
    const auto seen = run([]() -> asio::awaitable<std::vector<bool>> {
        AsyncQueue<int> queue(4);
        std::vector<bool> seen{queue.has_items()};
        EXPECT_TRUE(queue.try_send(1));
        EXPECT_TRUE(queue.try_send(2));
        queue.close();
        // The loop ends when receive yields nullopt, once the queue is closed and empty.
        while (co_await queue.receive())
            seen.push_back(queue.has_items());
        co_return seen;
    }());
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST(AsyncQueue, DrainsBufferedItemsAfterClose)
{
    const auto received = run([]() -> asio::awaitable<std::vector<int>> {
        AsyncQueue<int> queue(4);
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(co_await queue.send(i));
        queue.close();
        // A send after close is refused even though the queue still has room for a fourth item.
        EXPECT_FALSE(co_await queue.send(9));
        std::vector<int> items;
        while (auto item = co_await queue.receive())
            items.push_back(*item);
        // A closed, drained queue keeps answering nullopt; it does not wait.
        EXPECT_EQ(co_await queue.receive(), std::nullopt);
        co_return items;
    }());
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncQueue, CloseWakesWaitingReceiverAndSender)
{
    const auto outcome = run([]() -> asio::awaitable<std::pair<bool, bool>> {
        // One queue is empty so its receive waits, and one is full so its send waits. Close must
        // wake both.
        auto empty = std::make_shared<AsyncQueue<int>>(1);
        auto full = std::make_shared<AsyncQueue<int>>(1);
        full->try_send(0);
        auto ex = co_await asio::this_coro::executor;
        auto receiving = asio::co_spawn(ex, empty->receive(), asio::use_future);
        auto sending = asio::co_spawn(ex, full->send(1), asio::use_future);
        // The first sleep lets both spawned operations start waiting before the queues close. The
        // second sleep lets the woken operations finish before get() reads their futures.
        co_await sleep(50ms);
        empty->close();
        full->close();
        co_await sleep(50ms);
        co_return std::pair{receiving.get() == std::nullopt, sending.get()};
    }());
    EXPECT_TRUE(outcome.first);
    EXPECT_FALSE(outcome.second);
}

TEST(AsyncQueue, SendWaitsForRoom)
{
    const auto received = run([]() -> asio::awaitable<std::vector<int>> {
        // With a capacity of one and a consumer that sleeps after each item, the producer has to
        // wait for room on almost every send. The items must still arrive in order.
        auto queue = std::make_shared<AsyncQueue<int>>(1);
        auto ex = co_await asio::this_coro::executor;
        auto producer = asio::co_spawn(
            ex,
            [queue]() -> asio::awaitable<void> {
                for (int i = 0; i < 5; ++i)
                    co_await queue->send(i);
                queue->close();
            },
            asio::use_future);
        std::vector<int> items;
        while (auto item = co_await queue->receive()) {
            items.push_back(*item);
            co_await sleep(1ms);
        }
        // get() rethrows anything the producer threw, after the loop has ended on close.
        producer.get();
        co_return items;
    }());
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncQueue, CancelledReceiveLosesNoItem)
{
    const auto received = run([]() -> asio::awaitable<std::optional<int>> {
        AsyncQueue<int> queue(4);
        // The sleep wins the race, so the receive is cancelled while it waits. The 7 sent
        // afterwards must go to the next receive and not be swallowed by the cancelled one.
        const auto raced = co_await (queue.receive() || sleep(20ms));
        EXPECT_EQ(raced.index(), 1u);
        EXPECT_TRUE(queue.try_send(7));
        co_return co_await queue.receive();
    }());
    EXPECT_EQ(received, 7);
}

TEST(AsyncQueue, ClosedByAWaitingTaskAsItsRuntimeIsTornDown)
{
    // The waiting task owns what closes the queue when destroyed, as a watch subscription does;
    // the runtime goes away with the task still waiting.
    struct Closer {
        std::shared_ptr<AsyncQueue<int>> queue;
        ~Closer() { queue->close(); }
    };
    // The shared_ptr outlives the io_context. The close that runs in Closer's destructor, while
    // the context destroys the suspended frame, acts on a live queue.
    auto queue = std::make_shared<AsyncQueue<int>>(4);
    {
        asio::io_context context;
        // The coroutine takes the shared_ptr by value, so its frame keeps the queue alive until
        // the frame is destroyed.
        asio::co_spawn(context, [](std::shared_ptr<AsyncQueue<int>> waited) -> asio::awaitable<void> {
            const Closer closer{waited};
            co_await (waited->receive() || sleep(1h));
        }(queue), asio::detached);
        context.poll(); // runs the task until it waits
    }
    EXPECT_FALSE(queue->try_send(1));
}

TEST(AsyncQueue, CancelledSendQueuesNothing)
{
    const auto received = run([]() -> asio::awaitable<std::vector<int>> {
        AsyncQueue<int> queue(1);
        EXPECT_TRUE(queue.try_send(1));
        const auto raced = co_await (queue.send(2) || sleep(20ms));
        EXPECT_EQ(raced.index(), 1u);
        queue.close();
        std::vector<int> items;
        while (auto item = co_await queue.receive())
            items.push_back(*item);
        co_return items;
    }());
    EXPECT_EQ(received, (std::vector<int>{1}));
}

TEST(AsyncQueue, EachItemTakenWakesOneWaitingSender)
{
    // Ten thousand pipelined calls leave that many call tasks waiting for room in the outgoing
    // queue. Taking one item must cost the same however many wait: count the handlers the
    // runtime runs per item taken while 1000 senders wait.
    constexpr int waiting = 1000;
    constexpr int taken = 100;
    asio::io_context context;
    AsyncQueue<int> queue(1);
    // Filling the single slot with -1 makes every one of the 1000 senders wait.
    EXPECT_TRUE(queue.try_send(-1));
    int sent = 0;
    for (int i = 0; i < waiting; ++i)
        asio::co_spawn(context, [&queue, &sent, i]() -> asio::awaitable<void> {
            if (co_await queue.send(i))
                ++sent;
        }, asio::detached);
    // poll runs each sender until it suspends on the full queue.
    context.poll();
    ASSERT_EQ(sent, 0);

    std::vector<int> received;
    std::size_t handlers = 0;
    for (int i = 0; i < taken; ++i) {
        // Each round spawns one receiver and polls until nothing is ready. The handlers poll ran
        // are added up so the cost per item can be checked.
        asio::co_spawn(context, [&queue, &received]() -> asio::awaitable<void> {
            received.push_back(*co_await queue.receive());
        }, asio::detached);
        handlers += context.poll();
    }
    EXPECT_EQ(sent, taken);
    EXPECT_EQ(received.front(), -1);
    // Woken in the order they began to wait.
    EXPECT_EQ(received.back(), taken - 2);
    // A wake-all approach would run about 1000 handlers per item, so a bound of 20 per item
    // catches it.
    EXPECT_LT(handlers, std::size_t{taken} * 20) << "handlers run for " << taken << " items taken";
}

TEST(AsyncQueue, ReceiveSomeTakesWhatWaitsUpToItsLimitAndFreesTheRoom)
{
    // A full queue with two senders waiting: taking three items lets both in, in order.
    asio::io_context context;
    // The queue is full with 0 to 3, and the senders of 4 and 5 wait behind it.
    AsyncQueue<int> queue(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.try_send(i));
    int sent = 0;
    for (int i = 4; i < 6; ++i)
        asio::co_spawn(context, [&queue, &sent, i]() -> asio::awaitable<void> {
            if (co_await queue.send(i))
                ++sent;
        }, asio::detached);
    context.poll();
    ASSERT_EQ(sent, 0);

    std::vector<std::vector<int>> bursts;
    auto take = [&](std::size_t most) {
        asio::co_spawn(context, [&queue, &bursts, most]() -> asio::awaitable<void> {
            bursts.push_back(co_await queue.receive_some(most));
        }, asio::detached);
        // restart lets poll run again in case the previous poll left the context stopped.
        context.restart();
        context.poll();
    };
    // Taking three frees three slots, so both waiting senders enter and sent becomes 2.
    take(3);
    EXPECT_EQ(sent, 2);
    // receive_some returns what is there ({3, 4, 5}) rather than waiting for its limit of ten.
    // After close it returns an empty burst instead of waiting.
    take(10);
    queue.close();
    take(10);
    EXPECT_EQ(bursts, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {}}));
}

constexpr int producers = 4;
constexpr int per_producer = 2000;

TEST(AsyncQueue, ManyProducersOnManyThreadsDeliverEveryItemInOrder)
{
    const auto received = run([]() -> asio::awaitable<std::vector<std::vector<int>>> {
        // Eight slots against 8000 items keep the four producers contending for room.
        auto queue = std::make_shared<AsyncQueue<std::pair<int, int>>>(8);
        auto ex = co_await asio::this_coro::executor;
        // The producer that brings the count to zero closes the queue, so the receiver's loop ends
        // only after every item has been sent.
        auto remaining = std::make_shared<std::atomic<int>>(producers);
        for (int p = 0; p < producers; ++p)
            asio::co_spawn(
                ex,
                [queue, remaining, p]() -> asio::awaitable<void> {
                    for (int i = 0; i < per_producer; ++i)
                        co_await queue->send({p, i});
                    if (--*remaining == 0)
                        queue->close();
                },
                asio::detached);
        std::vector<std::vector<int>> items(producers);
        // Items are grouped by producer. Each group must be 0 to 1999 in order, while the
        // interleaving across producers is left free.
        while (auto item = co_await queue->receive())
            items[item->first].push_back(item->second);
        co_return items;
    }());
    std::vector<int> expected(per_producer);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto& items : received)
        EXPECT_EQ(items, expected);
}

} // namespace
} // namespace vendrel::rpc
