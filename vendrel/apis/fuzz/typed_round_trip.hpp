#pragma once

// The invariant of the typed readers: a JSON value that reads as a T is written back as JSON
// text, and that text, parsed as the daemon parses frames, reads as an equal T. Reading fails
// only with JsonReadError (the executor and the stream readers expect nothing else).

#include "fuzz_check.hpp"
#include "rpc/json_codec.hpp"
#include "rpc/protocol/json_text.hpp"

#include <optional>
#include <string>

namespace vendrel::fuzz {

// The T that `value` reads as, or nullopt when the reader refuses it.
template <class T>
std::optional<T> read_or_refuse(const boost::json::value& value)
{
    try {
        return rpc::read_json<T>(value);
    } catch (const rpc::protocol::JsonReadError&) {
        return std::nullopt;
    }
}

template <class T>
std::optional<T> check_typed_round_trip(const boost::json::value& value)
{
    std::optional<T> read = read_or_refuse<T>(value);
    if (!read)
        return read;
    const std::string text = rpc::protocol::to_json_text(rpc::write_json(*read));
    const std::optional<T> again = read_or_refuse<T>(rpc::protocol::parse_json(text).value);
    require(again.has_value(), "a written value reads again");
    require(*again == *read, "a written value reads again as an equal value");
    return read;
}

} // namespace vendrel::fuzz
