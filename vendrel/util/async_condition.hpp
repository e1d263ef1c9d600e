#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace vendrel::util {

namespace asio = boost::asio;

// A condition variable for coroutines. The waited-for state lives in the owner and is guarded by
// the owner's mutex: a waiter registers while it still holds that mutex, so a notification that
// follows a state change under the same mutex can never be missed.
//
// Each wait parks on a channel of its own, and a notification closes that channel. Channels
// honour per-operation cancellation and are torn down with their io_context, so an abandoned wait
// never outlives the runtime. Closing rather than sending also keeps a notification safe while
// the runtime is torn down (a destructor that notifies, run as the pending waits are destroyed):
// the channel service then has dropped its waiting operations but still believes a receiver is
// waiting, and a send would complete an operation that is gone.
//
// Waiters are woken in the order they began to wait. Where each state change lets exactly one
// waiter proceed (one freed slot, one new item), notify_one keeps the cost per change constant
// however many wait; a waiter cancelled just as it was chosen passes its notification on.
class AsyncCondition {
public:
    // Releases `lock` once the wait is registered and returns when notified. A cancelled wait
    // throws boost::system::system_error (operation_aborted) after unregistering itself.
    asio::awaitable<void> wait(std::unique_lock<std::mutex>& lock)
    {
        auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
        {
            std::lock_guard guard(mutex_);
            waiters_.push_back(waker);
        }
        lock.unlock();
        auto [error] = co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
        if (error && error != asio::experimental::channel_errc::channel_closed) {
            if (!forget(waker))
                notify_one();
            throw boost::system::system_error(error);
        }
    }

    // Wakes the waiter that has waited longest, if any.
    void notify_one()
    {
        std::shared_ptr<Waker> woken;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty())
                return;
            woken = std::move(waiters_.front());
            waiters_.pop_front();
        }
        woken->close();
    }

    // Wakes every registered waiter; each re-checks the owner's state.
    void notify_all()
    {
        std::deque<std::shared_ptr<Waker>> woken;
        {
            std::lock_guard guard(mutex_);
            woken.swap(waiters_);
        }
        for (auto& waker : woken)
            waker->close();
    }

private:
    using Waker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // False when a notification has already taken the waiter off the list.
    bool forget(const std::shared_ptr<Waker>& waker)
    {
        std::lock_guard guard(mutex_);
        return std::erase(waiters_, waker) > 0;
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<Waker>> waiters_;
};

} // namespace vendrel::util
