#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vendrel::server {

// The value of an Origin header: "scheme://host[:port]", scheme http or https.
struct Origin {
    // Lower-cased; an IPv6 address without its brackets.
    std::string host;
    // The host when it is an IPv4 or IPv6 address; an IPv4-mapped IPv6 address as IPv4.
    std::optional<boost::asio::ip::address> address;
    // The scheme's default (80, 443) when the text names none.
    std::uint16_t port;

    // "localhost", a name under ".localhost", or a loopback address.
    bool is_loopback() const;
};

// The address itself, or the IPv4 address an IPv4-mapped IPv6 address holds: both reach the same
// IPv4 socket.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

// Reads `text` strictly: the host is a DNS name, a dotted IPv4 address, or an IPv6 address in
// brackets, followed by nothing but an optional ":port" (1 to 65535). Anything else (a path, user
// information, a scope, a name ending in a number that is no IPv4 address, "null") gives nothing.
std::optional<Origin> parse_origin(std::string_view text);

} // namespace vendrel::server
