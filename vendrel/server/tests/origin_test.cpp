/*
 * Tests parse_origin on origins it reads, checking the lowercased host, the port it yields and
 * whether the origin counts as loopback, and on a long list of texts it must refuse.
 */
#include "server/origin.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vendrel::server {
namespace {

struct ParsedCase {
    std::string_view text;
    std::string_view host;
    std::uint16_t port;
    bool loopback;
};

TEST(Origin, ReadsSchemeHostAndPort)
{
    const std::vector<ParsedCase> cases{
        {"http://localhost", "localhost", 80, true},
        {"https://LOCALHOST", "localhost", 443, true},
        {"HTTP://app.localhost:8080", "app.localhost", 8080, true},
        {"http://127.0.0.1:3000", "127.0.0.1", 3000, true},
        {"http://127.8.9.10", "127.8.9.10", 80, true},
        {"http://[::1]:9000", "::1", 9000, true},
        {"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 80, true},
        {"https://example.com:65535", "example.com", 65535, false},
        {"http://192.168.7.20:7450", "192.168.7.20", 7450, false},
        {"http://[2001:DB8::1]", "2001:db8::1", 80, false},
        {"http://localhost.evil.example", "localhost.evil.example", 80, false},
        {"http://xn--bcher-kva.example", "xn--bcher-kva.example", 80, false},
    };
    for (const auto& c : cases) {
        const auto origin = parse_origin(c.text);
        ASSERT_TRUE(origin) << c.text;
        EXPECT_EQ(origin->host, c.host) << c.text;
        EXPECT_EQ(origin->port, c.port) << c.text;
        EXPECT_EQ(origin->is_loopback(), c.loopback) << c.text;
    }
}

TEST(Origin, RefusesAnythingElse)
{
    // Refused: other schemes, paths, queries, fragments, user info, port 0 or above 65535, ports
    // with leading zeros or a sign, bracketed IPv4 or zoned IPv6 hosts, trailing dots,
    // underscores, edge hyphens, short or hex IPv4 forms, a numeric last label, and surrounding
    // spaces. The explicit length 30 keeps the NUL byte inside its text.
    const std::vector<std::string_view> cases{
        "",
        "null",
        "localhost",
        "ws://localhost",
        "file://localhost",
        "http://",
        "http://:80",
        "http://[::1].evil.example",
        "http://[::1]x",
        "http://[::1]:",
        "http://[::1",
        "http://[]",
        "http://[::ffff:127.0.0.1].evil.example",
        "http://[fe80::1%25eth0]",
        "http://[127.0.0.1]",
        "http://evil.example;.localhost",
        std::string_view("http://evil.example\0.localhost", 30),
        "http://evil.example%00.localhost",
        "http://user@localhost",
        "http://localhost/",
        "http://localhost/path",
        "http://localhost?query",
        "http://localhost#fragment",
        "http://localhost:0",
        "http://localhost:65536",
        "http://localhost:080",
        "http://localhost:8080:8080",
        "http://localhost:+80",
        "http://localhost.",
        "http://.localhost",
        "http://local_host",
        "http://-localhost",
        "http://localhost-",
        "http://127.1",
        "http://0x7f.0.0.1",
        "http://127.000.0.1",
        "http://1.2.3.4.5",
        "http://evil.example.123",
        "http://localhost ",
        " http://localhost",
    };
    for (const auto text : cases)
        EXPECT_FALSE(parse_origin(text)) << text;
}

} // namespace
} // namespace vendrel::server
