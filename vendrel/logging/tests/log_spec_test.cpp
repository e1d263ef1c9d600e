/*
 * Tests directive parsing, the error texts of bad directives, resolution by the most specific
 * module, and validation of module paths as logger names.
 */
#include "logging/log_spec.hpp"

#include <gtest/gtest.h>

namespace vendrel::logging {
namespace {

// One table row: the VENDREL_LOG text and the root level and module map it should yield.
struct SpecCase {
    std::string value;
    std::optional<Level> root;
    std::unordered_map<std::string, Level> modules;
};

TEST(LogSpec, ParsesDirectiveLists)
{
    // "off" is not a level, leading blanks are kept, "a=b=c" is dropped while the "info" after it
    // applies, and "=info" parses with an empty module that only config_error refuses.
    const std::vector<SpecCase> cases{
        {"debug", Level::debug, {}},
        {"INFO", Level::info, {}},
        {"rpc::socket=trace", std::nullopt, {{"rpc::socket", Level::trace}}},
        {"foo", std::nullopt, {}},
        {"", std::nullopt, {}},
        {" info", std::nullopt, {}},
        {"off", std::nullopt, {}},
        {"info,warn", Level::warn, {}},
        {"a=b=c,info", Level::info, {}},
        {"server=debug,server=warn,,trace", Level::trace, {{"server", Level::warn}}},
        {"=info", std::nullopt, {{"", Level::info}}},
    };
    for (const auto& c : cases) {
        const auto spec = parse_log_spec_text(c.value);
        EXPECT_EQ(spec.root_level, c.root) << c.value;
        EXPECT_EQ(spec.module_levels, c.modules) << c.value;
    }
}

TEST(LogSpec, DirectiveErrors)
{
    const auto too_many = parse_directive("a=b=c");
    ASSERT_TRUE(std::holds_alternative<LogSpecError>(too_many));
    EXPECT_EQ(std::get<LogSpecError>(too_many).debug(), "InvalidDirective(a=b=c)");
    const auto bad_level = parse_directive("x=LOUD");
    ASSERT_TRUE(std::holds_alternative<LogSpecError>(bad_level));
    EXPECT_EQ(std::get<LogSpecError>(bad_level).debug(), "InvalidLogLevel(loud)");
}

TEST(LogSpec, MostSpecificModuleDecides)
{
    const LogSpec spec{Level::warn, {{"rpc", Level::debug}, {"rpc::socket", Level::trace}, {"apis::fs", Level::error}}};
    EXPECT_EQ(effective_level(spec, "server"), Level::warn);
    EXPECT_EQ(effective_level(spec, "rpc"), Level::debug);
    EXPECT_EQ(effective_level(spec, "rpc::executor"), Level::debug);
    EXPECT_EQ(effective_level(spec, "rpc::socket"), Level::trace);
    EXPECT_EQ(effective_level(spec, "rpc::socket::x"), Level::trace);
    // "rpcx" and "apis::fs_api" only share a prefix without a "::" boundary, so the root level
    // decides.
    EXPECT_EQ(effective_level(spec, "rpcx"), Level::warn);
    EXPECT_EQ(effective_level(spec, "apis::fs_api"), Level::warn);
    // An empty spec resolves to no level, which logging maps to off.
    EXPECT_EQ(effective_level(LogSpec{}, "server"), std::nullopt);
}

TEST(LogSpec, ModulePathsMustBeLoggerNames)
{
    for (const std::string bad : {"", "a::", "::a", "a::::b"})
        EXPECT_TRUE(config_error(LogSpec{std::nullopt, {{bad, Level::info}}}).has_value()) << bad;
    // A single colon is no separator, so "a:b" is one non-empty component.
    EXPECT_FALSE(config_error(LogSpec{std::nullopt, {{"a::b", Level::info}, {"a:b", Level::info}}}).has_value());
}

} // namespace
} // namespace vendrel::logging
