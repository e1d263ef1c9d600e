#pragma once

#include "exec/descriptor.hpp"

#include <sys/types.h>

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "exec/child_reaper.hpp"
#include "exec/child_start.hpp"
#include "exec/exit_status.hpp"

namespace vendrel::exec {

// A started child: ends it, interrupts it and waits for its end. The child is
// collected by the ChildReaper whether or not anybody waits; releasing this
// handle leaves the child running and closes every descriptor kept for it.
class ChildProcess {
public:
    enum class Kind {
        Pipes, // kill waits until the child has ended
        Terminal, // kill returns once the signal is sent
    };

    // Takes over `pidfd`, a process descriptor of `pid`, and registers the child
    // with the reaper. Throws OsError when the reaper cannot watch it.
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
    pid_t pid_;
    int pidfd_;
    Kind kind_;
    std::shared_ptr<ExitNotice> exit_notice_;
    Descriptor exit_event_; // readable once the notice holds the child's end
    std::optional<ExitStatus> status_;
};

// Takes over a freshly started child and hands it to the reaper. When that
// fails the child is killed and collected at once, and the error is thrown.
std::unique_ptr<ChildProcess> adopt_child(
    const boost::asio::any_io_executor& executor, StartedChild child, ChildProcess::Kind kind);

} // namespace vendrel::exec
