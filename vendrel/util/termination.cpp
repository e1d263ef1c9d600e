#include "util/termination.hpp"

#include "logging/logging.hpp"
#include "util/async_condition.hpp"
#include "util/blocking_pool.hpp"
#include "util/task.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vendrel::util {

namespace asio = boost::asio;

namespace detail {

// Requests carry no data, so the queue is a count.
struct TerminationQueue {
    std::mutex mutex;
    std::size_t requests = 0;
    std::size_t senders = 0;
    bool receiver_released = false;
    AsyncCondition changed;
};

} // namespace detail

namespace {

const logging::Logger& log()
{
    static const auto logger = logging::logger("util::termination");
    return logger;
}

// A watcher's end of the queue; releasing the last one tells the receiver that no request can
// come any more.
class TerminationSender {
public:
    explicit TerminationSender(std::shared_ptr<detail::TerminationQueue> queue) : queue_(std::move(queue))
    {
        std::lock_guard lock(queue_->mutex);
        ++queue_->senders;
    }

    TerminationSender(TerminationSender&& other) noexcept = default;
    TerminationSender(const TerminationSender&) = delete;

    ~TerminationSender()
    {
        if (!queue_)
            return;
        {
            std::lock_guard lock(queue_->mutex);
            --queue_->senders;
        }
        queue_->changed.notify_all();
    }

    // Queues a request; when nobody can receive it any more, ends the process at once.
    void send_or_exit() const
    {
        std::unique_lock lock(queue_->mutex);
        if (!queue_->receiver_released) {
            ++queue_->requests;
            lock.unlock();
            queue_->changed.notify_all();
            return;
        }
        lock.unlock();
        log()->warn("Termination channel is closed, will exit immediately");
        std::_Exit(1);
    }

private:
    std::shared_ptr<detail::TerminationQueue> queue_;
};

// `signals` already listens (or failed to, by `error`), so that a SIGINT during start-up is caught.
asio::awaitable<void> listen_termination_signals(TerminationSender sender, std::unique_ptr<asio::signal_set> signals,
                                                 boost::system::error_code error)
{
    if (error)
        throw std::runtime_error("Failed to listen to event: " + error.message());
    co_await signals->async_wait(asio::use_awaitable);
    sender.send_or_exit();
    log()->debug("Received termination signal for the first time, will exit gracefully");
    co_await signals->async_wait(asio::use_awaitable);
    log()->debug("Received second termination signal, will exit immediately");
    std::_Exit(1);
}

// Reads standard input until it ends; whatever arrives is discarded.
asio::awaitable<void> listen_stdin_closed(TerminationSender sender)
{
    for (;;) {
        const ssize_t got = co_await run_blocking([] {
            std::array<char, 1024> buffer;
            ssize_t got;
            do
                got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            while (got < 0 && errno == EINTR);
            return got < 0 ? -errno : got;
        });
        if (got < 0)
            throw std::runtime_error(std::string("Failed to read from stdin: ") + std::strerror(static_cast<int>(-got)));
        if (got == 0)
            break;
    }
    log()->debug("Process stdin is closed, signal daemon to exit");
    sender.send_or_exit();
}

} // namespace

TerminationRequests::TerminationRequests(std::shared_ptr<detail::TerminationQueue> queue) : queue_(std::move(queue)) {}

TerminationRequests::~TerminationRequests()
{
    if (!queue_)
        return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_released = true;
}

asio::awaitable<void> TerminationRequests::wait() const
{
    const auto queue = queue_;
    std::unique_lock lock(queue->mutex);
    while (queue->requests == 0 && queue->senders > 0) {
        co_await queue->changed.wait(lock);
        lock.lock();
    }
}

TerminationRequests setup_termination(const asio::any_io_executor& executor, bool watch_stdin)
{
    auto queue = std::make_shared<detail::TerminationQueue>();
    TerminationRequests requests(queue);
    auto signals = std::make_unique<asio::signal_set>(executor);
    boost::system::error_code error;
    signals->add(SIGINT, error);
    spawn(executor, listen_termination_signals(TerminationSender(queue), std::move(signals), error));
    if (watch_stdin)
        spawn(executor, listen_stdin_closed(TerminationSender(queue)));
    return requests;
}

} // namespace vendrel::util
