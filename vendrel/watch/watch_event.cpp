/*
 * Formats an event as its kind and quoted path, such as Dirty { path: "/a" }, for test failures
 * and trace logs.
 */
#include "watch/watch_event.hpp"

#include <iomanip>

namespace vendrel::watch {

std::ostream& operator<<(std::ostream& out, const WatchEvent& event)
{
    out << (event.kind == WatchEvent::Kind::Dirty ? "Dirty" : "Deleted");
    return out << " { path: " << std::quoted(event.path.string()) << " }";
}

} // namespace vendrel::watch
