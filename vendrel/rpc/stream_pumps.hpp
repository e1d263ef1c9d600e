#pragma once

#include "rpc/connection_context.hpp"
#include "rpc/stream_budget.hpp"
#include "rpc/stream_record.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vendrel::rpc {

// Carries a stream the daemon sends: one message per credit, each item pulled only after its
// credit was taken, and exactly one "stream_closed" at the end (unless the stream was stopped
// from outside). Ending releases the item source, which closes the service's Sender.
boost::asio::awaitable<void> pump_stream_to_remote(std::unique_ptr<ItemSource> source,
                                                   std::shared_ptr<StreamBudget> budget, ConnectionContext connection,
                                                   util::UID route, util::UID stream_id, Registry::Generation generation);

// Sends one item of a stream the daemon sends, its credit taken, after registering the streams
// met while writing it. False when the outgoing queue has closed.
boost::asio::awaitable<bool> send_item(PulledData item, StreamLink link, ConnectionContext connection);

// Runs the forwarding of a stream the daemon receives, then removes the stream and answers its
// end with the daemon's one "stream_closed" (unless the executor already sent it).
boost::asio::awaitable<void> pump_stream_from_remote(std::unique_ptr<ForwardFactory> forward,
                                                     ConnectionContext connection, util::UID route,
                                                     util::UID stream_id, Registry::Generation generation);

} // namespace vendrel::rpc
