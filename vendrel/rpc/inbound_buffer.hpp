#pragma once

#include "rpc/protocol/failure_info.hpp"
#include "rpc/stream_item.hpp"
#include "util/async_condition.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vendrel::rpc {

// The buffer of a stream the daemon receives, between the connection (which pushes without ever
// waiting) and the stream's forwarding task. Its end is either normal or a failure; a failure
// is delivered after the buffered items even when the buffer is full, so an interrupted stream
// never looks complete to the service.
template <class T>
class InboundBuffer {
public:
    static constexpr std::size_t capacity = 1024;

    enum class Push { accepted, full, receiver_gone };

    Push try_push(T item)
    {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_ || end_)
                return Push::receiver_gone;
            if (items_.size() >= capacity)
                return Push::full;
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
        return Push::accepted;
    }

    // Ends the stream after the buffered items; the first end wins.
    void end(std::optional<protocol::FailureInfo> failure)
    {
        {
            std::lock_guard lock(mutex_);
            if (end_)
                return;
            failed_ = failure.has_value();
            end_.emplace(std::move(failure));
        }
        changed_.notify_all();
    }

    // Completes once the stream has ended with a failure, however many items are still buffered.
    boost::asio::awaitable<void> failed()
    {
        std::unique_lock lock(mutex_);
        while (!failed_) {
            co_await changed_.wait(lock);
            lock.lock();
        }
    }

    // The next item, then the failure that ended the stream (if any), then nullopt.
    boost::asio::awaitable<std::optional<StreamItem<T>>> take()
    {
        std::unique_lock lock(mutex_);
        while (items_.empty() && !end_) {
            co_await changed_.wait(lock);
            lock.lock();
        }
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            co_return StreamItem<T>(std::move(item));
        }
        if (*end_) {
            StreamItem<T> failure(std::move(**end_));
            end_->reset();
            co_return failure;
        }
        co_return std::nullopt;
    }

    // The forwarding task has stopped: later pushes are refused.
    void release_receiver()
    {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        items_.clear();
    }

    // True for the first caller only: that caller sends the stream's one "stream_closed".
    bool claim_closing() { return !closing_claimed_.exchange(true); }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    std::optional<std::optional<protocol::FailureInfo>> end_;
    bool receiver_gone_ = false;
    bool failed_ = false;
    std::atomic<bool> closing_claimed_{false};
    util::AsyncCondition changed_;
};

} // namespace vendrel::rpc
