#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::apis {

// Root of a path on the host: the Unix root "/" or a Windows drive prefix
// (which only ever arrives from a client).
struct UnixRoot {
    friend bool operator==(const UnixRoot&, const UnixRoot&) = default;
};

struct WindowsRoot {
    std::string drive;
    friend bool operator==(const WindowsRoot&, const WindowsRoot&) = default;
};

using Root = std::variant<UnixRoot, WindowsRoot>;

// A host path as it travels between client and daemon: a root plus the
// component names below it, so neither side parses the other's path syntax.
struct ProtocolPath {
    Root root;
    std::vector<std::string> components;

    friend bool operator==(const ProtocolPath&, const ProtocolPath&) = default;
};

// Splits an absolute local path lexically; fails with a text for a relative
// path or one whose components are not valid UTF-8.
std::variant<ProtocolPath, std::string> protocol_path_from_local(const std::filesystem::path& local);

std::filesystem::path to_local_path(const ProtocolPath& path);

std::string debug_text(const Root& root);
std::string debug_text(const ProtocolPath& path);

// Reads a path from a call argument; throws JsonReadError with the reader's
// message. A component holding a NUL character is refused, since no local
// path can contain one.
ProtocolPath read_protocol_path(const boost::json::value& json);
Root read_root(const boost::json::value& json);

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const Root& root);
void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const ProtocolPath& path);

} // namespace vendrel::apis
