/*
 * Converts ProtocolPath and its Root between JSON, local paths and debug text. Reading accepts
 * both an object form and a positional array form, and each malformed input raises a protocol
 * error that names what was expected. Writing always produces the object form, which reading
 * accepts again. Local paths are split and joined lexically, without touching the file system.
 */
#include "apis/protocol_path.hpp"

#include "apis/utf8.hpp"
#include "logging/failure.hpp"
#include "rpc/protocol/debug_text.hpp"


namespace vendrel::apis {
namespace {

namespace protocol = rpc::protocol;
namespace json = boost::json;

std::string read_string(const json::value& value)
{
    if (!value.is_string()) {
        throw protocol::invalid_type(value, "a string");
    }
    return std::string(value.get_string());
}

// Every element must be a string; an empty array is accepted and names the root itself.
std::vector<std::string> read_components(const json::value& value)
{
    if (!value.is_array()) {
        throw protocol::invalid_type(value, "a sequence");
    }
    std::vector<std::string> components;
    for (const json::value& element : value.get_array()) {
        std::string component = read_string(element);
        if (component.find('\0') != std::string::npos) {
            throw protocol::invalid_value(element, "a path component without NUL characters");
        }
        components.push_back(std::move(component));
    }
    return components;
}

// The tag of the internally tagged Root: true for "/", false for "drive".
bool read_root_tag_is_unix(const json::value& tag)
{
    if (!tag.is_string()) {
        throw protocol::invalid_type(tag, "variant identifier");
    }
    if (tag.get_string() == "/") {
        return true;
    }
    if (tag.get_string() == "drive") {
        return false;
    }
    // Any other string fails with a message naming both accepted tags.
    throw protocol::JsonReadError("unknown variant `" + std::string(tag.get_string()) + "`, expected `/` or `drive`");
}

// Object form, e.g. {"type":"drive","drive":"C:"}; with the "/" tag any other member is ignored,
// and "drive" is only looked up for the drive tag.
Root read_root_object(const json::object& object)
{
    const json::value* tag = object.if_contains("type");
    if (tag == nullptr) {
        throw protocol::missing_field("type");
    }
    if (read_root_tag_is_unix(*tag)) {
        return UnixRoot {};
    }
    const json::value* drive = object.if_contains("drive");
    if (drive == nullptr) {
        throw protocol::missing_field("drive");
    }
    return WindowsRoot {read_string(*drive)};
}

// Array form, e.g. ["/"] or ["drive","C:"]; elements after the "/" tag are ignored, while
// ["drive"] fails with length 0 and ["drive","C:","x"] with length 2.
Root read_root_array(const json::array& array)
{
    if (array.empty()) {
        throw protocol::missing_field("type");
    }
    if (read_root_tag_is_unix(array[0])) {
        return UnixRoot {};
    }
    if (array.size() < 2) {
        throw protocol::invalid_length(0, "struct variant Root::Windows with 1 element");
    }
    if (array.size() > 2) {
        throw protocol::invalid_length(array.size() - 1, "1 element in sequence");
    }
    return WindowsRoot {read_string(array[1])};
}

ProtocolPath read_path_object(const json::object& object)
{
    // Members are read in the order they appear, so the first bad member
    // decides the message.
    std::optional<Root> root;
    std::optional<std::vector<std::string>> components;
    // Members other than root and components are ignored; both must be present, whatever their
    // order.
    for (const json::key_value_pair& member : object) {
        if (member.key() == "root") {
            root = rpc::read_json<Root>(member.value());
        } else if (member.key() == "components") {
            components = read_components(member.value());
        }
    }
    if (!root) {
        throw protocol::missing_field("root");
    }
    if (!components) {
        throw protocol::missing_field("components");
    }
    return ProtocolPath {std::move(*root), std::move(*components)};
}

// The root is read before the length is checked, so [bad] reports the bad root, [root] reports
// length 1, and [root, components, x] reports length 3.
ProtocolPath read_path_array(const json::array& array)
{
    constexpr std::string_view expected = "struct ProtocolPath with 2 elements";
    if (array.empty()) {
        throw protocol::invalid_length(0, expected);
    }
    Root root = rpc::read_json<Root>(array[0]);
    if (array.size() < 2) {
        throw protocol::invalid_length(1, expected);
    }
    std::vector<std::string> components = read_components(array[1]);
    if (array.size() > 2) {
        throw protocol::invalid_length(array.size(), "fewer elements in array");
    }
    return ProtocolPath {std::move(root), std::move(components)};
}

// Each component is quoted as a JSON string and joined with ", ", e.g. ["a", "b"].
std::string components_debug_text(const std::vector<std::string>& components)
{
    std::string text = "[";
    for (std::size_t i = 0; i < components.size(); ++i) {
        text += (i == 0 ? "" : ", ") + protocol::json_quoted(components[i]);
    }
    return text + "]";
}

} // namespace

ProtocolPath ProtocolPath::from_local_path(const std::filesystem::path& local)
{
    const std::string& text = local.native();
    // Only a leading '/' counts as absolute; an empty path is refused too. E.g. "/usr//lib/./x/"
    // gives components usr, lib and x, while "/" gives none.
    if (text.empty() || text.front() != '/') {
        throw logging::Failure("Protocol paths must be absolute: " + utf8_lossy(text));
    }
    ProtocolPath path {UnixRoot {}, {}};
    for (std::string_view component : lexical_components(text)) {
        if (!is_valid_utf8(component)) {
            throw logging::Failure("Protocol paths must be valid UTF-8: " + utf8_lossy(text));
        }
        path.components.emplace_back(component);
    }
    return path;
}

// The root does not change the result.
std::filesystem::path ProtocolPath::to_local_path() const
{
    // Appending the absolute "/" replaces what a drive prefix would have
    // built, so every root starts the path at "/".
    std::string local = "/";
    for (const std::string& component : components) {
        // A component starting with '/' restarts the path at it, as appending an absolute path
        // does: ["a","/b","c"] gives "/a", then "/b", then "/b/c".
        if (!component.empty() && component.front() == '/') {
            local = component;
            continue;
        }
        // This check avoids a doubled separator right after the initial "/".
        if (local.back() != '/') {
            local += '/';
        }
        local += component;
    }
    return local;
}

std::vector<std::string_view> lexical_components(std::string_view local)
{
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start < local.size()) {
        // When no further '/' is found, find returns npos and min clamps the end to the string's
        // end. For "//a/./b/" the empty runs and "." are skipped, leaving a and b. The views point
        // into `local`, which must outlive them.
        std::size_t end = std::min(local.find('/', start), local.size());
        std::string_view component = local.substr(start, end - start);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    return components;
}

std::filesystem::path lexical_path(const std::filesystem::path& local)
{
    const std::string& text = local.native();
    // A leading '/' is kept, so an absolute path stays absolute and a relative one stays relative:
    // "a//b/." gives "a/b", "/" stays "/", and "" stays "".
    std::string spelt = text.starts_with('/') ? "/" : "";
    for (std::string_view component : lexical_components(text)) {
        if (!spelt.empty() && spelt.back() != '/') {
            spelt += '/';
        }
        spelt += component;
    }
    return spelt;
}

std::string debug_text(const Root& root)
{
    if (const auto* windows = std::get_if<WindowsRoot>(&root)) {
        return "Windows { drive: " + protocol::json_quoted(windows->drive) + " }";
    }
    return "Unix";
}

std::string debug_text(const ProtocolPath& path)
{
    return "ProtocolPath { root: " + debug_text(path.root) +
           ", components: " + components_debug_text(path.components) + " }";
}

} // namespace vendrel::apis

