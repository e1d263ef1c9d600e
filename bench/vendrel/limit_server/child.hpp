#pragma once

#include "vendrel/limit_server/unique_fd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench::vendrel::limit {

struct Terminal {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    bool echo = true;
};

// What to start: the program (searched in PATH when it has no slash), its arguments after the
// program name, the working directory (empty: the server's own), and a terminal or three pipes.
struct Launch {
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
    std::optional<Terminal> terminal;
};

// A started child: its pid and the server's ends of its standard streams.
struct Child {
    pid_t pid = -1;
    // The write end of its standard input, or the terminal's master.
    UniqueFd input;
    // The read end of its standard output, or a second descriptor of the master.
    UniqueFd output;
    // The read end of its standard error; none with a terminal, where everything goes to the master.
    UniqueFd errors;
    // A pidfd: readable once the child has ended.
    UniqueFd exit;
};

// Starts the child with posix_spawn (a vfork-like clone: no copy of the server's memory), with the
// default SIGPIPE action, an empty signal mask and only descriptors 0 to 2. In a terminal the child
// starts a session of its own and opens the terminal's slave as its standard streams, which makes
// it its controlling terminal. Throws std::system_error when the child cannot be started.
Child spawn_child(const Launch& launch);

} // namespace bench::vendrel::limit
