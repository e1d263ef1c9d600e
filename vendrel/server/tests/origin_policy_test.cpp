#include "server/origin_policy.hpp"

#include <gtest/gtest.h>

namespace vendrel::server {
namespace {

struct OriginCase {
    std::optional<std::string_view> origin;
    bool allowed;
};

TEST(OriginPolicy, AcceptsOnlyLocalOrigins)
{
    const auto local = boost::asio::ip::make_address("192.168.7.20");
    const std::vector<OriginCase> cases{
        {std::nullopt, true},
        {"http://localhost", true},
        {"http://LOCALHOST:8080", true},
        {"https://app.localhost", true},
        {"http://127.0.0.1:3000", true},
        {"http://127.8.9.10", true},
        {"http://[::1]:9000", true},
        {"http://[::ffff:127.0.0.1]", true},
        {"ws://192.168.7.20:7450", true},
        {"ws://192.168.7.21:7450", false},
        {"null", false},
        {"", false},
        {"https://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://user@localhost", false},
        {"localhost", false},
        {"http://[::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_origin(c.origin, local), c.allowed) << (c.origin ? *c.origin : "<none>");
}

} // namespace
} // namespace vendrel::server
