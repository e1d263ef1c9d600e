#include "apis/protocol_path.hpp"

#include "apis/debug_text.hpp"
#include "apis/json_read_error.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

namespace vendrel::apis {
namespace {

namespace json = boost::json;

constexpr std::string_view root_variants = "`/` or `drive`";

std::string read_string(const json::value& json)
{
    if (!json.is_string()) {
        fail_invalid_type(json, "a string");
    }
    return std::string(json.get_string());
}

std::string read_component(const json::value& json)
{
    std::string component = read_string(json);
    if (component.find('\0') != std::string::npos) {
        fail_invalid_value(json, "a path component without NUL characters");
    }
    return component;
}

std::vector<std::string> read_components(const json::value& json)
{
    if (!json.is_array()) {
        fail_invalid_type(json, "a sequence");
    }
    std::vector<std::string> components;
    for (const json::value& element : json.get_array()) {
        components.push_back(read_component(element));
    }
    return components;
}

// Tag of the internally tagged Root: "/" or "drive".
bool read_root_tag_is_unix(const json::value& tag)
{
    if (!tag.is_string()) {
        fail_invalid_type(tag, "variant identifier");
    }
    if (tag.get_string() == "/") {
        return true;
    }
    if (tag.get_string() == "drive") {
        return false;
    }
    fail_unknown_variant(tag.get_string(), root_variants);
}

Root read_root_object(const json::object& object)
{
    const json::value* tag = object.if_contains("type");
    if (tag == nullptr) {
        fail_missing_field("type");
    }
    if (read_root_tag_is_unix(*tag)) {
        return UnixRoot {};
    }
    const json::value* drive = object.if_contains("drive");
    if (drive == nullptr) {
        fail_missing_field("drive");
    }
    return WindowsRoot {read_string(*drive)};
}

Root read_root_array(const json::array& array)
{
    if (array.empty()) {
        fail_missing_field("type");
    }
    if (read_root_tag_is_unix(array[0])) {
        return UnixRoot {};
    }
    if (array.size() < 2) {
        fail_invalid_length(0, "struct variant Root::Windows with 1 element");
    }
    if (array.size() > 2) {
        fail_invalid_length(array.size() - 1, "1 element in sequence");
    }
    return WindowsRoot {read_string(array[1])};
}

ProtocolPath read_protocol_path_object(const json::object& object)
{
    // Members are read in the order they appear, so the first bad member
    // decides the message, as it would for a streaming reader.
    std::optional<Root> root;
    std::optional<std::vector<std::string>> components;
    for (const auto& member : object) {
        if (member.key() == "root") {
            root = read_root(member.value());
        } else if (member.key() == "components") {
            components = read_components(member.value());
        }
    }
    if (!root) {
        fail_missing_field("root");
    }
    if (!components) {
        fail_missing_field("components");
    }
    return ProtocolPath {std::move(*root), std::move(*components)};
}

ProtocolPath read_protocol_path_array(const json::array& array)
{
    constexpr std::string_view expected = "struct ProtocolPath with 2 elements";
    if (array.empty()) {
        fail_invalid_length(0, expected);
    }
    Root root = read_root(array[0]);
    if (array.size() < 2) {
        fail_invalid_length(1, expected);
    }
    std::vector<std::string> components = read_components(array[1]);
    if (array.size() > 2) {
        fail_invalid_length(array.size(), "fewer elements in array");
    }
    return ProtocolPath {std::move(root), std::move(components)};
}

std::string components_debug_text(const std::vector<std::string>& components)
{
    std::string text = "[";
    for (std::size_t i = 0; i < components.size(); ++i) {
        text += (i == 0 ? "" : ", ") + quoted_debug(components[i]);
    }
    return text + "]";
}

} // namespace

std::variant<ProtocolPath, std::string> protocol_path_from_local(const std::filesystem::path& local)
{
    const std::string& text = local.native();
    if (text.empty() || text.front() != '/') {
        return "Protocol paths must be absolute: " + utf8_lossy(text);
    }
    ProtocolPath path {UnixRoot {}, {}};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view component(text.data() + start, end - start);
        if (!component.empty() && component != ".") {
            if (!is_valid_utf8(component)) {
                return "Protocol paths must be valid UTF-8: " + utf8_lossy(text);
            }
            path.components.emplace_back(component);
        }
        start = end + 1;
    }
    return path;
}

std::filesystem::path to_local_path(const ProtocolPath& path)
{
    // Appending the absolute "/" replaces what a drive prefix would have
    // built, so every root starts the path at "/".
    std::string local = "/";
    for (const std::string& component : path.components) {
        if (!component.empty() && component.front() == '/') {
            local = component;
            continue;
        }
        if (local.back() != '/') {
            local += '/';
        }
        local += component;
    }
    return local;
}

std::string debug_text(const Root& root)
{
    if (const auto* windows = std::get_if<WindowsRoot>(&root)) {
        return "Windows { drive: " + quoted_debug(windows->drive) + " }";
    }
    return "Unix";
}

std::string debug_text(const ProtocolPath& path)
{
    return "ProtocolPath { root: " + debug_text(path.root) +
           ", components: " + components_debug_text(path.components) + " }";
}

Root read_root(const json::value& json)
{
    if (json.is_object()) {
        return read_root_object(json.get_object());
    }
    if (json.is_array()) {
        return read_root_array(json.get_array());
    }
    fail_invalid_type(json, "internally tagged enum Root");
}

ProtocolPath read_protocol_path(const json::value& json)
{
    if (json.is_object()) {
        return read_protocol_path_object(json.get_object());
    }
    if (json.is_array()) {
        return read_protocol_path_array(json.get_array());
    }
    fail_invalid_type(json, "struct ProtocolPath");
}

void tag_invoke(json::value_from_tag, json::value& json, const Root& root)
{
    if (const auto* windows = std::get_if<WindowsRoot>(&root)) {
        json = json::object {{"type", "drive"}, {"drive", windows->drive}};
        return;
    }
    json = json::object {{"type", "/"}};
}

void tag_invoke(json::value_from_tag, json::value& json, const ProtocolPath& path)
{
    json::array components;
    for (const std::string& component : path.components) {
        components.emplace_back(component);
    }
    json = json::object {{"root", json::value_from(path.root)}, {"components", std::move(components)}};
}

} // namespace vendrel::apis
