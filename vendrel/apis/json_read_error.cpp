#include "apis/json_read_error.hpp"

#include "apis/debug_text.hpp"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <fmt/format.h>

namespace vendrel::apis {
namespace {

// A float is always shown with a decimal point, "1.0" rather than "1".
std::string describe_double(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
        return fmt::format("{:.1f}", value);
    }
    return fmt::format("{}", value);
}

} // namespace

std::string describe_found(const boost::json::value& found)
{
    switch (found.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return found.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64: return fmt::format("integer `{}`", found.get_int64());
    case boost::json::kind::uint64: return fmt::format("integer `{}`", found.get_uint64());
    case boost::json::kind::double_: return "floating point `" + describe_double(found.get_double()) + "`";
    case boost::json::kind::string: return "string " + quoted_debug(found.get_string());
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
    }
    return "unknown";
}

void fail_invalid_type(const boost::json::value& found, std::string_view expected)
{
    throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

void fail_invalid_value(const boost::json::value& found, std::string_view expected)
{
    throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_found(found), expected));
}

void fail_missing_field(std::string_view key)
{
    throw JsonReadError(fmt::format("missing field `{}`", key));
}

void fail_invalid_length(std::size_t found, std::string_view expected)
{
    throw JsonReadError(fmt::format("invalid length {}, expected {}", found, expected));
}

void fail_unknown_variant(std::string_view tag, std::string_view expected)
{
    throw JsonReadError(fmt::format("unknown variant `{}`, expected {}", tag, expected));
}

} // namespace vendrel::apis
