#pragma once

// The texts of JSON reading failures, worded as the peers' own JSON libraries word them
// ("invalid type: null, expected u32", "missing field `x`", ...). The message readers and the
// typed readers of call arguments and stream items throw what is built here.

#include "logging/failure.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::rpc::protocol {

// A JSON value could not be read as the type asked for; text() is the text the peer receives.
class JsonReadError : public logging::Failure {
public:
    using logging::Failure::Failure;
};

// How a found value is named: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_found(const boost::json::value& found);

JsonReadError invalid_type(const boost::json::value& found, std::string_view expected);
JsonReadError invalid_value(const boost::json::value& found, std::string_view expected);
JsonReadError missing_field(std::string_view key);
JsonReadError duplicate_field(std::string_view key);
JsonReadError invalid_length(std::size_t found, std::string_view expected);
JsonReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& variants);

} // namespace vendrel::rpc::protocol
