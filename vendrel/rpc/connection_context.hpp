#pragma once

#include "rpc/registry.hpp"
#include "rpc/stream_link.hpp"
#include "util/uid.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace vendrel::rpc {

// What the executor of one connection shares with the call tasks and stream pumps it starts.
struct ConnectionContext {
    util::UID instance; // origin of every envelope the daemon sends
    std::shared_ptr<OutgoingQueue> outgoing;
    std::shared_ptr<Registry> registry;
    boost::asio::any_io_executor executor; // where tasks are started, each on a strand of its own

    StreamLink link(const util::UID& route, const util::UID& stream_id) const
    {
        return StreamLink{outgoing, instance, route, stream_id};
    }
};

// Registers each stream with the connection's registry and starts its task: a pump for a stream
// the daemon sends (it waits for the peer's credit), a forwarding task for one it receives (it
// grants the first credit at once).
void register_payload_streams(StreamRecords records, const ConnectionContext& connection, const util::UID& route);

} // namespace vendrel::rpc
