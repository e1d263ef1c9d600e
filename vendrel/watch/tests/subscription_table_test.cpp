/*
 * Checks that SubscriptionTable hands an event's path to exactly the entries that cover it.
 * NamedTable gives each entry its own sending end, remembered by address under a name, so a lookup
 * reads back as a sorted list of names. Fixed tables check routing by hand. Other tests check a
 * sending end shared by two entries, replaced and erased identifiers, and agreement with matches
 * for every pair of awkward paths.
 */
#include "watch/subscription_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vendrel::watch {
namespace {

namespace fs = std::filesystem;

struct Subscriber {
    std::string name;
    WatchMode mode;
    const char* path;
};

struct RouteCase {
    const char* path;
    std::vector<std::string> receivers;
};

// A table of named subscribers, each with a sending end of its own.
class NamedTable {
public:
    // Identifiers count up from zero, so entries added this way never replace each other; the
    // overload below lets a test reuse one on purpose.
    void add(const std::string& name, WatchMode mode, const fs::path& path) { add(name, next_id_++, mode, path); }

    void add(const std::string& name, std::uint32_t id, WatchMode mode, const fs::path& path)
    {
        auto sink = std::make_shared<EventSink>(make_event_queue());
        // Keyed by the sink's address; receivers() throws from at() for a sink not named here.
        names_[sink.get()] = name;
        table_.insert(id, {path, std::move(sink), mode});
    }

    SubscriptionTable& table() { return table_; }

    // The names of the receivers of an event about the path, once per matching entry, sorted.
    std::vector<std::string> receivers(const fs::path& path) const
    {
        std::vector<std::string> found;
        for (const auto& sink : table_.subscribers_of(path))
            found.push_back(names_.at(sink.get()));
        // Sorted because the table's hash maps give no order, so only the multiset of names is
        // compared.
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    SubscriptionTable table_;
    std::map<const EventSink*, std::string> names_;
    std::uint32_t next_id_ = 0;
};

TEST(SubscriptionTableTest, RoutesEachEventToTheSubscriptionsThatCoverItsPath)
{
    const Subscriber subscribers[] = {
        {"a one", WatchMode::One, "/a"},
        {"a flat", WatchMode::Flat, "/a"},
        {"a recursive", WatchMode::Recursive, "/a"},
        {"a/b flat", WatchMode::Flat, "/a/b"},
        {"a/b recursive", WatchMode::Recursive, "/a/b"},
        {"a/b/c one", WatchMode::One, "/a/b/c"},
        {"a/bc flat", WatchMode::Flat, "/a/bc"},
        {"a/bc recursive", WatchMode::Recursive, "/a/bc"},
        {"root flat", WatchMode::Flat, "/"},
        {"x recursive", WatchMode::Recursive, "/x"},
    };
    // Worked case: "/a/b/c" has components "/", "a", "b", "c". "/a" is two levels up and needs
    // Recursive, "/a/b" is the parent and takes Flat or stronger, and "/a/b/c" itself takes any
    // mode, giving the four names. For "/ab/c", root flat is not the parent, so nobody receives
    // it.
    const RouteCase cases[] = {
        {"/", {"root flat"}},
        {"/a", {"a flat", "a one", "a recursive", "root flat"}},
        {"/a/b", {"a flat", "a recursive", "a/b flat", "a/b recursive"}},
        {"/a/b/c", {"a recursive", "a/b flat", "a/b recursive", "a/b/c one"}},
        {"/a/b/c/d", {"a recursive", "a/b recursive"}},
        {"/a/bc", {"a flat", "a recursive", "a/bc flat", "a/bc recursive"}},
        {"/a/bc/d", {"a recursive", "a/bc flat", "a/bc recursive"}},
        {"/a/bcd", {"a flat", "a recursive"}},
        {"/ab", {"root flat"}},
        {"/ab/c", {}},
        {"/x", {"root flat", "x recursive"}},
        {"/x/y/z", {"x recursive"}},
        {"/xy", {"root flat"}},
    };
    NamedTable named;
    for (const auto& subscriber : subscribers)
        named.add(subscriber.name, subscriber.mode, subscriber.path);
    for (const auto& c : cases)
        EXPECT_EQ(named.receivers(c.path), c.receivers) << c.path;
}

// A waiting subscription shares one sending end among the ancestors it watched: an event that
// several of them cover reaches it once per entry.
TEST(SubscriptionTableTest, SendingEndSharedByEntriesGetsTheEventOncePerMatchingEntry)
{
    SubscriptionTable table;
    auto shared = std::make_shared<EventSink>(make_event_queue());
    // For "/a/b" the /a entry matches as parent and the /a/b entry as the path itself, so the one
    // sink appears twice; for "/a/b/c" only /a/b is the parent.
    table.insert(0, {"/a", shared, WatchMode::Flat});
    table.insert(1, {"/a/b", shared, WatchMode::Flat});
    EXPECT_EQ(table.subscribers_of("/a/b"), (std::vector<SharedSink>{shared, shared}));
    EXPECT_EQ(table.subscribers_of("/a/b/c"), (std::vector<SharedSink>{shared}));
}

TEST(SubscriptionTableTest, ErasedAndReplacedEntriesReceiveNothing)
{
    NamedTable named;
    named.add("first", 7, WatchMode::Recursive, "/a");
    named.add("kept", 8, WatchMode::Flat, "/a");
    // Reusing 7 makes insert erase the Recursive /a entry first, so "/a/b/c" below reaches nobody.
    named.add("replacement", 7, WatchMode::One, "/a/b");
    EXPECT_EQ(named.receivers("/a/b"), (std::vector<std::string>{"kept", "replacement"}));
    EXPECT_EQ(named.receivers("/a/b/c"), std::vector<std::string>{});

    EXPECT_NE(named.table().erase(8), nullptr);
    // A second erase of the same identifier finds no key and returns null.
    EXPECT_EQ(named.table().erase(8), nullptr);
    EXPECT_EQ(named.receivers("/a/b"), std::vector<std::string>{"replacement"});
    EXPECT_NE(named.table().erase(7), nullptr);
    EXPECT_EQ(named.receivers("/a/b"), std::vector<std::string>{});
}

// Every entry, in every mode, at every path of the list (odd spellings included) receives an
// event about every path of the list exactly when `matches` says it covers it.
TEST(SubscriptionTableTest, AgreesWithTheModeRuleForEveryPairOfPaths)
{
    // Twenty spellings times three modes make sixty entries, whose names stay distinct because the
    // paths do.
    const char* paths[] = {"/", "/a", "/a/", "/a//", "/a//b", "/a/b", "/a/b/", "/a/b/c", "/a/./b", "/a/../b", "/a/b/..",
        "/ab", "/a/bc", "/a/bc/d", "a", "a/", "a/b", "", ".", "//a"};
    const WatchMode modes[] = {WatchMode::One, WatchMode::Flat, WatchMode::Recursive};
    NamedTable named;
    std::vector<Subscriber> all;
    for (const char* path : paths) {
        for (const WatchMode mode : modes) {
            std::ostringstream name;
            name << mode << " '" << path << "'";
            named.add(name.str(), mode, path);
            all.push_back({name.str(), mode, path});
        }
    }
    for (const char* event : paths) {
        std::vector<std::string> expected;
        for (const auto& subscriber : all) {
            if (matches(subscriber.mode, subscriber.path, event))
                expected.push_back(subscriber.name);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(named.receivers(event), expected) << "event '" << event << "'";
    }
}

} // namespace
} // namespace vendrel::watch
