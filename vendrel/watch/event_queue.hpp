#pragma once

#include "rpc/async_queue.hpp"
#include "watch/watch_event.hpp"

#include <limits>
#include <memory>

namespace vendrel::watch {

// Unbounded, so routing never waits for a slow subscriber.
using EventQueue = rpc::AsyncQueue<WatchEvent>;

inline std::shared_ptr<EventQueue> make_event_queue()
{
    return std::make_shared<EventQueue>(std::numeric_limits<std::size_t>::max());
}

// One sending end of a subscriber's queue. Registry entries and waiting tasks share them; the
// subscriber reads the end of its events once the last one is released.
class EventSink {
public:
    explicit EventSink(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) { }
    ~EventSink() { queue_->close(); }
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    // False when the subscriber is gone.
    bool push(WatchEvent event) { return queue_->try_send(std::move(event)); }

private:
    std::shared_ptr<EventQueue> queue_;
};

using SharedSink = std::shared_ptr<EventSink>;

} // namespace vendrel::watch
