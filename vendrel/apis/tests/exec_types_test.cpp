/*
 * Tests the JSON forms of exec's types. The readers for ProcessCommand, EnvironmentOpts and Pty
 * take either an object carrying its tag in "type" or an array with the tag first and the fields
 * after it in order, and malformed input must fail with exactly the messages listed. The writers
 * for Platform, ExitStatus and a remote process are compared against the JSON their output must
 * equal, including how bytes that are not UTF-8 are replaced. check_signal and collect_descendants
 * are checked against a small, hand-built set of inputs.
 */
#include "apis/exec_api.hpp"
#include "apis/exec_types.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrel::apis {
namespace {

namespace json = boost::json;

template <class T> T read(const std::string& text)
{
    // A syntax error is thrown by json::parse; JsonReadError comes from reading.
    return rpc::read_json<T>(json::parse(text));
}

template <class T> std::string read_error(const std::string& text)
{
    try {
        rpc::read_json<T>(json::parse(text));
    } catch (const rpc::JsonReadError& error) {
        return error.what();
    }
    // A text that reads without error yields this marker, so the comparison fails and shows the
    // case.
    return "(read)";
}

TEST(ProcessCommandReader, ReadsObjectsAndArrays)
{
    // The fields appear in any order in the object form.
    const auto resize
        = std::get<ResizeCommand>(read<ProcessCommand>(R"({"cols": 80, "type": "Resize", "rows": 24})"));
    EXPECT_EQ(resize.rows, 24);
    EXPECT_EQ(resize.cols, 80);
    // In the array form rows comes before cols: 30 then 100.
    const auto from_array = std::get<ResizeCommand>(read<ProcessCommand>(R"(["Resize", 30, 100])"));
    EXPECT_EQ(from_array.rows, 30);
    EXPECT_EQ(from_array.cols, 100);
    EXPECT_TRUE(std::holds_alternative<KillCommand>(read<ProcessCommand>(R"({"type": "Kill"})")));
    EXPECT_TRUE(std::holds_alternative<KillCommand>(read<ProcessCommand>(R"(["Kill"])")));
    // A field the command does not know, here "x", is ignored.
    EXPECT_TRUE(
        std::holds_alternative<InterruptCommand>(read<ProcessCommand>(R"({"type": "Interrupt", "x": 1})")));
}

TEST(ProcessCommandReader, RefusesMalformedCommands)
{
    // Messages are compared verbatim, backticks included; rows must fit an unsigned 16-bit value,
    // so both 70000 and -1 are refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type": "Resize", "rows": 24})", "missing field `cols`"},
        {R"({"type": "resize"})", "unknown variant `resize`, expected one of `Kill`, `Interrupt`, `Resize`"},
        {R"({"rows": 1})", "missing field `type`"},
        {R"({"type": 1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"type": "Resize", "rows": 70000, "cols": 1})", "invalid value: integer `70000`, expected u16"},
        {R"({"type": "Resize", "rows": -1, "cols": 1})", "invalid value: integer `-1`, expected u16"},
        {"null", "invalid type: null, expected internally tagged enum ProcessCommand"},
        {"[]", "missing field `type`"},
        {R"(["Kill", 1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["Resize", 24])",
            "invalid length 1, expected struct variant ProcessCommand::Resize with 2 elements"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(read_error<ProcessCommand>(text), error) << text;
}

TEST(EnvironmentOptsReader, ReadsEveryMode)
{
    using Kind = exec::EnvMode::Kind;
    // Clear and Inherit carry no value field.
    EXPECT_EQ(read<EnvironmentOpts>(R"({"type": "Clear"})").kind, Kind::Clear);
    EXPECT_EQ(read<EnvironmentOpts>(R"({"type": "Inherit"})").kind, Kind::Inherit);
    const auto replace = read<EnvironmentOpts>(R"({"type": "Replace", "value": {"A": "1", "B": "2"}})");
    EXPECT_EQ(replace.kind, Kind::Replace);
    EXPECT_EQ(replace.value, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    // The array form puts the map after the tag.
    const auto merge = read<EnvironmentOpts>(R"(["Merge", {"A": "1"}])");
    EXPECT_EQ(merge.kind, Kind::Merge);
    EXPECT_EQ(merge.value, (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST(EnvironmentOptsReader, RefusesMalformedModes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type": "Replace"})", "missing field `value`"},
        {R"({"type": "Merge", "value": {"A": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"type": "clear"})",
            "unknown variant `clear`, expected one of `Clear`, `Inherit`, `Replace`, `Merge`"},
        {"null", "invalid type: null, expected internally tagged enum EnvironmentOpts"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(read_error<EnvironmentOpts>(text), error) << text;
}

TEST(PtyReader, ReadsObjectsAndArrays)
{
    // echo is required: an object without it fails, and the array form is rows, cols, echo.
    const auto pty = read<Pty>(R"({"echo": false, "rows": 24, "cols": 80})");
    EXPECT_EQ(pty.rows, 24);
    EXPECT_EQ(pty.cols, 80);
    EXPECT_FALSE(pty.echo);
    EXPECT_TRUE(read<Pty>("[1, 2, true]").echo);
    EXPECT_EQ(read_error<Pty>(R"({"rows": 24, "cols": 80})"), "missing field `echo`");
    EXPECT_EQ(
        debug_form(std::optional<Pty>{Pty{24, 80, true}}), "Some(Pty { rows: 24, cols: 80, echo: true })");
    EXPECT_EQ(debug_form(std::optional<Pty>{}), "None");
}

TEST(ExecResults, AreWrittenInTheirWireForm)
{
    // Compared as parsed values rather than text, so spacing doesn't matter.
    EXPECT_EQ(rpc::write_json(Platform{Os::Linux, Arch::Aarch64}),
              json::parse(R"({"arch": "aarch64", "os": "linux"})"));
    EXPECT_EQ(rpc::write_json(ExitStatus{3}), json::parse(R"({"exitCode": 3})"));
    // An exit status without a code writes exitCode as null.
    EXPECT_EQ(rpc::write_json(ExitStatus{}), json::parse(R"({"exitCode": null})"));

    exec::ProcessFacts facts;
    // The byte that is not UTF-8 comes out as U+FFFD; the fields left unset come out as null
    // parent and children and an empty environ.
    facts.name = "sh\xff";
    facts.command_line = {"sh", "-c"};
    facts.executable = "/bin/sh";
    facts.pid = 7;
    facts.state = exec::ProcessState::Sleep;
    facts.current_dir = "/";
    EXPECT_EQ(rpc::write_json(remote_process(facts)), json::parse(R"({"name": "sh\ufffd", "cmd": ["sh", "-c"],
        "exe": "/bin/sh", "pid": 7, "parent": null, "status": {"type": "Sleep"}, "children": null,
        "environ": [], "cwd": "/"})"));
}

TEST(ExecResults, PathsThatAreNotUtf8AreWrittenLossily)
{
    exec::ProcessFacts facts;
    facts.executable = "/tmp/\xff";
    // The literal is split because a hex escape takes every hex digit after it, so "\xfedir" would
    // take the d as well; each bad byte becomes its own U+FFFD.
    facts.current_dir = "/tmp/bad\xff\xfe" "dir";
    const auto written = rpc::write_json(remote_process(facts));
    EXPECT_EQ(written.at("exe"), "/tmp/\ufffd");
    EXPECT_EQ(written.at("cwd"), "/tmp/bad\ufffd\ufffddir");
}

TEST(CheckSignal, AcceptsOneToThirtyOneButSixteen)
{
    // An accepted signal comes back unchanged; 16 is refused like 0, 32 and the negatives.
    for (const int accepted : {1, 2, 9, 15, 17, 31}) EXPECT_EQ(check_signal(accepted), accepted);
    for (const int rejected : {0, 16, 32, -1, 64, -9}) {
        try {
            check_signal(rejected);
            ADD_FAILURE() << rejected;
        } catch (const std::exception& error) {
            // The message carries the refused number as it was given.
            EXPECT_EQ(std::string(error.what()), "unsupported signal " + std::to_string(rejected));
        }
    }
}

exec::ProcessFacts process(std::uint32_t pid, std::optional<std::uint32_t> parent)
{
    exec::ProcessFacts facts;
    facts.pid = pid;
    facts.parent = parent;
    return facts;
}

TEST(CollectDescendants, FindsEveryLevelOnceEvenWhenListedBeforeItsParent)
{
    // The grandchild 40 is listed before its parent 30, so a later pass must find it.
    const exec::ProcessTable table({process(1, std::nullopt), process(40, 30), process(10, 1),
        process(30, 10), process(20, 1), process(50, 40), process(60, 2)});
    std::vector<std::uint32_t> pids;
    // From 10 the search finds 30, then 40 under it and 50 under 40, even though 40 is listed
    // first; 1, 20 and 60 are not below 10, and each result has its children left unset.
    for (const auto& descendant : collect_descendants(10, table)) {
        pids.push_back(descendant.pid);
        EXPECT_FALSE(descendant.children.has_value());
    }
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{30, 40, 50}));
    // A process with no children gives an empty result.
    EXPECT_TRUE(collect_descendants(20, table).empty());
}

} // namespace
} // namespace vendrel::apis
