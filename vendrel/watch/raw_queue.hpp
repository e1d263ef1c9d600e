#pragma once

#include "watch/raw_event.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <deque>
#include <mutex>
#include <optional>

namespace vendrel::watch {

// Hands raw events from the notifier's thread to the event loop. The sending side touches only a
// mutex, a list and an event descriptor, never the runtime: the notifier may outlive the runtime's
// handlers (a runtime that is torn down abandons its pending waits, and waking one of them then
// would touch freed memory).
class RawQueue {
public:
    // Throws when the kernel refuses the event descriptor.
    RawQueue();
    ~RawQueue();
    RawQueue(const RawQueue&) = delete;
    RawQueue& operator=(const RawQueue&) = delete;

    // False when the queue is closed (the event is dropped). Never blocks.
    bool push(RawEvent event);
    // Refuses further events; the queued ones stay receivable. Idempotent.
    void close();

    // The one receiving side, on the runtime: the next event, or nullopt once closed and drained.
    class Receiver {
    public:
        Receiver(boost::asio::any_io_executor executor, std::shared_ptr<RawQueue> queue);
        boost::asio::awaitable<std::optional<RawEvent>> receive();

    private:
        std::shared_ptr<RawQueue> queue_;
        boost::asio::posix::stream_descriptor readable_;
    };

private:
    void signal();
    void clear_signal();

    const int event_fd_;
    std::mutex mutex_;
    std::deque<RawEvent> events_;
    bool closed_ = false;
};

} // namespace vendrel::watch