namespace vendrel::rpc {

// Anything other than an object or an array is refused.
apis::Root JsonCodec<apis::Root>::read(const json::value& value)
{
    if (value.is_object()) {
        return apis::read_root_object(value.get_object());
    }
    if (value.is_array()) {
        return apis::read_root_array(value.get_array());
    }
    throw protocol::invalid_type(value, "internally tagged enum Root");
}

// Always written in the object form.
json::value JsonCodec<apis::Root>::write(const apis::Root& root)
{
    if (const auto* windows = std::get_if<apis::WindowsRoot>(&root)) {
        return json::object {{"type", "drive"}, {"drive", windows->drive}};
    }
    return json::object {{"type", "/"}};
}

apis::ProtocolPath JsonCodec<apis::ProtocolPath>::read(const json::value& value)
{
    if (value.is_object()) {
        return apis::read_path_object(value.get_object());
    }
    if (value.is_array()) {
        return apis::read_path_array(value.get_array());
    }
    throw protocol::invalid_type(value, "struct ProtocolPath");
}

// Components are written as a plain array of strings under the object form.
json::value JsonCodec<apis::ProtocolPath>::write(const apis::ProtocolPath& path)
{
    json::array components(path.components.begin(), path.components.end());
    return json::object {{"root", write_json(path.root)}, {"components", std::move(components)}};
}

} // namespace vendrel::rpc
