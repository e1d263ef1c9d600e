/*
 * Tests for `ProtocolPath`, the absolute path form sent between client and daemon. They check
 * splitting local paths into components and joining them back, as well as `lexical_path`. They
 * also check the JSON written and the JSON forms the reader accepts or refuses, each with its
 * exact message. Debug text and the platform names are checked too. The helpers `read` and
 * `read_error` let the tables compare accepted paths and error messages as strings.
 */
#include "apis/platform.hpp"
#include "apis/protocol_path.hpp"

#include "apis/tests/written.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace vendrel::apis {
namespace {

namespace json = boost::json;
using test_support::written;

ProtocolPath from_local(const std::string& local)
{
    return ProtocolPath::from_local_path(local);
}

ProtocolPath read(const std::string& text)
{
    return rpc::read_json<ProtocolPath>(json::parse(text));
}

// Returns "accepted" when nothing throws, so a malformed input that is wrongly taken still fails
// the string comparison.
std::string read_error(const std::string& text)
{
    try {
        read(text);
    } catch (const rpc::protocol::JsonReadError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(ProtocolPathTest, SplitsLocalPathsLexically)
{
    struct Case {
        std::string local;
        std::vector<std::string> components;
    };
    // Empty and "." components are dropped, ".." is kept unresolved, and "/" gives no components
    // at all.
    for (const Case& c : std::vector<Case> {
             {"/", {}},
             {"/a//b/./c/", {"a", "b", "c"}},
             {"/a/../b", {"a", "..", "b"}},
             {"/home/u/a.txt", {"home", "u", "a.txt"}},
         }) {
        EXPECT_EQ(from_local(c.local), (ProtocolPath {UnixRoot {}, c.components})) << c.local;
    }
}

TEST(ProtocolPathTest, LexicalPathSpellsTheSameEntryByItsComponents)
{
    // Repeated slashes, "." and a trailing slash vanish, but ".." is kept, so no directory is
    // looked up to shorten the path.
    for (const auto& [local, spelt] : std::vector<std::pair<std::string, std::string>> {
             {"/", "/"},
             {"/.", "/"},
             {"/a//b/./c/", "/a/b/c"},
             {"/a/link/", "/a/link"},
             {"/a/b/..", "/a/b/.."},
         }) {
        EXPECT_EQ(lexical_path(local).native(), spelt) << local;
    }
}

TEST(ProtocolPathTest, RefusesRelativeAndNonUtf8LocalPaths)
{
    // The message is expected to end with the refused input itself.
    try {
        ProtocolPath::from_local_path("a/b");
        ADD_FAILURE() << "accepted a relative path";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Protocol paths must be absolute: a/b");
    }
    EXPECT_THROW(ProtocolPath::from_local_path("/a/\xff"), std::runtime_error);
}

TEST(ProtocolPathTest, JoinsComponentsIntoLocalPaths)
{
    struct Case {
        ProtocolPath path;
        std::string local;
    };
    // A component that is absolute replaces everything before it, one holding a slash adds two
    // levels, and a drive root becomes "/" on this platform.
    for (const Case& c : std::vector<Case> {
             {{UnixRoot {}, {}}, "/"},
             {{UnixRoot {}, {"a", "..", "b"}}, "/a/../b"},
             {{UnixRoot {}, {"a", "/etc"}}, "/etc"},
             {{UnixRoot {}, {"a/b", "c"}}, "/a/b/c"},
             {{WindowsRoot {"C:"}, {"x"}}, "/x"},
         }) {
        EXPECT_EQ(c.path.to_local_path().native(), c.local);
    }
}

TEST(ProtocolPathTest, WritesJsonWithTheWireMembers)
{
    // The Unix root is written as an object tagged "/" and a drive root as tag "drive" plus its
    // drive; the OS name is expected to be "linux" on the platform these tests run on.
    EXPECT_EQ(written(from_local("/home/u/a.txt")), R"({"root":{"type":"/"},"components":["home","u","a.txt"]})");
    EXPECT_EQ(written(Root {WindowsRoot {"C:"}}), R"({"type":"drive","drive":"C:"})");
    EXPECT_EQ(written(current_os()), R"("linux")");
    for (const auto& [arch, name] : std::vector<std::pair<Arch, std::string>> {
             {Arch::X86, R"("x86")"},
             {Arch::X86_64, R"("x86_64")"},
             {Arch::Arm, R"("arm")"},
             {Arch::Aarch64, R"("aarch64")"},
             {Arch::Other, R"("other")"},
         }) {
        EXPECT_EQ(written(arch), name);
    }
}

TEST(ProtocolPathTest, ReadsTheAcceptedForms)
{
    struct Case {
        std::string json;
        std::string local;
    };
    // The reader takes members in any order and ignores unknown ones, in the path and in the root.
    // It also takes a two-element array [root, components], and a root given as an array of its
    // tag and then its fields.
    for (const Case& c : std::vector<Case> {
             {R"({"components":["tmp"],"root":{"type":"/","x":1},"extra":true})", "/tmp"},
             {R"([{"type":"/"},["a","b"]])", "/a/b"},
             {R"({"root":{"type":"drive","drive":"C:"},"components":["x"]})", "/x"},
             {R"({"root":["drive","C:"],"components":[]})", "/"},
             {R"({"root":["/"],"components":["a"]})", "/a"},
         }) {
        EXPECT_EQ(read(c.json).to_local_path().native(), c.local) << c.json;
    }
}

TEST(ProtocolPathTest, RefusesMalformedJsonWithReaderMessages)
{
    struct Case {
        std::string json;
        std::string message;
    };
    // Each malformed shape has its own message. A missing member is named; an array with too few
    // elements reports the length it needed and one with too many asks for fewer. A component
    // holding NUL is refused even though it is a valid JSON string.
    for (const Case& c : std::vector<Case> {
             {"null", "invalid type: null, expected struct ProtocolPath"},
             {"true", "invalid type: boolean `true`, expected struct ProtocolPath"},
             {R"("x")", R"(invalid type: string "x", expected struct ProtocolPath)"},
             {R"({"components":[]})", "missing field `root`"},
             {R"({"root":{"type":"/"}})", "missing field `components`"},
             {R"([{"type":"/"}])", "invalid length 1, expected struct ProtocolPath with 2 elements"},
             {R"([])", "invalid length 0, expected struct ProtocolPath with 2 elements"},
             {R"([{"type":"/"},[],1])", "invalid length 3, expected fewer elements in array"},
             {R"({"root":5,"components":[]})", "invalid type: integer `5`, expected internally tagged enum Root"},
             {R"({"root":{},"components":[]})", "missing field `type`"},
             {R"({"root":[],"components":[]})", "missing field `type`"},
             {R"({"root":{"type":"C"},"components":[]})", "unknown variant `C`, expected `/` or `drive`"},
             {R"({"root":{"type":1.5},"components":[]})", "invalid type: floating point `1.5`, expected variant identifier"},
             {R"({"root":{"type":"drive"},"components":[]})", "missing field `drive`"},
             {R"({"root":["drive"],"components":[]})", "invalid length 0, expected struct variant Root::Windows with 1 element"},
             {R"({"root":{"type":"/"},"components":{}})", "invalid type: map, expected a sequence"},
             {R"({"root":{"type":"/"},"components":[[]]})", "invalid type: sequence, expected a string"},
             {R"({"root":{"type":"/"},"components":["a\u0000b"]})",
              R"(invalid value: string "a\u0000b", expected a path component without NUL characters)"},
         }) {
        EXPECT_EQ(read_error(c.json), c.message) << c.json;
    }
}

TEST(ProtocolPathTest, DebugTextIsAStructureDump)
{
    // The debug text lists the root by variant name and the components as quoted strings.
    EXPECT_EQ(debug_text(from_local("/home/u/a.txt")),
              R"(ProtocolPath { root: Unix, components: ["home", "u", "a.txt"] })");
    EXPECT_EQ(debug_text(Root {WindowsRoot {"C:"}}), R"(Windows { drive: "C:" })");
}

} // namespace
} // namespace vendrel::apis
