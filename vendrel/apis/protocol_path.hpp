#pragma once

#include "rpc/json_codec.hpp"

#include <filesystem>
#include <string>
#include <string_view>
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

    // Splits an absolute local path lexically; throws std::runtime_error
    // for a relative path or one whose components are not valid UTF-8.
    static ProtocolPath from_local_path(const std::filesystem::path& local);

    std::filesystem::path to_local_path() const;

    friend bool operator==(const ProtocolPath&, const ProtocolPath&) = default;
};

// The names of a local path as its syntax gives them: runs of "/" count as one separator, a
// trailing "/" and "." components are dropped, ".." stays.
std::vector<std::string_view> lexical_components(std::string_view local);

// The local path spelt by its lexical components: the same entry, named by its last component.
std::filesystem::path lexical_path(const std::filesystem::path& local);

std::string debug_text(const Root& root);
std::string debug_text(const ProtocolPath& path);

} // namespace vendrel::apis

namespace vendrel::rpc {

template <>
struct JsonCodec<apis::Root> {
    static apis::Root read(const json::value& value);
    static json::value write(const apis::Root& root);
};

// A component holding a NUL character is refused: no local path can hold one.
template <>
struct JsonCodec<apis::ProtocolPath> {
    static apis::ProtocolPath read(const json::value& value);
    static json::value write(const apis::ProtocolPath& path);
};

} // namespace vendrel::rpc
