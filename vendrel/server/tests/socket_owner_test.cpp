/*
 * Tests the socket diagnostics lookup in two ways. read_socket_owner_answer is run on hand-built
 * kernel messages covering every outcome and malformed answer. socket_owner is run on real
 * loopback connections of this process, IPv4, IPv6 and dual-stack, one with a closed end. describe
 * turns each SocketOwner alternative into one comparable string.
 */
#include "server/socket_owner.hpp"

#include "util/overloaded.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vendrel::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Each built message carries this number, and the reader is told to expect it, so sequence + 1
// tests a mismatch.
constexpr std::uint32_t sequence = 9;
// client and server form the address pair of the synthetic answers and of every
// read_socket_owner_answer call.
const tcp::endpoint client(asio::ip::make_address("127.0.0.1"), 50412);
const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), 7450);

std::string describe(const SocketOwner& owner)
{
    return std::visit(util::Overloaded{
                          [](const OwnedBy& found) { return fmt::format("owned by {}", found.uid); },
                          [](const NoSuchSocket&) { return std::string("no such socket"); },
                          [](const Ownerless& found) { return "ownerless: " + found.state; },
                          [](const LookupFailed& failed) { return "failed: " + failed.reason; },
                      },
                      owner);
}

// One netlink message as the kernel writes it.
template <class Payload>
std::vector<std::byte> message(std::uint16_t type, const Payload& payload, std::uint32_t number = sequence)
{
    nlmsghdr header{};
    // nlmsg_len covers header and payload with no padding, so a payload of sizeof(inet_diag_msg)
    // gives exactly the size the reader expects.
    header.nlmsg_len = sizeof(header) + sizeof(payload);
    header.nlmsg_type = type;
    header.nlmsg_seq = number;
    std::vector<std::byte> bytes(header.nlmsg_len);
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + sizeof(header), &payload, sizeof(payload));
    return bytes;
}

// The address as the kernel writes it into the four words of inet_diag_sockid.
void put(const asio::ip::address& address, __be32 (&words)[4])
{
    if (address.is_v4()) {
        // htonl of the host-order value yields the same network-order bytes in the first word that
        // put_address copies.
        words[0] = htonl(address.to_v4().to_uint());
        return;
    }
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words, bytes.data(), sizeof(words));
}

// The defaults describe a connected socket from client to server that a process holds (nonzero
// inode). Cases override single fields with designated initialisers.
struct Socket {
    tcp::endpoint local = client;
    tcp::endpoint remote = server;
    std::uint8_t state = TCP_ESTABLISHED;
    uid_t uid = 65534;
    unsigned inode = 4711;
};

std::vector<std::byte> socket_answer(const Socket& socket)
{
    inet_diag_msg answer{};
    answer.idiag_family = socket.local.address().is_v4() ? AF_INET : AF_INET6;
    answer.idiag_state = socket.state;
    answer.id.idiag_sport = htons(socket.local.port());
    answer.id.idiag_dport = htons(socket.remote.port());
    put(socket.local.address(), answer.id.idiag_src);
    put(socket.remote.address(), answer.id.idiag_dst);
    answer.idiag_uid = socket.uid;
    answer.idiag_inode = socket.inode;
    return message(SOCK_DIAG_BY_FAMILY, answer);
}

std::vector<std::byte> error_answer(int error)
{
    nlmsgerr answer{};
    // The kernel stores a negated errno, so error_answer(ENOENT) writes -ENOENT.
    answer.error = -error;
    return message(NLMSG_ERROR, answer);
}

tcp::endpoint mapped(const tcp::endpoint& endpoint)
{
    return {asio::ip::make_address_v6(asio::ip::v4_mapped, endpoint.address().to_v4()), endpoint.port()};
}

struct AnswerCase {
    std::string name;
    std::vector<std::byte> answer;
    std::string expected;
};

