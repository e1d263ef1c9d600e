#pragma once

#include "rpc/service_registry.hpp"
#include "rpc/stream_link.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vendrel::rpc {

// The message loop of one connection: reads `incoming` until it ends, routes calls to their
// services, runs each accepted call as a task of its own, carries the streams in their arguments
// and results, and queues every reply on `outgoing`, addressed to the caller's route and from
// `instance`. When it ends or is dropped, every call and stream it started is stopped.
//
// Throws "Transport is dead" when a reply it must wait for can no longer be queued.
boost::asio::awaitable<void> executor_loop(util::UID instance, std::shared_ptr<OutgoingQueue> outgoing,
                                           std::shared_ptr<IncomingQueue> incoming,
                                           std::shared_ptr<const ServiceRegistry> services);

} // namespace vendrel::rpc
