/*
 * Builds the JSON texts the server sends by string concatenation. Names, ids and texts go through
 * append_string as JSON strings, while arguments that are JSON text are pasted in as they are, so
 * callers must pass valid JSON there. io_failure turns an errno into a failure result whose kind
 * comes from io_error_kind. text_arg and local_path read call arguments and throw
 * std::invalid_argument on bad shapes.
 */
#include "vendrel/limit_server/messages.hpp"

#include "vendrel/wire/json_text.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench::vendrel::limit {

namespace json = boost::json;
using wire::append_string;

namespace {

// Only these errno values have a kind of their own; every other error, such as ENOTDIR or ENOSPC,
// is Other.
std::string_view io_error_kind(int error)
{
    switch (error) {
    case ENOENT: return "FileNotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "FileAlreadyExists";
    default: return "Other";
    }
}

// The opening of a message up to its last member's value: every message the server writes is
// {"type":KIND,ID_KEY:ID,KEY:VALUE}.
std::string message_start(std::string_view kind, std::string_view id_key, std::string_view id, std::string_view key)
{
    std::string text = R"({"type":)";
    append_string(text, kind);
    text += ',';
    append_string(text, id_key);
    text += ':';
    append_string(text, id);
    text += ',';
    append_string(text, key);
    text += ':';
    return text;
}

std::string message(std::string_view kind, std::string_view id_key, std::string_view id, std::string_view key,
                    std::string_view value)
{
    // message("call_result", "requestId", "r1", "result", "{}") gives
    // {"type":"call_result","requestId":"r1","result":{}}.
    return message_start(kind, id_key, id, key) + std::string(value) + "}";
}

} // namespace

std::string call_result(std::string_view request, std::string_view result)
{
    return message("call_result", "requestId", request, "result", result);
}

std::string call_failure(std::string_view request, std::string_view text)
{
    return message("call_failure", "requestId", request, "error", failure_info(text));
}

std::string stream_next(std::string_view stream, std::uint32_t count)
{
    return message("stream_next", "streamId", stream, "count", std::to_string(count));
}

std::string stream_closed(std::string_view stream, std::string_view error)
{
    return message("stream_closed", "streamId", stream, "error", error);
}

std::string stream_data_start(std::string_view stream)
{
    // Left open after "data": so the item's value can be appended; OutStream::send writes the
    // closing brace.
    return message_start("stream_data", "streamId", stream, "data");
}

std::string failure_info(std::string_view text)
{
    std::string record = R"({"requestError":)";
    append_string(record, text);
    record += '}';
    return record;
}

std::string success(std::string_view value)
{
    std::string text = R"({"type":"success","value":)";
    text += value;
    text += '}';
    return text;
}

std::string os_error_text(int error)
{
    // For ENOENT on Linux the number is 2, so the text is the system's description followed by "
    // (os error 2)".
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string io_failure(int error, std::string_view context)
{
    std::string message = os_error_text(error);
    if (!context.empty())
        message += ", " + std::string(context);
    // Keys stay in ascending order: error before type, and message before type.
    std::string text = R"({"error":{"message":)";
    append_string(text, message);
    text += R"(,"type":)";
    append_string(text, io_error_kind(error));
    text += R"(},"type":"failure"})";
    return text;
}

std::string text_arg(const json::object& args, std::string_view key)
{
    const auto* value = args.if_contains(key);
    // A value that is present but of another JSON type, null included, throws just like a missing
    // one.
    if (!value || !value->is_string())
        throw std::invalid_argument(std::string(key) + ": a string is expected");
    return std::string(value->get_string());
}

std::string local_path(const json::value& path)
{
    const auto* object = path.if_object();
    const auto* components = object ? object->if_contains("components") : nullptr;
    if (!components || !components->is_array())
        throw std::invalid_argument("path: a protocol path object is expected");
    std::string local;
    // Each component gets a leading slash: ["a","b"] gives "/a/b", and an empty array gives "/".
    // No root member is read.
    for (const auto& component : components->get_array()) {
        if (!component.is_string())
            throw std::invalid_argument("path: components must be strings");
        local += '/';
        local += component.get_string();
    }
    return local.empty() ? "/" : local;
}

} // namespace bench::vendrel::limit
