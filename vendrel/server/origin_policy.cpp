/*
 * Decides whether the Origin headers of a WebSocket handshake may pass. No header, or an Origin
 * that is exactly the connection's own endpoint, passes at once. A loopback host passes only after
 * the kernel's list of listeners on its port has been checked by owner uid.
 */
#include "server/origin_policy.hpp"

#include "util/overloaded.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace vendrel::server {

namespace asio = boost::asio;

namespace {

using Refusal = std::optional<std::string>;

// A listener on a loopback or a wildcard address takes connections to loopback.
bool serves_loopback(const Listener& listener)
{
    // Unmapping first lets a v4-mapped IPv6 listener count as its IPv4 address. A wildcard
    // listener also accepts loopback connections.
    const auto address = unmapped(listener.address);
    return address.is_loopback() || address.is_unspecified();
}

} // namespace

Refusal OriginPolicy::loopback_refusal(std::uint16_t port, const Listeners& found) const
{
    return std::visit(
        util::Overloaded{
            [&](const std::vector<Listener>& listeners) -> Refusal {
                bool served = false;
                for (const auto& listener : listeners) {
                    if (!serves_loopback(listener))
                        continue;
                    // One listener of another user refuses the whole port, even when the daemon's
                    // user also listens on it. Root's listeners are accepted.
                    if (listener.uid != daemon_uid_ && listener.uid != 0)
                        return fmt::format("loopback port {} is served by uid {}", port, listener.uid);
                    served = true;
                }
                // An empty list, or one holding only listeners bound to other specific addresses,
                // is refused here.
                if (!served)
                    return fmt::format("no socket of this host listens on loopback port {}", port);
                return std::nullopt;
            },
            [&](const LookupFailed& failed) -> Refusal {
                return fmt::format("cannot tell who serves loopback port {}: {}", port, failed.reason);
            },
        },
        found);
}

Refusal OriginPolicy::refusal(const std::vector<std::string_view>& origins, const asio::ip::tcp::endpoint& local) const
{
    if (origins.empty())
        return std::nullopt;
    if (origins.size() > 1)
        return "more than one Origin header";
    const auto origin = parse_origin(origins.front());
    if (!origin)
        return "not of the form scheme://host[:port] with scheme http or https";
    if (origin->address == unmapped(local.address()) && origin->port == local.port())
        return std::nullopt;
    if (!origin->is_loopback())
        return "names neither this daemon's address and port nor a loopback host";
    // The kernel is asked only at this point, so an origin that is accepted or refused earlier
    // costs no lookup.
    return loopback_refusal(origin->port, listeners_on_port(origin->port));
}

} // namespace vendrel::server
