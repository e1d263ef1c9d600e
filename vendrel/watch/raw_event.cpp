/*
 * Stream output for raw events and notifier errors, so that they print readably.
 */
#include "watch/raw_event.hpp"

#include <iomanip>

namespace vendrel::watch {

std::ostream& operator<<(std::ostream& out, RawEventKind kind)
{
    switch (kind) {
    case RawEventKind::Create:
        return out << "Create";
    case RawEventKind::Modify:
        return out << "Modify";
    case RawEventKind::Remove:
        return out << "Remove";
    case RawEventKind::Other:
        return out << "Other";
    }
    // Reached only for a value outside the enumerators, which prints nothing.
    return out;
}

// Prints, for example, RawEvent { kind: Create, paths: ["/a", "/b"] }, with each path quoted and
// escaped by std::quoted.
std::ostream& operator<<(std::ostream& out, const RawEvent& event)
{
    out << "RawEvent { kind: " << event.kind << ", paths: [";
    const char* separator = "";
    for (const auto& path : event.paths) {
        out << separator << std::quoted(path.string());
        separator = ", ";
    }
    return out << "] }";
}

std::ostream& operator<<(std::ostream& out, const NotifierError& error)
{
    return out << error.message;
}

} // namespace vendrel::watch
