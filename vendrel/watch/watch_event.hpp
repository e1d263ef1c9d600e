#pragma once

#include <filesystem>
#include <ostream>

namespace vendrel::watch {

// What a subscriber learns about a path: it exists and was created or changed (Dirty), or it
// is gone (Deleted). Decided when the event is routed, not when the kernel queued it.
struct WatchEvent {
    enum class Kind { Dirty, Deleted };

    Kind kind;
    std::filesystem::path path;

    friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

std::ostream& operator<<(std::ostream& out, const WatchEvent& event);

} // namespace vendrel::watch
