/*
 * Hands events from another thread to the event loop. Push and close change the list under the
 * mutex and then add to the eventfd counter. The receiver clears the counter, checks the list, and
 * otherwise waits for the descriptor to become readable, so a signal that arrives between its
 * check and its wait is not lost.
 */
#include "watch/raw_queue.hpp"

#include "watch/os_error.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace vendrel::watch {
namespace {

// Must be called right after the system call, while errno still holds that call's failure.
int checked(int descriptor)
{
    if (descriptor < 0)
        throw std::runtime_error(os_error_text(std::error_code(errno, std::system_category())));
    return descriptor;
}

} // namespace

RawQueue::RawQueue() : event_fd_(checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))) { }

RawQueue::~RawQueue()
{
    ::close(event_fd_);
}

bool RawQueue::push(RawEvent event)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        events_.push_back(std::move(event));
    }
    // Even if a receiver cleared the counter before this push, this write leaves the descriptor
    // readable and wakes it.
    signal();
    return true;
}

void RawQueue::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Wakes a waiting receiver so that it sees closed_ and, once the list is empty, returns
    // nullopt.
    signal();
}

void RawQueue::signal()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(event_fd_, &one, sizeof one);
}

void RawQueue::clear_signal()
{
    std::uint64_t count = 0;
    // Reading an eventfd resets its counter to zero; when the counter is already zero the
    // non-blocking read fails, and that failure is ignored.
    [[maybe_unused]] const auto read_bytes = read(event_fd_, &count, sizeof count);
}

// The duplicate is owned and closed by the stream_descriptor, leaving event_fd_ to the queue's
// destructor.
RawQueue::Receiver::Receiver(boost::asio::any_io_executor executor, std::shared_ptr<RawQueue> queue)
    : queue_(std::move(queue)), readable_(std::move(executor), checked(dup(queue_->event_fd_)))
{
}

boost::asio::awaitable<std::optional<RawEvent>> RawQueue::Receiver::receive()
{
    for (;;) {
        // Cleared before looking, so an event pushed after the look leaves the descriptor readable.
        queue_->clear_signal();
        {
            std::lock_guard lock(queue_->mutex_);
            // Queued events are returned before closure is reported, so close never drops events
            // already pushed.
            if (!queue_->events_.empty()) {
                RawEvent event = std::move(queue_->events_.front());
                queue_->events_.pop_front();
                co_return event;
            }
            if (queue_->closed_)
                co_return std::nullopt;
        }
        co_await readable_.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
    }
}

} // namespace vendrel::watch
