#include "server/origin_policy.hpp"

#include <gtest/gtest.h>

namespace vendrel::server {
namespace {

namespace asio = boost::asio;

constexpr uid_t daemon_uid = 1000;

// The daemon's own end. An Origin is accepted only when its host and port name exactly this
// address and port.
const asio::ip::tcp::endpoint daemon_end(asio::ip::make_address("192.168.7.20"), 7450);

TEST(OriginPolicy, AcceptsNoOriginAndTheDaemonsOwnAddressAndPort)
{
    const OriginPolicy policy(daemon_uid);
    EXPECT_FALSE(policy.refusal({}, daemon_end));
    EXPECT_FALSE(policy.refusal({"http://192.168.7.20:7450"}, daemon_end));
    // The IPv4-mapped IPv6 form names the same address, and https counts like http.
    EXPECT_FALSE(policy.refusal({"https://[::ffff:192.168.7.20]:7450"}, daemon_end));
}

TEST(OriginPolicy, RefusesForeignMalformedAndRepeatedOrigins)
{
    const OriginPolicy policy(daemon_uid);
    // Refused: a missing port, another port or host, the ws scheme, "null", and any second Origin
    // header, even an identical one.
    const std::vector<std::vector<std::string_view>> cases{
        {"http://192.168.7.20"},
        {"http://192.168.7.20:7451"},
        {"http://192.168.7.21:7450"},
        {"ws://192.168.7.20:7450"},
        {"https://evil.example"},
        {"null"},
        {"http://[::1].evil.example"},
        {"http://192.168.7.20:7450", "http://192.168.7.20:7450"},
        {"http://192.168.7.20:7450", "https://evil.example"},
    };
    for (const auto& origins : cases)
        EXPECT_TRUE(policy.refusal(origins, daemon_end)) << origins.front() << " (" << origins.size() << ")";
}

struct ListenersCase {
    std::vector<Listener> listeners;
    bool trusted;
};

Listener listener(std::string_view address, uid_t uid)
{
    return {asio::ip::make_address(address), uid};
}

TEST(OriginPolicy, TrustsALoopbackPortOnlyWhenTheDaemonsUserOrRootServesIt)
{
    const OriginPolicy policy(daemon_uid);
    const std::vector<ListenersCase> cases{
        {{listener("127.0.0.1", daemon_uid)}, true},
        {{listener("0.0.0.0", 0)}, true},
        {{listener("::", daemon_uid), listener("::1", 0)}, true},
        {{listener("::ffff:127.0.0.1", daemon_uid)}, true},
        {{listener("127.0.0.1", daemon_uid), listener("192.168.7.20", 12345)}, true},
        {{}, false},
        {{listener("192.168.7.20", daemon_uid)}, false},
        {{listener("127.0.0.1", 12345)}, false},
        {{listener("0.0.0.0", 12345)}, false},
        {{listener("::", 12345)}, false},
        {{listener("127.0.0.1", daemon_uid), listener("::1", 12345)}, false},
        {{listener("127.0.0.2", 12345), listener("::", 0)}, false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(!policy.loopback_refusal(3000, cases[index].listeners), cases[index].trusted) << "case " << index;
    // A failed listener lookup always refuses.
    EXPECT_TRUE(policy.loopback_refusal(3000, LookupFailed{"no answer"}));
}

} // namespace
} // namespace vendrel::server
