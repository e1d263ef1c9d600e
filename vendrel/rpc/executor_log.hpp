#pragma once

#include "logging/logging.hpp"

namespace vendrel::rpc {

// Logger of the executor and its stream pumps.
inline const logging::Logger& executor_log()
{
    static const auto logger = logging::logger("rpc::executor");
    return logger;
}

} // namespace vendrel::rpc
