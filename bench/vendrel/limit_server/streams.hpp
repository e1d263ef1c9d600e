#pragma once

#include "vendrel/limit_server/wakeup.hpp"
#include "vendrel/wire/envelope_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bench::vendrel::limit {

// The most bytes one item of a stream carries.
constexpr std::size_t item_size = 8192;

class Connection;

// A stream the server sends. Every message on it, each item and the final "stream_closed", spends
// one credit that the peer granted with "stream_next"; the peer may close it at any time.
class OutStream {
public:
    OutStream(Connection& connection, std::string id, std::string route);

    const std::string& id() const { return id_; }
    // Waits for a credit and for room in the connection's outgoing queue; false once the peer has
    // closed the stream, after which nothing more may be sent on it.
    boost::asio::awaitable<bool> ready();
    // The frame of an item, written up to its "data" value: the caller appends the value's JSON and
    // hands the frame to send().
    wire::EnvelopeWriter item() const;
    // Sends an item, spending a credit that ready() found.
    void send(wire::EnvelopeWriter item);
    // Ends the stream with `error` ("null" for a normal end), spending a credit that ready() found.
    void end(std::string_view error = "null");

    // The peer's "stream_next" and "stream_closed".
    void granted(std::uint32_t count);
    void closed_by_peer();
    // The connection is gone: ends the coroutine waiting to send, if any.
    void abandon() { wakeup_.abandon(); }

private:
    Connection& connection_;
    std::string id_;
    std::string route_;
    std::string item_start_;
    std::uint64_t credit_ = 0;
    bool closed_ = false;
    Wakeup wakeup_;
};

// Sends `item` (the JSON text of one item) and then the end of `stream`, as credit allows.
boost::asio::awaitable<void> send_last_item(std::shared_ptr<OutStream> stream, std::string item);
// Ends `stream` with `error` ("null" for a normal end) as soon as credit allows.
boost::asio::awaitable<void> end_stream(std::shared_ptr<OutStream> stream, std::string error = "null");

// A stream the peer sends, with what the call that took it does with its items and its end. The
// connection grants the peer 100 items at once and 100 more whenever fewer than 10 remain.
struct InStream {
    std::string route;
    // Takes the JSON text of one item.
    std::function<void(std::string_view item)> on_item;
    // Takes the failure record the peer ended the stream with, empty for a normal end.
    std::function<void(std::string_view error)> on_end;
    std::uint32_t grant = 0;
};

} // namespace bench::vendrel::limit
