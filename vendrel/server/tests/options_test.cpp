/*
 * Tests parse_port against accepted and refused texts with their exact error messages, and the
 * debug rendering of Opts with and without a logs path.
 */
#include "server/options.hpp"

#include <gtest/gtest.h>

namespace vendrel::server {
namespace {

TEST(ParsePort, DecimalNumbersUpTo65535)
{
    // A leading plus and leading zeros are accepted. A sign alone, a minus or a leading space
    // fails as an invalid digit, and 65536 already overflows.
    const std::vector<std::pair<std::string, std::variant<std::uint16_t, std::string>>> cases{
        {"0", std::uint16_t{0}},
        {"80", std::uint16_t{80}},
        {"+80", std::uint16_t{80}},
        {"0065535", std::uint16_t{65535}},
        {"", "cannot parse integer from empty string"},
        {"80a", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {" 80", "invalid digit found in string"},
        {"65536", "number too large to fit in target type"},
        {"99999999999999999999", "number too large to fit in target type"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_port(text), expected) << text;
}

TEST(Opts, DebugRendering)
{
    Opts opts{9000, false, std::nullopt, std::get<util::UID>(util::UID::parse("abc"))};
    EXPECT_EQ(opts.debug(), "Opts { port: 9000, exposed: false, logs_path: None, instance_uid: abc }");
    opts.exposed = true;
    // The path carries a quote, a backslash and a newline, each shown escaped in the rendering
    // below.
    opts.logs_path = "dir/\"quoted\"\\\n";
    EXPECT_EQ(opts.debug(),
              "Opts { port: 9000, exposed: true, logs_path: Some(\"dir/\\\"quoted\\\"\\\\\\n\"), instance_uid: abc }");
}

} // namespace
} // namespace vendrel::server
