#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::watch {

// What the kernel reported, before the watcher decides what it means.
enum class RawEventKind { Create, Modify, Remove, Other };

struct RawEvent {
    RawEventKind kind;
    std::vector<std::filesystem::path> paths;
};

// Something the notifier could not turn into an event, reported rather than swallowed.
struct NotifierError {
    std::string message;
};

using NotifierReport = std::variant<RawEvent, NotifierError>;

std::ostream& operator<<(std::ostream& out, RawEventKind kind);
std::ostream& operator<<(std::ostream& out, const RawEvent& event);
std::ostream& operator<<(std::ostream& out, const NotifierError& error);

} // namespace vendrel::watch
