#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace vendrel::server {

// Whether a WebSocket handshake with this Origin header may proceed. A web page in a local
// browser must not reach a daemon that can run processes (cross-site WebSocket hijacking, DNS
// rebinding), so only these pass: no Origin at all, or an Origin whose host is a loopback name
// or address, or the literal address the client connected to (some native clients send the
// target itself). Anything else, "null" included, is refused.
bool is_allowed_origin(std::optional<std::string_view> origin, const boost::asio::ip::address& local_address);

} // namespace vendrel::server
