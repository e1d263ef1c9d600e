/*
 * Decides from the kernel's view of a connection's other end whether the peer may use the daemon.
 * admits reads both endpoints of the accepted socket and asks socket_owner about the reversed
 * pair. It hands the answer to refusal, which maps each kind of answer to a reason or to
 * admission, and then logs any refusal once.
 */
#include "server/peer_admission.hpp"

#include "logging/logging.hpp"
#include "util/overloaded.hpp"
#include "server/server_log.hpp"

#include <fmt/format.h>

#include <variant>

namespace vendrel::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Refusal = std::optional<std::string>;

bool is_loopback(const asio::ip::address& address)
{
    // An IPv4-mapped address is judged by the IPv4 address inside it.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

std::string who_may_connect(uid_t daemon_uid)
{
    // When the daemon runs as root, the two allowed users are the same, so only root is named.
    return daemon_uid == 0 ? "only root may connect" : fmt::format("only uid {} and root may connect", daemon_uid);
}

} // namespace

Refusal PeerAdmission::refusal(const SocketOwner& owner, const asio::ip::address& peer) const
{
    return std::visit(
        util::Overloaded{
            [&](const OwnedBy& found) -> Refusal {
                // Root is admitted alongside the daemon's own uid.
                if (found.uid == daemon_uid_ || found.uid == 0)
                    return std::nullopt;
                return fmt::format("its socket belongs to uid {}; {}", found.uid, who_may_connect(daemon_uid_));
            },
            [&](const NoSuchSocket&) -> Refusal {
                // With no local socket matching, the peer is taken to be on another host, and only
                // an exposed listener admits it. A loopback peer is never taken for another host,
                // so it is refused even when exposed.
                if (exposed_ && !is_loopback(peer))
                    return std::nullopt;
                return "cannot tell who owns it: no socket of this host has its address";
            },
            [](const Ownerless& found) -> Refusal {
                return fmt::format("cannot tell who owns it: its socket is {}", found.state);
            },
            [](const LookupFailed& failed) -> Refusal {
                return fmt::format("cannot tell who owns it: {}", failed.reason);
            },
        },
        owner);
}

bool PeerAdmission::admits(const tcp::socket& socket) const
{
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    // The remote lookup runs only when the local one succeeded, so error holds whichever failed
    // first.
    const auto remote = error ? tcp::endpoint() : socket.remote_endpoint(error);
    if (error) {
        log()->warn("Refused a connection whose addresses are unknown: {}", error.message());
        return false;
    }
    // The peer's socket holds the same pair of addresses the other way round.
    const auto owner = socket_owner(remote, local);
    const auto reason = refusal(owner, remote.address());
    if (!reason)
        return true;
    // Only a failed lookup is logged at error level. Every other refusal, including an ownerless
    // socket, is a warning.
    const auto level = std::holds_alternative<LookupFailed>(owner) ? spdlog::level::err : spdlog::level::warn;
    log()->log(level, "Refused connection from {}:{}: {}", remote.address().to_string(), remote.port(), *reason);
    return false;
}

} // namespace vendrel::server
