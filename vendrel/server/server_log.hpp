#pragma once

#include "logging/logging.hpp"

namespace vendrel::server {

// Logger of the server's listener, connections and shutdown.
inline const logging::Logger& log()
{
    static const auto logger = logging::logger("server");
    return logger;
}

} // namespace vendrel::server
