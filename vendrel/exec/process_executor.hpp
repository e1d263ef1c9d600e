#pragma once

#include <sys/types.h>

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "exec/child_process.hpp"
#include "exec/command.hpp"
#include "exec/pty_control.hpp"

namespace vendrel::exec {

// What a start yields; each member goes to exactly one consumer.
struct ChildHandles {
    std::shared_ptr<Descriptor> input; // the child's standard input
    std::shared_ptr<Descriptor> output; // its standard output (the terminal, for a terminal child)
    std::shared_ptr<Descriptor> error_output; // its standard error; absent for a terminal child
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<PtyControl> pty; // present only for a terminal child
    pid_t pid = 0;
};

// Starts programs, with three pipes or inside a new pseudo-terminal. No shell
// is involved: the program and its arguments go to exec as they are.
class ProcessExecutor {
public:
    // Throws "Failed to execute <description>" over the system's error when the
    // program cannot be started.
    boost::asio::awaitable<ChildHandles> spawn(Command command);

    // Throws only for failures in the daemon (a NUL byte in a text, no
    // terminal, no child); a child that cannot change directory or run its
    // program writes one line to its terminal and exits with 127.
    boost::asio::awaitable<ChildHandles> spawn_pty(Command command, PtyOptions options);
};

} // namespace vendrel::exec
