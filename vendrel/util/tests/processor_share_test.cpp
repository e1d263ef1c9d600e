/*
 * Tests ProcessorShare, which hands out a fixed number of turns to threads tagged with a client by
 * ClientScope, and ProcessorTurns, a loop helper that takes turns through next(). take() waits for
 * a turn or for its stop token, give_back() returns the turn, and waiters() counts the queued
 * threads. The tests cover rotation between clients, the turn limit, a stopped wait, and handing a
 * turn on after a slice.
 */
#include "util/processor_share.hpp"

#include "util/tests/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vendrel::util {
namespace {

using namespace std::chrono_literals;
using test_support::wait_for;

// Threads that each take one turn as a client and write their name down when it comes.
class Takers {
public:
    explicit Takers(ProcessorShare& share) : share_(share) {}

    ~Takers()
    {
        for (auto& thread : threads_)
            thread.join();
    }

    // Starts a taker and waits until it is queued behind the `queued` before it.
    void queue(const void* client, std::string name)
    {
        // Counting waiters before the thread starts, then waiting for one more, makes the queue
        // order match the order of the queue() calls.
        const auto queued = share_.waiters();
        threads_.emplace_back([this, client, name = std::move(name)] {
            const ProcessorShare::ClientScope scope(client);
            ASSERT_TRUE(share_.take({}));
            {
                std::lock_guard lock(mutex_);
                order_.push_back(name);
            }
            share_.give_back();
        });
        ASSERT_TRUE(wait_for([&] { return share_.waiters() == queued + 1; }));
    }

    std::vector<std::string> order()
    {
        for (auto& thread : threads_)
            thread.join();
        // Clearing after the joins keeps the destructor from joining the same threads again, which
        // would throw.
        threads_.clear();
        return order_;
    }

private:
    ProcessorShare& share_;
    std::mutex mutex_;
    std::vector<std::string> order_;
    std::vector<std::thread> threads_;
};

TEST(ProcessorShare, TurnsGoToTheWaitingClientsInRotation)
{
    ProcessorShare share(1);
    ASSERT_TRUE(share.take({}));
    // A client is known only by its address, so two distinct locals are two clients even though
    // their values are equal.
    const int flooding = 0;
    const int other = 0;
    Takers takers(share);
    takers.queue(&flooding, "flooding 1");
    takers.queue(&flooding, "flooding 2");
    takers.queue(&flooding, "flooding 3");
    takers.queue(&other, "other");
    share.give_back();
    // Turns alternate between clients instead of going first come, first served, so "other" gets
    // the second turn ahead of two earlier flooding takers.
    EXPECT_EQ(takers.order(), (std::vector<std::string>{"flooding 1", "other", "flooding 2", "flooding 3"}));
}

TEST(ProcessorShare, AtMostOneTurnPerProcessorIsOut)
{
    ProcessorShare share(2);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    const int clients[3] {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const ProcessorShare::ClientScope scope(&clients[i % 3]);
            ProcessorTurns turns({}, share, 1ms);
            for (int piece = 0; piece < 200; ++piece) {
                ASSERT_TRUE(turns.next());
                const int now = ++holding;
                // Raises most to the largest number of threads seen holding a turn at the same
                // time.
                for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(20us);
                --holding;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The peak equals the two processors. Afterwards nobody is waiting and both turns can be taken
    // again, so every turn was given back.
    EXPECT_EQ(most, 2);
    EXPECT_EQ(share.waiters(), 0u);
    ASSERT_TRUE(share.take({}));
    ASSERT_TRUE(share.take({}));
}

TEST(ProcessorShare, AWaitEndsWithoutATurnAtItsStop)
{
    ProcessorShare share(1);
    ASSERT_TRUE(share.take({}));
    std::stop_source stop;
    // Starts as true, so a false value proves that take() returned without a turn.
    std::atomic<bool> took{true};
    std::thread waiting([&] { took = share.take(stop.get_token()); });
    ASSERT_TRUE(wait_for([&] { return share.waiters() == 1; }));
    stop.request_stop();
    waiting.join();
    EXPECT_FALSE(took);
    EXPECT_EQ(share.waiters(), 0u);
    // The stopped wait took nothing, so the turn the main thread gives back is the one taken next.
    share.give_back();
    EXPECT_TRUE(share.take({}));
}

TEST(ProcessorTurns, AHolderHandsItsTurnOnAfterItsSliceWhenOthersWait)
{
    ProcessorShare share(1);
    std::atomic<bool> other_had_a_turn{false};
    ProcessorTurns turns({}, share, 1ms);
    ASSERT_TRUE(turns.next());
    std::thread other([&] {
        ASSERT_TRUE(share.take({}));
        other_had_a_turn = true;
        share.give_back();
    });
    ASSERT_TRUE(wait_for([&] { return share.waiters() == 1; }));
    // Once the 1 ms slice has passed with a waiter queued, next() hands the only turn to that
    // waiter before taking it back.
    EXPECT_TRUE(wait_for([&] { return turns.next() && other_had_a_turn; }));
    other.join();
}

TEST(ProcessorTurns, ALoopToldToStopTakesNoTurn)
{
    ProcessorShare share(1);
    std::stop_source stop;
    stop.request_stop();
    {
        ProcessorTurns turns(stop.get_token(), share);
        // With stop already requested, next() fails and leaves the turn free for take().
        EXPECT_FALSE(turns.next());
    }
    EXPECT_TRUE(share.take({}));
}

} // namespace
} // namespace vendrel::util
