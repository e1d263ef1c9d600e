#pragma once

// The unit on the WebSocket: one transport message per text frame.

#include "rpc/protocol/rpc_message.hpp"
#include "util/uid.hpp"

#include <boost/json/string.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace vendrel::rpc::protocol {

// A route is the address of one peer endpoint.
using Route = util::UID;

struct RouteOpened {
    Route address;
};

struct RouteClosed {
    Route address;
};

struct Envelope {
    Route destination;
    Route origin;
    // JSON text of one RpcMessage; of the JSON library's own string type, so that reading an
    // envelope moves the payload out of the parsed frame instead of copying it.
    boost::json::string payload;

    // Reads the payload as an RpcMessage (throws JsonReadError); destination and origin are not
    // looked at.
    RpcMessage parse_payload() const;
};

using TransportMessage = std::variant<RouteOpened, RouteClosed, Envelope>;

// An envelope carrying `message` as its payload.
TransportMessage make_envelope(const Route& origin, const Route& destination, const RpcMessage& message);

std::string to_json(const TransportMessage& message);

// The JSON text of an envelope carrying `message`, as to_json(make_envelope(...)) writes it, in one
// pass: the message is written straight into the payload's string literal.
std::string envelope_text(const Route& origin, const Route& destination, const RpcMessage& message);
std::string envelope_text(const Route& origin, const Route& destination, const StreamBytes& message);

// Reads one frame; throws JsonReadError whose text ends with the position (" at line L column C").
TransportMessage read_transport_message(std::string_view text);

// For log records: RouteOpened { address: A }, Envelope(Envelope { ... }).
std::string debug_text(const TransportMessage& message);
std::string debug_text(const Envelope& envelope);

} // namespace vendrel::rpc::protocol
