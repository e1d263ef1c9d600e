#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vendrel::util {

namespace asio = boost::asio;

namespace detail {

class WaiterService;

// One suspended wait. Whoever claims it first completes it: a notification, the wait's own
// cancellation, or the shutdown of the execution context it resumes on, which destroys it unrun
// like the context's other pending work.
class Waiter {
public:
    virtual ~Waiter() = default;

    // Resumes the waiter with `error` (none: notified), unless it was claimed before. Any thread.
    void complete(boost::system::error_code error);

    // The execution context is shutting down: destroys the wait unrun.
    void abandon();

protected:
    explicit Waiter(WaiterService& service) : service_(service) {}
    void enlist();

private:
    friend class WaiterService;

    virtual void resume(boost::system::error_code error) = 0;
    virtual void destroy() = 0;

    WaiterService& service_;
    std::atomic<bool> claimed_{false};
    // The service's list of pending waits, under the service's mutex.
    Waiter* previous_ = nullptr;
    Waiter* next_ = nullptr;
    bool enlisted_ = false;
};

// Keeps the pending waits of one execution context, so that its shutdown destroys them.
class WaiterService final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit WaiterService(asio::execution_context& context) : service(context) {}

    // After the context's shutdown the wait is left out: it then ends with its condition.
    void add(Waiter& waiter);
    void remove(Waiter& waiter);

private:
    void shutdown() override;

    std::mutex mutex_;
    Waiter* first_ = nullptr;
    bool shut_down_ = false;
};

template <class Handler>
class WaiterFor final : public Waiter {
public:
    static std::shared_ptr<Waiter> start(Handler handler)
    {
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        auto& service = asio::use_service<WaiterService>(asio::query(executor, asio::execution::context));
        auto waiter = std::make_shared<WaiterFor>(service, std::move(handler));
        if (waiter->slot_.is_connected())
            waiter->slot_.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                if (const auto alive = weak.lock())
                    alive->complete(asio::error::operation_aborted);
            });
        waiter->enlist();
        return waiter;
    }

    WaiterFor(WaiterService& service, Handler handler)
        : Waiter(service), slot_(asio::get_associated_cancellation_slot(handler)), handler_(std::move(handler))
    {
    }

private:
    void resume(boost::system::error_code error) override
    {
        auto handler = std::move(*handler_);
        handler_.reset();
        const auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), slot = slot_, error]() mutable {
            slot.clear();
            std::move(handler)(error);
        });
    }

    // The handler owns the waiting coroutine, which may own this waiter: it goes last.
    void destroy() override
    {
        auto handler = std::move(*handler_);
        handler_.reset();
    }

    asio::cancellation_slot slot_;
    std::optional<Handler> handler_;
};

// The registered waits of one condition in the order they began. Holds no memory until a wait
// registers: most conditions (the end of every task, for one) are never waited on.
class WaiterList {
public:
    void push_back(std::shared_ptr<Waiter> waiter) { waiters_.push_back(std::move(waiter)); }

    // The longest waiting, taken off the list; null when none waits.
    std::shared_ptr<Waiter> take_first()
    {
        if (first_ == waiters_.size())
            return nullptr;
        std::shared_ptr<Waiter> taken = std::move(waiters_[first_++]);
        if (first_ == waiters_.size()) {
            waiters_.clear();
            first_ = 0;
        } else if (first_ * 2 >= waiters_.size()) {
            // Taken entries are dropped once they are half the list: each is moved at most once.
            waiters_.erase(waiters_.begin(), waiters_.begin() + static_cast<std::ptrdiff_t>(first_));
            first_ = 0;
        }
        return taken;
    }

    std::vector<std::shared_ptr<Waiter>> take_all()
    {
        waiters_.erase(waiters_.begin(), waiters_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
        return std::exchange(waiters_, {});
    }

    // False when the waiter is not on the list (a notification took it).
    bool erase(const std::shared_ptr<Waiter>& waiter)
    {
        const auto pending = waiters_.begin() + static_cast<std::ptrdiff_t>(first_);
        const auto found = std::find(pending, waiters_.end(), waiter);
        if (found == waiters_.end())
            return false;
        waiters_.erase(found);
        return true;
    }

private:
    std::vector<std::shared_ptr<Waiter>> waiters_;
    std::size_t first_ = 0; // entries before it were taken
};

} // namespace detail

// A condition variable for coroutines. The waited-for state lives in the owner and is guarded by
// the owner's mutex: a waiter registers while it still holds that mutex, so a notification that
// follows a state change under the same mutex can never be missed.
//
// A wait honours per-operation cancellation. The waits pending on an execution context are
// destroyed with its other pending work when it shuts down, so an abandoned wait never outlives
// the runtime; a notification meanwhile (a destructor that notifies, run as those waits are
// destroyed) finds them claimed and does nothing.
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
        std::shared_ptr<detail::Waiter> waiter;
        auto suspend = [&](auto handler) {
            waiter = detail::WaiterFor<decltype(handler)>::start(std::move(handler));
            // The owner's lock is released before a notification can take the waiter: once taken,
            // the waiter may resume on another thread and lock it again.
            std::lock_guard guard(mutex_);
            waiters_.push_back(waiter);
            lock.unlock();
        };
        auto token = asio::as_tuple(asio::use_awaitable);
        auto waiting = asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(suspend), token);
        auto [error] = co_await std::move(waiting);
        if (error) {
            if (!forget(waiter))
                notify_one();
            throw boost::system::system_error(error);
        }
    }

    // Wakes the waiter that has waited longest, if any.
    void notify_one()
    {
        std::shared_ptr<detail::Waiter> woken;
        {
            std::lock_guard guard(mutex_);
            woken = waiters_.take_first();
        }
        if (woken)
            woken->complete({});
    }

    // Wakes every registered waiter; each re-checks the owner's state.
    void notify_all()
    {
        std::vector<std::shared_ptr<detail::Waiter>> woken;
        {
            std::lock_guard guard(mutex_);
            woken = waiters_.take_all();
        }
        for (auto& waiter : woken)
            waiter->complete({});
    }

private:
    // False when a notification has already taken the waiter off the list.
    bool forget(const std::shared_ptr<detail::Waiter>& waiter)
    {
        std::lock_guard guard(mutex_);
        return waiters_.erase(waiter);
    }

    std::mutex mutex_;
    detail::WaiterList waiters_;
};

} // namespace vendrel::util
