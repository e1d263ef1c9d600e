#pragma once

// The service "quenlo.api.TCPSocketApi": tunnels a client's pair of byte streams to a TCP port on
// the host's loopback address. It is also the worked example of a service: a method table whose
// entries name the arguments, read by their typed readers into the method's parameters.

#include "rpc/method_table.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

namespace vendrel::apis {

// A TCP port: read as an unsigned 32-bit integer that must fit in 16 bits.
struct Port {
    std::uint16_t value = 0;
};

class TCPSocketApi final : public rpc::Service<TCPSocketApi> {
public:
    static constexpr std::string_view name = "quenlo.api.TCPSocketApi";

    static const rpc::MethodTable<TCPSocketApi>& methods();

    // Connects to 127.0.0.1 at `port` and starts pumping `input` into the socket and the socket
    // into `output`; completes with the empty result once connected.
    boost::asio::awaitable<void> connect(Port port, rpc::Receiver<rpc::protocol::Base64> input,
                                         rpc::Sender<rpc::protocol::Base64> output);
};

} // namespace vendrel::apis

namespace vendrel::rpc {

template <>
struct JsonCodec<apis::Port> {
    static apis::Port read(const json::value& value);
};

} // namespace vendrel::rpc
