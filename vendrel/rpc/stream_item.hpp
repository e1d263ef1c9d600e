#pragma once

#include "rpc/protocol/failure_info.hpp"

#include <variant>

namespace vendrel::rpc {

// What travels through a stream's local channel: one item, or the failure that ends the stream.
// The normal end of a stream is the end of its channel.
template <class T>
using StreamItem = std::variant<T, protocol::FailureInfo>;

} // namespace vendrel::rpc
