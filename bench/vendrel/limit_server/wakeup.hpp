#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <vector>

namespace bench::vendrel::limit {

// Wakes the coroutines of one connection that wait for a condition. They all run on the
// connection's one thread, so a waiter checks its condition and starts waiting with nothing in
// between, and no wake-up is lost. (A timer would do too, at the price of a system call to re-arm
// the timer descriptor on every wait.)
class Wakeup {
public:
    explicit Wakeup(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    boost::asio::awaitable<void> wait()
    {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [this](boost::asio::any_completion_handler<void()> handler) { waiters_.push_back(std::move(handler)); },
            boost::asio::use_awaitable);
    }

    void notify()
    {
        for (auto& waiter : std::exchange(waiters_, {}))
            boost::asio::post(executor_, std::move(waiter));
    }

    // Drops the waiters without waking them, which ends their coroutines: a waiter holds what it
    // waits on, so a wake-up that will never come would keep both alive.
    void abandon() { std::exchange(waiters_, {}); }

private:
    boost::asio::any_io_executor executor_;
    std::vector<boost::asio::any_completion_handler<void()>> waiters_;
};

} // namespace bench::vendrel::limit
