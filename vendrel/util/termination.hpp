#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vendrel::util {

namespace detail {
struct TerminationQueue;
}

// The receiving end of the termination requests. Releasing it closes the queue: a watcher that
// then has a request to deliver ends the process at once with status 1.
class TerminationRequests {
public:
    explicit TerminationRequests(std::shared_ptr<detail::TerminationQueue> queue);
    ~TerminationRequests();
    TerminationRequests(TerminationRequests&&) noexcept = default;
    TerminationRequests& operator=(TerminationRequests&&) = delete;

    // Returns once a request has arrived (at once for one already queued), or once every
    // watcher has gone without sending one.
    boost::asio::awaitable<void> wait() const;

private:
    std::shared_ptr<detail::TerminationQueue> queue_;
};

// Turns the first SIGINT or SIGTERM, and the end of standard input when `watch_stdin` is set,
// into termination requests; a second SIGINT or SIGTERM ends the process at once with status 1,
// whatever the shutdown is doing. Standard input is read by a task on `executor`; signals are
// watched by a thread of their own until the process ends.
TerminationRequests setup_termination(const boost::asio::any_io_executor& executor, bool watch_stdin);

} // namespace vendrel::util
