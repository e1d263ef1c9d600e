#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>

namespace vendrel::exec {

// An asynchronous handle of a pipe end, a terminal's master side or an event descriptor.
using Descriptor = boost::asio::posix::stream_descriptor;

} // namespace vendrel::exec
