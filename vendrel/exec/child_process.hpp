#pragma once

#include "exec/descriptor.hpp"

#include <sys/types.h>

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "exec/child_start.hpp"
#include "exec/exit_status.hpp"

namespace vendrel::exec {

// A started child: ends it, interrupts it and waits for its end. Waiting collects the child
// right where the waiting task runs, as soon as its process descriptor reports the end, with no
// other thread in between. Releasing this handle leaves the child running, closes every
// descriptor kept for it and hands a child not collected yet to the ChildReaper.
class ChildProcess {
public:
    enum class Kind {
        Pipes, // kill waits until the child has ended
        Terminal, // kill returns once the signal is sent
    };

    // Takes over `pidfd`, a process descriptor of `pid`, and watches it with the executor's
    // reactor. Throws OsError when it cannot be watched; `pidfd` then stays the caller's.
    ChildProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, Kind kind);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Exactly one SIGKILL; never escalated or repeated.
    boost::asio::awaitable<void> kill();
    // Exactly one SIGTERM.
    boost::asio::awaitable<void> interrupt();
    // The child's end. Throws OsError when it could not be collected.
    boost::asio::awaitable<ExitStatus> wait();

    // Sends `signal` now. Signals go through the process descriptor, so a child
    // that has already been collected is never confused with a newer process
    // that got the same number; such a child counts as already ended.
    void signal(int signal);

private:
    // Collects the child if it has ended. False while it runs; throws when it cannot be collected.
    bool collect();
    // Whether the child has ended (or cannot be waited for), leaving it uncollected.
    bool has_ended();

    pid_t pid_;
    Kind kind_;
    Descriptor pidfd_; // readable once the child has ended
    std::optional<ExitStatus> status_;
    bool collected_ = false; // or found uncollectable: the reaper must not look for its number
};

// Takes over a freshly started child. When that fails the child is killed and collected at
// once, and the error is thrown.
std::unique_ptr<ChildProcess> adopt_child(
    const boost::asio::any_io_executor& executor, StartedChild child, ChildProcess::Kind kind);

} // namespace vendrel::exec
