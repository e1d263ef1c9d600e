#pragma once

#include "apis/protocol_path.hpp"
#include "watch/watch_event.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <optional>
#include <string>

namespace vendrel::apis {

// One item of a watch stream: a path that exists and was created or changed (Dirty, which tells
// whether it is a directory), or a path that is gone (Deleted). Only ever written.
struct ProtocolEvent {
    enum class Kind { Dirty, Deleted };

    Kind kind;
    ProtocolPath path;
    bool is_directory = false;

    friend bool operator==(const ProtocolEvent&, const ProtocolEvent&) = default;
};

// The client's form of a watcher event; for Dirty it asks the file system whether the path is a
// directory (following symbolic links). None when the path cannot travel (not valid UTF-8).
std::optional<ProtocolEvent> to_protocol_event(const watch::WatchEvent& event);

std::string debug_text(const ProtocolEvent& event);

// {"type":"Dirty","path":...,"isDirectory":true}, the flag only when true.
void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const ProtocolEvent& event);

} // namespace vendrel::apis
