#pragma once

// What the serialization context collects: the streams met while a call's arguments are read or
// its results and stream items are written. The executor registers them with the connection.

#include "rpc/protocol/base64.hpp"
#include "rpc/protocol/failure_info.hpp"
#include "rpc/stream_link.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::rpc {

struct StreamRecord;
class StreamBudget;
using StreamRecords = std::vector<StreamRecord>;

// An item already written as the whole text of its message, for the link of its stream.
struct WrittenMessage {
    std::string text;
};

// One pull of a stream the daemon sends.
struct PulledData {
    // The item's JSON value, its bytes to be written straight into the message text, or that text.
    std::variant<boost::json::value, protocol::ByteContent, WrittenMessage> value;
    StreamRecords records; // streams met while writing the item
};
struct PulledEnd {};
using Pull = std::variant<PulledData, PulledEnd, protocol::FailureInfo>;

// Sends one item of a stream, its credit taken; false when the connection no longer sends.
using ItemSend = std::function<boost::asio::awaitable<bool>(PulledData)>;

// Yields the items of a stream the daemon sends, one pull at a time.
class ItemSource {
public:
    virtual ~ItemSource() = default;
    // The connection took the stream, before its pump starts: its credit, how an item is sent, and
    // where its messages go.
    virtual void attach(const std::shared_ptr<StreamBudget>&, const ItemSend&, const StreamLink&) {}
    virtual boost::asio::awaitable<Pull> next() = 0;
};

// The answer of the push closure of a stream the daemon receives.
struct Accepted {
    StreamRecords records; // streams met while reading the item
};
struct ReceiverDead {};
struct BufferFull {};
struct NotDeserializable {
    std::string failure_text;
};
struct NotFound {};
using PushOutcome = std::variant<Accepted, ReceiverDead, BufferFull, NotDeserializable, NotFound>;

// The connection's side of a stream the daemon receives: hands each "stream_data" to the
// stream's buffer without waiting. Releasing it without `end` ends the stream as interrupted.
class PushClosure {
public:
    virtual ~PushClosure() = default;
    virtual PushOutcome push(const boost::json::value& data) = 0;
    // The peer ended the stream (with its failure, if any); also used for the daemon's own
    // abnormal ends. The first end wins and reaches the service after the buffered items.
    virtual void end(std::optional<protocol::FailureInfo> failure) = 0;
    // True for the first caller only: that caller sends the stream's one "stream_closed".
    virtual bool claim_closing() = 0;
};

// The forwarding side of a stream the daemon receives: moves items from the buffer to the
// service, granting credits to the peer as they are taken.
class ForwardFactory {
public:
    virtual ~ForwardFactory() = default;
    virtual boost::asio::awaitable<void> forward(StreamLink link) = 0;
    virtual bool claim_closing() = 0;
};

struct ToRemoteStream {
    util::UID id;
    std::unique_ptr<ItemSource> source;
};

struct FromRemoteStream {
    util::UID id;
    std::unique_ptr<PushClosure> push;
    std::unique_ptr<ForwardFactory> forward;
};

struct StreamRecord : std::variant<ToRemoteStream, FromRemoteStream> {
    using variant::variant;
};

} // namespace vendrel::rpc
