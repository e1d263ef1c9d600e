#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vendrel::apis {

// Failure of reading a typed value out of a parsed JSON value; its text is
// the reader message the peer receives.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "boolean `true`", "string \"x\"", "sequence", ...: how a found value is
// named inside reader messages.
std::string describe_found(const boost::json::value& found);

[[noreturn]] void fail_invalid_type(const boost::json::value& found, std::string_view expected);
[[noreturn]] void fail_invalid_value(const boost::json::value& found, std::string_view expected);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_invalid_length(std::size_t found, std::string_view expected);
[[noreturn]] void fail_unknown_variant(std::string_view tag, std::string_view expected);

} // namespace vendrel::apis
