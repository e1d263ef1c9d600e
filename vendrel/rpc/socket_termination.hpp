#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace vendrel::rpc {

// How a socket task ended.
struct SocketTermination {
    enum class Kind {
        SocketFailed, // reading or writing failed; `error` says why
        Stopped,      // the task stopped on its own (its queue closed), or failed
        SocketClosed, // the peer closed the connection
    };
    Kind kind = Kind::Stopped;
    boost::system::error_code error;

    // "Stopped", "SocketClosed" or "SocketFailed(<error>)".
    std::string debug() const;
};

} // namespace vendrel::rpc
