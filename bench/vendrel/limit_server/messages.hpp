#pragma once

// The JSON texts the limit server writes, in the shapes vendrel writes them: RPC messages with
// "type" first, values inside results and items with their keys in ascending order.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace bench::vendrel::limit {

std::string call_result(std::string_view request, std::string_view result);
std::string call_failure(std::string_view request, std::string_view text);
std::string stream_next(std::string_view stream, std::uint32_t count);
// `error` is a failure record's JSON text, or "null" for a normal end.
std::string stream_closed(std::string_view stream, std::string_view error = "null");
// The opening of a "stream_data" message up to its "data" value.
std::string stream_data_start(std::string_view stream);

// A failure record that carries `text` as its request error.
std::string failure_info(std::string_view text);
// A successful service result holding the JSON value `value`.
std::string success(std::string_view value);
// The text of a system error as vendrel writes it: the system's description and the number.
std::string os_error_text(int error);
// A failed service result: the file-system error for the system error `error`, with `context`
// after the system's text when it is not empty.
std::string io_failure(int error, std::string_view context);

// The string argument `key` of a call; throws std::invalid_argument when it is missing or not a string.
std::string text_arg(const boost::json::object& args, std::string_view key);

// The local path of a protocol path argument ({"components":[...],"root":{"type":"/"}}); throws
// std::invalid_argument for anything else.
std::string local_path(const boost::json::value& path);

} // namespace bench::vendrel::limit
