/*
 * Tests converting watcher events to protocol events: their JSON client form, their debug text,
 * and the refusal of paths that cannot be sent. Each test gets a fresh directory from the fixture,
 * so whether an entry is a directory comes from what the test creates on disk there.
 */
#include "apis/protocol_event.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

namespace vendrel::apis {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using watch::WatchEvent;

// `dir_` is initialised at construction, so every test gets its own new directory, and the
// destructor removes it with all its contents.
class ProtocolEventTest : public ::testing::Test {
protected:
    ~ProtocolEventTest() override { fs::remove_all(dir_); }

    static fs::path make_dir()
    {
        std::string pattern = (fs::temp_directory_path() / "protocol-event-XXXXXX").string();
        // `mkdtemp` fills in the XXXXXX in place, which is why it gets the mutable buffer of a
        // local string.
        return mkdtemp(pattern.data());
    }

    const fs::path dir_ = make_dir();
};

TEST_F(ProtocolEventTest, WritesTheClientForm)
{
    fs::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "file") << "x";
    const auto path_json = [&](const char* name) { return rpc::write_json(ProtocolPath::from_local_path(dir_ / name)); };
    struct Case {
        WatchEvent event;
        json::object expected;
    };
    // Only the entry created as a directory is expected to carry "isDirectory"; a Dirty event on a
    // file leaves it out, and a Deleted event for a path that never existed still converts.
    const Case cases[] = {
        {{WatchEvent::Kind::Dirty, dir_ / "file"}, {{"type", "Dirty"}, {"path", path_json("file")}}},
        {{WatchEvent::Kind::Dirty, dir_ / "sub"},
            {{"type", "Dirty"}, {"path", path_json("sub")}, {"isDirectory", true}}},
        {{WatchEvent::Kind::Deleted, dir_ / "gone"}, {{"type", "Deleted"}, {"path", path_json("gone")}}},
    };
    for (const auto& c : cases) {
        const auto event = to_protocol_event(c.event);
        // An empty result means the event could not be converted, so the loop stops before
        // dereferencing it.
        ASSERT_TRUE(event) << c.event;
        EXPECT_EQ(json::value_from(*event), json::value(c.expected)) << c.event;
    }
}

TEST_F(ProtocolEventTest, DebugTextNamesEveryMember)
{
    const ProtocolPath path{UnixRoot{}, {"tmp", "d"}};
    // `is_directory` appears in the debug text when it is set; in the Deleted case it is left at
    // its default and the text omits it.
    EXPECT_EQ(debug_text(ProtocolEvent{ProtocolEvent::Kind::Dirty, path, true}),
        "Dirty { path: ProtocolPath { root: Unix, components: [\"tmp\", \"d\"] }, is_directory: true }");
    EXPECT_EQ(debug_text(ProtocolEvent{ProtocolEvent::Kind::Deleted, path}),
        "Deleted { path: ProtocolPath { root: Unix, components: [\"tmp\", \"d\"] } }");
}

TEST_F(ProtocolEventTest, PathThatIsNotUtf8CannotTravel)
{
    // A name with a byte that is not valid UTF-8 yields no event at all rather than a lossy path.
    EXPECT_FALSE(to_protocol_event({WatchEvent::Kind::Deleted, dir_ / "bad\xff"}));
}

} // namespace
} // namespace vendrel::apis
