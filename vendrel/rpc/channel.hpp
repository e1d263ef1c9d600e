#pragma once

#include "rpc/async_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace vendrel::rpc {

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : queue(capacity) {}

    AsyncQueue<T> queue;
};

// Closes the queue when the last copy of the sending end is released.
template <class T>
struct SendingEnd {
    explicit SendingEnd(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {}
    ~SendingEnd() { state->queue.close(); }
    SendingEnd(const SendingEnd&) = delete;
    SendingEnd& operator=(const SendingEnd&) = delete;

    std::shared_ptr<ChannelState<T>> state;
};

} // namespace detail

// The sending end of a channel. Copies share it; the receiver sees the end of the channel (after
// the items still queued) once every copy is released.
template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : end_(std::make_shared<detail::SendingEnd<T>>(std::move(state)))
    {
    }

    // Waits for room; false when the receiving end is gone (the item is dropped).
    boost::asio::awaitable<bool> send(T item) const
    {
        const auto end = end_;
        auto sending = end->state->queue.send(std::move(item));
        co_return co_await std::move(sending);
    }

    explicit operator bool() const { return end_ != nullptr; }
    void reset() { end_.reset(); }

private:
    std::shared_ptr<detail::SendingEnd<T>> end_;
};

// The receiving end of a channel. Releasing it closes the channel for every sender.
template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept
    {
        release();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ChannelReceiver() { release(); }

    // The next item; nullopt once every sender is gone and the queued items are taken.
    boost::asio::awaitable<std::optional<T>> receive()
    {
        const auto state = state_;
        co_return co_await state->queue.receive();
    }

    explicit operator bool() const { return state_ != nullptr; }

    void release()
    {
        if (!state_)
            return;
        state_->queue.close();
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

} // namespace vendrel::rpc
