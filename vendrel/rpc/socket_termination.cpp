/*
 * Renders a SocketTermination for logs: the kind's name, with the error's text for a failure; any
 * other value reads Stopped.
 */
#include "rpc/socket_termination.hpp"

namespace vendrel::rpc {

std::string SocketTermination::debug() const
{
    switch (kind) {
    case Kind::SocketFailed:
        return "SocketFailed(" + error.what() + ")";
    case Kind::SocketClosed:
        return "SocketClosed";
    case Kind::Stopped:
        break;
    }
    return "Stopped";
}

} // namespace vendrel::rpc
