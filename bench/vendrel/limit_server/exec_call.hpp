#pragma once

#include "vendrel/limit_server/connection.hpp"

namespace bench::vendrel::limit {

// "exec": starts the program with pipes or in a new terminal, answers with its pid and the
// deferred exit status, then carries its input, output, control commands and exit status.
void exec(Connection& connection, const Call& call);

} // namespace bench::vendrel::limit
