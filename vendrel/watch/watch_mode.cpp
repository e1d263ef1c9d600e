/*
 * Prints a mode by name and decides whether a watch covers a path, comparing whole components.
 */
#include "watch/watch_mode.hpp"

#include <algorithm>

namespace vendrel::watch {

std::ostream& operator<<(std::ostream& out, WatchMode mode)
{
    switch (mode) {
    case WatchMode::One:
        return out << "One";
    case WatchMode::Flat:
        return out << "Flat";
    case WatchMode::Recursive:
        return out << "Recursive";
    }
    return out;
}

bool matches(WatchMode mode, const std::filesystem::path& watched, const std::filesystem::path& path)
{
    switch (mode) {
    case WatchMode::One:
        return path == watched;
    case WatchMode::Flat:
        return path == watched || path.parent_path() == watched;
    case WatchMode::Recursive:
        // For watched "/a/b" and path "/a/bc/d", "b" meets "bc" before watched ends, so this is
        // false.
        return std::mismatch(watched.begin(), watched.end(), path.begin(), path.end()).first == watched.end();
    }
    return false;
}

} // namespace vendrel::watch
