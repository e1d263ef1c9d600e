#include "util/termination.hpp"

#include "logging/logging.hpp"
#include "logging/panic_hook.hpp"
#include "util/async_condition.hpp"
#include "util/blocking_pool.hpp"
#include "util/task.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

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

// Signals reach the watcher through a pipe: the handler only writes the signal's number into it,
// which is safe at any moment, and the watcher thread reads it.
std::atomic<int> signal_pipe_input{-1};

void forward_signal(int signal)
{
    const int saved_errno = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signal_pipe_input.load(), &number, 1);
    errno = saved_errno;
}

// The read end of a pipe that receives SIGINT and SIGTERM from now on.
int listen_termination_signals()
{
    int ends[2];
    // The handler must never block: its end does not wait for room.
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Failed to listen to event: ") + std::strerror(errno));
    signal_pipe_input = ends[1];
    struct sigaction action {};
    action.sa_handler = forward_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            throw std::runtime_error(std::string("Failed to listen to event: ") + std::strerror(errno));
    }
    return ends[0];
}

// Waits for the next signal on the pipe; false when the pipe cannot be read.
bool await_signal(int pipe_output)
{
    unsigned char number = 0;
    ssize_t got;
    do
        got = ::read(pipe_output, &number, 1);
    while (got < 0 && errno == EINTR);
    return got == 1;
}

// The first SIGINT or SIGTERM asks for the graceful stop; the next one ends the process at once.
// The watcher is a thread of its own rather than a task of the runtime: the second signal must be
// seen whatever the shutdown is doing, also once the runtime has stopped running tasks.
void watch_termination_signals(TerminationSender sender, int pipe_output)
{
    logging::set_thread_name("vendrel-signals");
    if (!await_signal(pipe_output))
        return;
    sender.send_or_exit();
    log()->debug("Received termination signal for the first time, will exit gracefully");
    if (!await_signal(pipe_output))
        return;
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
    try {
        std::thread(watch_termination_signals, TerminationSender(queue), listen_termination_signals()).detach();
    } catch (...) {
        logging::log_panic(logging::describe_failure(std::current_exception()));
    }
    if (watch_stdin)
        spawn(executor, listen_stdin_closed(TerminationSender(queue)));
    return requests;
}

} // namespace vendrel::util
