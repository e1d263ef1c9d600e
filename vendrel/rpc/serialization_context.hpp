#pragma once

// The per-thread collector of the streams met while one JSON value is read or written. Reading a
// `Sender` or `Receiver` argument and writing a `Deferred` register their stream here; whoever
// installed the context takes the records back and registers them with the connection.
//
// A context is installed only around synchronous reading or writing, never across a suspension.

#include "rpc/json_codec.hpp"
#include "rpc/stream_record.hpp"

#include <boost/json/value.hpp>

#include <exception>
#include <utility>

namespace vendrel::rpc {

class SerializationContext {
public:
    // Installs an empty context on this thread (a second one is a programming error).
    static void install();
    // Removes this thread's context and returns its records in registration order.
    static StreamRecords take_back();
    // Appends a record to this thread's context. Without a context the record is released, which
    // closes the stream's local ends, and the answer is false.
    static bool register_stream(StreamRecord record);
};

// Runs `body` inside a fresh context and returns its result with the records collected. When
// `body` throws, the context is taken back, its records released, and the exception passed on.
template <class Body>
auto collect_streams(Body&& body) -> std::pair<decltype(body()), StreamRecords>
{
    SerializationContext::install();
    try {
        auto result = body();
        return {std::move(result), SerializationContext::take_back()};
    } catch (...) {
        SerializationContext::take_back();
        throw;
    }
}

// One stream item written within its own context.
template <class T>
std::pair<boost::json::value, StreamRecords> serialize_in_context(const T& item)
{
    return collect_streams([&] { return write_json(item); });
}

// One stream item read within its own context.
template <class T>
std::pair<T, StreamRecords> deserialize_in_context(const boost::json::value& value)
{
    return collect_streams([&] { return read_json<T>(value); });
}

} // namespace vendrel::rpc
