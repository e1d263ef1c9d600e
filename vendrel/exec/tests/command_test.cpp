/*
 * Checks the text forms used in logs and start errors: debug_form for commands, terminal options
 * and exit statuses, with Some/None for optional values; describe, the one-line command summary;
 * debug_quote's escaping; and how utf8_lossy and is_valid_utf8 treat invalid bytes.
 */
#include <gtest/gtest.h>

#include "exec/command.hpp"
#include "exec/debug_text.hpp"
#include "exec/exit_status.hpp"

namespace vendrel::exec {
namespace {

TEST(DebugForms, CommandAndDescription)
{
    Command command{"ls", {"-l", "/tmp"}, "/home", {EnvMode::Kind::Merge, {{"A", "1"}, {"B", "x\"y"}}}};
    EXPECT_EQ(debug_form(command),
        "Command { program: \"ls\", arguments: [\"-l\", \"/tmp\"], current_dir: Some(\"/home\"), "
        "env: Merge { value: {\"A\": \"1\", \"B\": \"x\\\"y\"} } }");
    // An empty EnvMode prints as Inherit, and a missing directory prints as cwd None.
    EXPECT_EQ(describe(Command{"/no/such", {}, std::nullopt, {}}),
        "\"/no/such\" (cwd None, arguments [], env Inherit)");
    EXPECT_EQ(debug_form(PtyOptions{24, 80, true}), "PtyOptions { rows: 24, cols: 80, echo: true }");
    EXPECT_EQ(debug_form(ExitStatus{0}), "ExitStatus { code: Some(0) }");
    EXPECT_EQ(debug_form(ExitStatus{}), "ExitStatus { code: None }");
}

TEST(DebugForms, QuotingEscapesLikeAStringLiteral)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"\x1b", "\"\\u{1b}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted);
}

TEST(DebugForms, LossyUtf8ReplacesInvalidBytes)
{
    // The lone 0xff byte becomes the three-byte replacement character, and the bytes around it
    // stay.
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
        "a\xEF\xBF\xBD"
        "b");
    EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")); // a surrogate
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

} // namespace
} // namespace vendrel::exec
