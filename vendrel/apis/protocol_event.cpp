/*
 * Turns watcher events into the items of a watch stream and writes those items as JSON or as debug
 * text; only Dirty events ask the file system anything.
 */
#include "apis/protocol_event.hpp"

#include <boost/json/object.hpp>

#include <stdexcept>
#include <system_error>

namespace vendrel::apis {

std::optional<ProtocolEvent> to_protocol_event(const watch::WatchEvent& event)
{
    // A path whose conversion throws std::runtime_error yields no event, so the caller skips it
    // instead of failing the whole stream.
    std::optional<ProtocolPath> path;
    try {
        path = ProtocolPath::from_local_path(event.path);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (event.kind == watch::WatchEvent::Kind::Deleted) {
        return ProtocolEvent{ProtocolEvent::Kind::Deleted, std::move(*path)};
    }
    // On any error, such as a path already gone again, is_directory returns false, so the event
    // still goes out as a Dirty non-directory.
    std::error_code ignored;
    return ProtocolEvent{
        ProtocolEvent::Kind::Dirty, std::move(*path), std::filesystem::is_directory(event.path, ignored)};
}

std::string debug_text(const ProtocolEvent& event)
{
    if (event.kind == ProtocolEvent::Kind::Deleted) {
        return "Deleted { path: " + debug_text(event.path) + " }";
    }
    return "Dirty { path: " + debug_text(event.path) + ", is_directory: " + (event.is_directory ? "true" : "false")
        + " }";
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const ProtocolEvent& event)
{
    boost::json::object object;
    object["type"] = event.kind == ProtocolEvent::Kind::Dirty ? "Dirty" : "Deleted";
    object["path"] = rpc::write_json(event.path);
    // The flag is left out when false, so a file's item carries only type and path.
    if (event.is_directory) {
        object["isDirectory"] = true;
    }
    json = std::move(object);
}

} // namespace vendrel::apis