TEST(SocketOwner, ReadsTheKernelsAnswer)
{
    // Cut to the header plus 8 bytes, with nlmsg_len rewritten to match, so the header checks pass
    // and only the socket read finds it short.
    auto truncated_socket = socket_answer({});
    truncated_socket.resize(sizeof(nlmsghdr) + 8);
    reinterpret_cast<nlmsghdr*>(truncated_socket.data())->nlmsg_len = static_cast<std::uint32_t>(truncated_socket.size());
    // One byte is removed while nlmsg_len still claims the full size.
    auto overlong = socket_answer({});
    overlong.pop_back();
    inet_diag_msg unix_socket{};
    unix_socket.idiag_family = AF_UNIX;
    // Only inode 0 in SYN-RECV, FIN-WAIT-2 or TIME-WAIT reads as ownerless; FIN-WAIT-1 with inode
    // 0, and FIN-WAIT-2 with an inode, stay owned. A listener answer with a wildcard peer, another
    // local address or another peer port reads as no such socket. NLMSG_DONE and AF_UNIX appear in
    // the expected texts as their numeric values.
    const std::vector<AnswerCase> cases{
        {"connected", socket_answer({}), "owned by 65534"},
        {"root", socket_answer({.uid = 0, .inode = 77}), "owned by 0"},
        {"half closed, still held", socket_answer({.state = TCP_FIN_WAIT2}), "owned by 65534"},
        {"closed, still sending", socket_answer({.state = TCP_FIN_WAIT1, .inode = 0}), "owned by 65534"},
        {"time-wait", socket_answer({.state = TCP_TIME_WAIT, .uid = 0, .inode = 0}),
         "ownerless: a closed connection (TIME-WAIT)"},
        {"time-wait after a close", socket_answer({.state = TCP_FIN_WAIT2, .uid = 0, .inode = 0}),
         "ownerless: a closed connection (FIN-WAIT-2)"},
        {"pending request", socket_answer({.state = TCP_SYN_RECV, .uid = 0, .inode = 0}),
         "ownerless: a connection being set up (SYN-RECV)"},
        {"listener in its place",
         socket_answer({.remote = tcp::endpoint(asio::ip::address_v4::any(), 0), .state = TCP_LISTEN, .uid = 0}),
         "no such socket"},
        {"another address", socket_answer({.local = {asio::ip::make_address("127.0.0.2"), client.port()}}),
         "no such socket"},
        {"another port", socket_answer({.remote = {server.address(), 7451}}), "no such socket"},
        {"IPv6 socket with the pair mapped", socket_answer({.local = mapped(client), .remote = mapped(server)}),
         "owned by 65534"},
        {"no socket", error_answer(ENOENT), "no such socket"},
        {"refused", error_answer(EPERM),
         "failed: the socket diagnostics refused the request: Operation not permitted (os error 1)"},
        {"acknowledgement", error_answer(0), "failed: an acknowledgement instead of a socket"},
        {"short header", std::vector<std::byte>(10), "failed: truncated answer"},
        {"shorter than it says", overlong, "failed: truncated answer"},
        {"short socket", truncated_socket, "failed: truncated socket answer"},
        {"another request", message(SOCK_DIAG_BY_FAMILY, inet_diag_msg{}, sequence + 1),
         "failed: an answer to another request"},
        {"unknown type", message(NLMSG_DONE, 0), "failed: an answer of unknown type 3"},
        {"unknown family", message(SOCK_DIAG_BY_FAMILY, unix_socket),
         "failed: an answer about a socket of family 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(read_socket_owner_answer(c.answer, client, server, sequence)), c.expected) << c.name;
}

// A loopback connection of this process, both ends open.
struct Connection {
    // Port 0 picks a free port. The acceptor goes away when the constructor ends, while the
    // accepted connection stays open in far.
    explicit Connection(const asio::ip::address& listen_address, const asio::ip::address& connect_address)
    {
        tcp::acceptor listener(context, {listen_address, 0});
        near.connect({connect_address, listener.local_endpoint().port()});
        far = listener.accept();
    }

    // Declared before near and far, so it is built first and destroyed after them.
    asio::io_context context;
    tcp::socket near{context};
    tcp::socket far{context};
};

TEST(SocketOwner, FindsBothEndsOfOwnConnection)
{
    Connection connection(asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.0.1"));
    const auto own = fmt::format("owned by {}", ::geteuid());
    // Each end is looked up with its own address as local, and both ends are held by this process.
    EXPECT_EQ(describe(socket_owner(connection.near.local_endpoint(), connection.near.remote_endpoint())), own);
    EXPECT_EQ(describe(socket_owner(connection.far.local_endpoint(), connection.far.remote_endpoint())), own);
}

TEST(SocketOwner, FindsMappedAndIpv6Connections)
{
    boost::system::error_code error;
    asio::io_context probe_context;
    tcp::acceptor probe(probe_context);
    // Opening and binding an IPv6 loopback socket only tells whether this host has one.
    probe.open(tcp::v6(), error);
    if (!error)
        probe.bind({asio::ip::address_v6::loopback(), 0}, error);
    if (error)
        GTEST_SKIP() << "no IPv6 loopback here: " << error.message();
    const auto own = fmt::format("owned by {}", ::geteuid());

    Connection ipv6(asio::ip::address_v6::loopback(), asio::ip::address_v6::loopback());
    EXPECT_EQ(describe(socket_owner(ipv6.near.local_endpoint(), ipv6.near.remote_endpoint())), own);

    // An IPv4 client of a dual-stack listener: the accepted end sees the pair mapped, the
    // client's own socket is an IPv4 one.
    Connection dual_stack(asio::ip::address_v6::any(), asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(dual_stack.far.remote_endpoint().address().to_v6().is_v4_mapped());
    // The arguments are swapped: the mapped client address is passed as local, so the request asks
    // the IPv6 table about the client's IPv4 socket. The expected owner shows that the mapped
    // comparison still matches.
    EXPECT_EQ(describe(socket_owner(dual_stack.far.remote_endpoint(), dual_stack.far.local_endpoint())), own);
}

TEST(SocketOwner, ClosedSocketHasNoOwner)
{
    Connection connection(asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.0.1"));
    const auto local = connection.near.local_endpoint();
    const auto remote = connection.near.remote_endpoint();
    connection.near.close();
    // Once its end is acknowledged the closed socket becomes a time-wait entry, which the kernel
    // reports with uid 0: it must not read as root.
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    // The lookup can still report the socket as owned right after close, so it repeats every 10 ms
    // until the answer changes or the wait bound passes.
    auto owner = socket_owner(local, remote);
    while (std::holds_alternative<OwnedBy>(owner) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        owner = socket_owner(local, remote);
    }
    // far never closes, so the near end stays in FIN-WAIT-2 rather than reaching TIME-WAIT.
    EXPECT_EQ(describe(owner), "ownerless: a closed connection (FIN-WAIT-2)");
}

TEST(SocketOwner, ListenerDoesNotStandInForAMissingSocket)
{
    asio::io_context context;
    tcp::acceptor listener(context, {asio::ip::make_address("127.0.0.1"), 0});
    // Port 1, with no connection to it, so no socket holds either pair.
    const tcp::endpoint nobody(asio::ip::make_address("127.0.0.1"), 1);
    // Asked both ways round: a listener answer must not count as the asked-for socket.
    EXPECT_EQ(describe(socket_owner(listener.local_endpoint(), nobody)), "no such socket");
    EXPECT_EQ(describe(socket_owner(nobody, listener.local_endpoint())), "no such socket");
}

} // namespace
} // namespace vendrel::server
