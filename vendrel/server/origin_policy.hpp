#pragma once

#include "server/origin.hpp"
#include "server/socket_owner.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::server {

// Which web pages may open a WebSocket to the daemon. A page in a browser of the daemon's user
// connects as that user, so the owner check lets it through; only its Origin tells where it came
// from (cross-site WebSocket hijacking, DNS rebinding, a page another user serves on loopback).
// Passes: no Origin at all (native clients), or one Origin that names the daemon's own address
// and port, or a loopback host whose port is served on this host by listening sockets of the
// daemon's user or root only.
class OriginPolicy {
public:
    explicit OriginPolicy(uid_t daemon_uid) : daemon_uid_(daemon_uid) {}

    // Why a handshake with these Origin header values, on a connection whose own end is `local`,
    // is refused; nothing when it may go on. Asks the kernel who listens on a loopback port.
    std::optional<std::string> refusal(const std::vector<std::string_view>& origins,
                                       const boost::asio::ip::tcp::endpoint& local) const;

    // Why a page on loopback port `port` is not trusted, `found` being the listeners on that port.
    std::optional<std::string> loopback_refusal(std::uint16_t port, const Listeners& found) const;

private:
    uid_t daemon_uid_;
};

} // namespace vendrel::server
