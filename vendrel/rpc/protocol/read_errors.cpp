/*
 * Builds the texts of JsonReadError from what was found and what was expected. describe_found
 * names a JSON value by its kind, showing scalars and strings by their value; invalid_type and
 * invalid_value put that name after their prefix, while the other builders quote field names,
 * lengths or variant names straight from their arguments.
 */
#include "rpc/protocol/read_errors.hpp"

#include "rpc/protocol/json_text.hpp"

namespace vendrel::rpc::protocol {

// Arrays and objects are named only by kind; a string is written with write_json_string, so it
// appears quoted and escaped as in JSON text, e.g. a string a"b gives string "a\"b".
std::string describe_found(const boost::json::value& found)
{
    switch (found.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return found.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64: return "integer `" + std::to_string(found.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(found.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + format_double(found.get_double()) + "`";
    case json::kind::string: {
        std::string text = "string ";
        write_json_string(text, found.get_string());
        return text;
    }
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
    }
    // Reached only when no case above matches, so every path returns a text.
    return "unknown";
}

JsonReadError invalid_type(const boost::json::value& found, std::string_view expected)
{
    return JsonReadError("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

JsonReadError invalid_value(const boost::json::value& found, std::string_view expected)
{
    return JsonReadError("invalid value: " + describe_found(found) + ", expected " + std::string(expected));
}

JsonReadError missing_field(std::string_view key)
{
    return JsonReadError("missing field `" + std::string(key) + "`");
}

JsonReadError duplicate_field(std::string_view key)
{
    return JsonReadError("duplicate field `" + std::string(key) + "`");
}

JsonReadError invalid_length(std::size_t found, std::string_view expected)
{
    return JsonReadError("invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

// Worded by how many variants there are: found "x" with {"a","b"} gives "unknown variant `x`,
// expected one of `a`, `b`"; with {"a"} it gives "expected `a`"; with none it gives "there are no
// variants".
JsonReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& variants)
{
    std::string text = "unknown variant `" + std::string(found) + "`, ";
    if (variants.size() == 0)
        return JsonReadError(text + "there are no variants");
    text += variants.size() == 1 ? "expected " : "expected one of ";
    // Puts ", " only between names, never before the first.
    bool first = true;
    for (std::string_view variant : variants) {
        if (!first)
            text += ", ";
        first = false;
        text += "`" + std::string(variant) + "`";
    }
    return JsonReadError(text);
}

} // namespace vendrel::rpc::protocol
