#pragma once

#include "server/origin_policy.hpp"
#include "server/socket_owner.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace vendrel::server {

// Who may use the daemon. It runs processes and reads and writes files as its own user, so a
// process of this host gets in only when it runs as that user or as root. Peers send no
// credentials: the kernel tells who owns the socket at the other end. A connection whose other
// end is no socket of this host comes from another host, and only an exposed listener, which
// trusts the network, takes it.
class PeerAdmission {
public:
    PeerAdmission(bool exposed, uid_t daemon_uid) : exposed_(exposed), daemon_uid_(daemon_uid), origins_(daemon_uid) {}

    // Looks the peer of `socket` up; true when it may go on, else false after one record naming
    // the peer and why (an error record when the lookup itself failed, a warning otherwise).
    bool admits(const boost::asio::ip::tcp::socket& socket) const;

    // Why a connection from `peer`, whose socket the lookup found to be `owner`, is refused;
    // nothing when it is admitted.
    std::optional<std::string> refusal(const SocketOwner& owner, const boost::asio::ip::address& peer) const;

    // Which web pages may open the WebSocket, for the same user.
    const OriginPolicy& origins() const { return origins_; }

private:
    bool exposed_;
    uid_t daemon_uid_;
    OriginPolicy origins_;
};

} // namespace vendrel::server
