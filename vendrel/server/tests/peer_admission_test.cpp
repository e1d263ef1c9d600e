/*
 * Tests PeerAdmission's decision on a connecting peer. A table maps listener exposure, daemon uid,
 * socket lookup result and peer address to the exact refusal text, and one more test checks a real
 * loopback connection of this process.
 */
#include "server/peer_admission.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace vendrel::server {
namespace {

namespace asio = boost::asio;

const auto loopback = asio::ip::make_address("127.0.0.1");
const auto other_loopback = asio::ip::make_address("127.3.4.5");
const auto mapped_loopback = asio::ip::make_address("::ffff:127.0.0.1");
const auto ipv6_loopback = asio::ip::make_address("::1");
const auto outside = asio::ip::make_address("192.0.2.7");

struct AdmissionCase {
    bool exposed;
    uid_t daemon_uid;
    SocketOwner owner;
    asio::ip::address peer;
    std::optional<std::string> refusal;
};

TEST(PeerAdmission, AdmitsOnlyTheDaemonsUserAndRootOfThisHost)
{
    // Every refusal caused by not knowing the owner starts with this prefix.
    const std::string unknown = "cannot tell who owns it: ";
    const std::string no_socket = unknown + "no socket of this host has its address";
    const std::vector<AdmissionCase> cases{
        {false, 1000, OwnedBy{1000}, loopback, std::nullopt},
        {false, 1000, OwnedBy{0}, loopback, std::nullopt},
        {false, 1000, OwnedBy{1001}, loopback, "its socket belongs to uid 1001; only uid 1000 and root may connect"},
        {false, 0, OwnedBy{65534}, loopback, "its socket belongs to uid 65534; only root may connect"},
        {false, 0, OwnedBy{0}, other_loopback, std::nullopt},
        // A process of this host that connects from one of the host's other addresses.
        {false, 0, OwnedBy{65534}, outside, "its socket belongs to uid 65534; only root may connect"},
        {true, 0, OwnedBy{65534}, outside, "its socket belongs to uid 65534; only root may connect"},
        {false, 65534, OwnedBy{0}, outside, std::nullopt},
        // Another host: trusted only by an exposed listener; a loopback peer is never one.
        {true, 0, NoSuchSocket{}, outside, std::nullopt},
        {false, 0, NoSuchSocket{}, outside, no_socket},
        {true, 0, NoSuchSocket{}, loopback, no_socket},
        {true, 0, NoSuchSocket{}, mapped_loopback, no_socket},
        {true, 0, NoSuchSocket{}, ipv6_loopback, no_socket},
        {false, 0, NoSuchSocket{}, loopback, no_socket},
        {true, 0, Ownerless{"a closed connection (TIME-WAIT)"}, outside,
         unknown + "its socket is a closed connection (TIME-WAIT)"},
        {false, 0, Ownerless{"a closed connection (TIME-WAIT)"}, loopback,
         unknown + "its socket is a closed connection (TIME-WAIT)"},
        {true, 0, LookupFailed{"no answer"}, outside, unknown + "no answer"},
        {false, 0, LookupFailed{"no answer"}, loopback, unknown + "no answer"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // refusal returns nullopt to admit, otherwise the text.
        EXPECT_EQ(PeerAdmission(c.exposed, c.daemon_uid).refusal(c.owner, c.peer), c.refusal) << "case " << i;
    }
}

TEST(PeerAdmission, AdmitsAConnectionOfItsOwnUser)
{
    asio::io_context context;
    // Port 0 lets the system pick a free port.
    asio::ip::tcp::acceptor listener(context, {loopback, 0});
    asio::ip::tcp::socket client(context);
    client.connect(listener.local_endpoint());
    const auto accepted = listener.accept();
    // Both ends belong to this process, so passing its effective uid as the daemon's uid must
    // admit.
    EXPECT_TRUE(PeerAdmission(false, ::geteuid()).admits(accepted));
}

} // namespace
} // namespace vendrel::server
