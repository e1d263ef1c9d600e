#include "util/lifetime.hpp"

#include "util/async_condition.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vendrel::util {

namespace detail {

struct LifetimeState {
    std::mutex mutex;
    // Present while the lifetime is alive; taken out, never to return, at termination.
    std::optional<std::vector<LifetimeHandle::Callback>> callbacks{std::in_place};
    std::atomic<bool> terminated{false};
    AsyncCondition ended;
};

} // namespace detail

LifetimeHandle::LifetimeHandle(std::shared_ptr<detail::LifetimeState> state) : state_(std::move(state)) {}

void LifetimeHandle::on_terminate(Callback callback) const
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->callbacks) {
            state_->callbacks->push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void LifetimeHandle::terminate() const
{
    std::optional<std::vector<Callback>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        callbacks.swap(state_->callbacks);
    }
    if (!callbacks)
        return;
    state_->terminated.store(true);
    state_->ended.notify_all();
    for (auto& callback : *callbacks) {
        callback();
        callback = nullptr;
    }
}

bool LifetimeHandle::is_terminated() const
{
    return state_->terminated.load();
}

namespace {

// The frame's copy of `state` keeps it alive for as long as the wait lasts.
boost::asio::awaitable<void> wait_terminated(std::shared_ptr<detail::LifetimeState> state)
{
    std::unique_lock lock(state->mutex);
    if (!state->callbacks)
        co_return;
    co_await state->ended.wait(lock);
}

} // namespace

boost::asio::awaitable<void> LifetimeHandle::terminated() const
{
    // Not a coroutine itself: the state is taken now, while the handle exists, not when the wait
    // first runs (a temporary handle, as in `owner.clone().terminated()`, is gone by then).
    return wait_terminated(state_);
}

SharedLifetime LifetimeHandle::clone() const
{
    return SharedLifetime(state_);
}

Lifetime::Lifetime() : LifetimeHandle(std::make_shared<detail::LifetimeState>()) {}

Lifetime::~Lifetime()
{
    if (state_)
        terminate();
}

Lifetime& Lifetime::operator=(Lifetime&& other) noexcept
{
    if (this != &other) {
        if (state_)
            terminate();
        state_ = std::move(other.state_);
    }
    return *this;
}

} // namespace vendrel::util
