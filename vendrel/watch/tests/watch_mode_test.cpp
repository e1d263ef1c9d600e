/*
 * Checks matches against hand-picked cases, mostly ones where a string prefix is not a component
 * prefix: "/a/bc" is neither child nor descendant of "/a/b", and a watch never covers its own
 * ancestor "/a".
 */
#include "watch/watch_mode.hpp"

#include <gtest/gtest.h>

namespace vendrel::watch {
namespace {

struct MatchCase {
    WatchMode mode;
    const char* watched;
    const char* path;
    bool expected;
};

TEST(WatchModeTest, MatchesComparesWholeComponents)
{
    const MatchCase cases[] = {
        {WatchMode::One, "/a/b", "/a/b", true},
        {WatchMode::One, "/a/b", "/a/b/c", false},
        {WatchMode::Flat, "/a/b", "/a/b", true},
        {WatchMode::Flat, "/a/b", "/a/b/c", true},
        {WatchMode::Flat, "/a/b", "/a/b/c/d", false},
        {WatchMode::Flat, "/a/b", "/a/bc", false},
        {WatchMode::Flat, "/a/b", "/a", false},
        {WatchMode::Recursive, "/a/b", "/a/b", true},
        {WatchMode::Recursive, "/a/b", "/a/b/c/d/e", true},
        {WatchMode::Recursive, "/a/b", "/a/bc/d", false},
        {WatchMode::Recursive, "/a/b", "/a", false},
        {WatchMode::Recursive, "/", "/x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.mode, c.watched, c.path), c.expected) << c.watched << " " << c.path;
    }
}

} // namespace
} // namespace vendrel::watch
