#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::server {

// What the kernel's socket diagnostics tell about the TCP socket of this host whose own address
// is `local` and whose peer is `remote`.
struct OwnedBy {
    uid_t uid;
};
// No socket of this host has that pair of addresses: it belongs to another host, or it is gone.
struct NoSuchSocket {};
// The socket is a closed connection waiting out its time, or a connection still being set up. No
// process owns it, and the kernel reports uid 0 for it, which must not pass for root.
struct Ownerless {
    std::string state;
};
// The diagnostics could not be asked, or their answer does not read.
struct LookupFailed {
    std::string reason;
};
using SocketOwner = std::variant<OwnedBy, NoSuchSocket, Ownerless, LookupFailed>;

// One request to the kernel (NETLINK_SOCK_DIAG, inet_diag, exact lookup of the address pair) and
// its one answer. The kernel answers while it takes the request; a receive time-out bounds the
// wait all the same.
SocketOwner socket_owner(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote);

// Reads the kernel's answer to the request numbered `sequence` for that pair of addresses. An
// answer about another socket means the kernel fell back to a listener: the asked-for socket is
// gone.
SocketOwner read_socket_owner_answer(std::span<const std::byte> answer, const boost::asio::ip::tcp::endpoint& local,
                                     const boost::asio::ip::tcp::endpoint& remote, std::uint32_t sequence);

// A listening TCP socket of this host: its own address and its owner.
struct Listener {
    boost::asio::ip::address address;
    uid_t uid;
};
using Listeners = std::variant<std::vector<Listener>, LookupFailed>;

// Every listening TCP socket of this host, IPv4 and IPv6, on `port`: one dump of the kernel's
// socket diagnostics per family.
Listeners listeners_on_port(std::uint16_t port);

} // namespace vendrel::server
