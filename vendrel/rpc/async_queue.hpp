#pragma once

#include "util/async_condition.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vendrel::rpc {

namespace asio = boost::asio;

// A bounded first-in-first-out queue between coroutines on any threads.
//
// Closing it refuses further items but keeps the buffered ones: receivers drain them before they
// see the end. Every wait honours per-operation cancellation, so a send or receive can lose a
// race (e.g. under awaitable_operators' `||`) without losing an item.
//
// Each item taken wakes one waiting sender and each item queued one waiting receiver, so a reply
// costs the same whether one call task or ten thousand wait for room.
template <class T>
class AsyncQueue {
public:
    explicit AsyncQueue(std::size_t capacity) : capacity_(capacity) {}

    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Waits for room, then queues the item. False when the queue is closed (the item is dropped).
    asio::awaitable<bool> send(T item)
    {
        std::unique_lock lock(mutex_);
        co_await wait_for_room(lock);
        if (closed_)
            co_return false;
        push(lock, std::move(item));
        co_return true;
    }

    // Queues the items in order, each once there is room, under one lock while there is. False when
    // the queue closed before all were queued (the rest are dropped).
    asio::awaitable<bool> send_all(std::vector<T> items)
    {
        std::unique_lock lock(mutex_);
        for (T& item : items) {
            co_await wait_for_room(lock);
            if (closed_)
                co_return false;
            items_.push_back(std::move(item));
            has_items_.notify_one();
        }
        co_return true;
    }

    // Queues the item without waiting. False when the queue is full or closed.
    bool try_send(T item)
    {
        std::unique_lock lock(mutex_);
        if (closed_ || items_.size() >= capacity_)
            return false;
        push(lock, std::move(item));
        return true;
    }

    // The next item; nullopt once the queue is closed and drained.
    asio::awaitable<std::optional<T>> receive()
    {
        std::unique_lock lock(mutex_);
        while (!closed_ && items_.empty()) {
            co_await has_items_.wait(lock);
            lock.lock();
        }
        if (items_.empty())
            co_return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        has_room_.notify_one();
        co_return std::optional<T>(std::move(item));
    }

    // Waits for an item, then takes every waiting item, up to `most`, in order; empty once the
    // queue is closed and drained. Each item taken frees its room for a waiting sender.
    asio::awaitable<std::vector<T>> receive_some(std::size_t most)
    {
        std::unique_lock lock(mutex_);
        while (!closed_ && items_.empty()) {
            co_await has_items_.wait(lock);
            lock.lock();
        }
        const auto taken = std::min(most, items_.size());
        std::vector<T> items(std::make_move_iterator(items_.begin()),
                             std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(taken)));
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(taken));
        lock.unlock();
        for (std::size_t i = 0; i < taken; ++i)
            has_room_.notify_one();
        co_return items;
    }

    // Refuses further items; buffered items stay receivable. Idempotent.
    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        has_items_.notify_all();
        has_room_.notify_all();
    }

    // Whether an item is waiting to be received.
    bool has_items() const
    {
        std::lock_guard lock(mutex_);
        return !items_.empty();
    }

    bool is_closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // Under the mutex: waits until an item fits or the queue is closed.
    asio::awaitable<void> wait_for_room(std::unique_lock<std::mutex>& lock)
    {
        while (!closed_ && items_.size() >= capacity_) {
            co_await has_room_.wait(lock);
            lock.lock();
        }
    }

    void push(std::unique_lock<std::mutex>& lock, T&& item)
    {
        items_.push_back(std::move(item));
        lock.unlock();
        has_items_.notify_one();
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    util::AsyncCondition has_room_;
    util::AsyncCondition has_items_;
};

} // namespace vendrel::rpc
