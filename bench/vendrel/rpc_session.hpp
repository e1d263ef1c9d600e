#pragma once

#include "common/ws_client.hpp"
#include "vendrel/wire/incoming_message.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench::vendrel {

inline constexpr std::string_view fs_service = "quenlo.api.FsApi";
inline constexpr std::string_view exec_service = "quenlo.api.ExecApi";
inline constexpr std::string_view watch_service = "quenlo.api.WatchApi";
inline constexpr std::string_view tcp_service = "quenlo.api.TCPSocketApi";

// Buffers that the accessors of a message reuse from one message to the next.
struct MessageScratch {
    std::string text;
    std::vector<wire::Member> members;
};

// One RPC message the daemon sent (or a reference server sent back), read without building a JSON
// tree. Its texts are views into the session's last frame: they stay valid until the session's next().
class RpcMessage {
public:
    RpcMessage(wire::IncomingMessage& message, MessageScratch& scratch);

    std::string_view type;
    // The "requestId" or the "streamId".
    std::string_view id;

    bool is(std::string_view kind, std::string_view of) const { return type == kind && id == of; }
    // The message's JSON text.
    std::string_view text() const { return message_->payload(); }
    // A member's value, parsed; null when the message has no such member.
    boost::json::value member(std::string_view key) const;
    // The "count" of a "stream_next".
    std::uint32_t count() const;
    // The base64 text of a stream item that is a plain base64 string.
    std::string_view chunk() const;
    // The base64 text of a stream item that is a successful result holding a base64 string; throws
    // on a failure.
    std::string_view success_chunk() const;

private:
    wire::IncomingMessage* message_;
    MessageScratch* scratch_;
};

// The RPC peer of one connection: calls and stream messages in envelopes from this session's route.
class RpcSession {
public:
    explicit RpcSession(asio::io_context& io);

    asio::awaitable<void> connect(std::uint16_t port) { return ws_.connect(port); }
    std::string new_id(std::string_view prefix);

    void call(std::string_view request_id, std::string_view service, std::string_view method,
              const boost::json::object& args);
    // The same with the arguments' JSON text, for calls sent again and again.
    void call(std::string_view request_id, std::string_view service, std::string_view method,
              std::string_view args);
    void grant(std::string_view stream, std::uint32_t count);
    void close_stream(std::string_view stream);
    // One "stream_data" frame with a base64 chunk, built once and sent as often as needed.
    Frame data_frame(std::string_view stream, std::string_view base64) const;
    void send(Frame frame) { ws_.send(std::move(frame)); }
    void reset() { ws_.reset(); }

    asio::awaitable<RpcMessage> next();

private:
    std::string envelope(std::string_view payload) const;

    WsClient ws_;
    std::string route_;
    std::uint64_t ids_ = 0;
    wire::IncomingMessage incoming_;
    MessageScratch scratch_;
};

// The "result" of a reply to a call; throws when the call failed.
boost::json::value call_result(const RpcMessage& reply);
// The value of a successful RpcResult (a call's result or a stream item); throws on a failure.
const boost::json::value& success_of(const boost::json::value& rpc_result);

// A path as the daemon's protocol writes it.
boost::json::object protocol_path(std::string_view local);

// Keeps a generous credit window open on a stream the daemon sends: the window is granted at once and
// topped up by half whenever half of it has been used.
class CreditWindow {
public:
    CreditWindow(RpcSession& session, std::string stream, std::uint32_t window = 4096);
    void consumed();

private:
    RpcSession& session_;
    std::string stream_;
    std::uint32_t window_;
    std::uint32_t used_ = 0;
};

// Sends copies of one chunk frame on a stream the daemon receives, as fast as the daemon's credits allow.
class ChunkPusher {
public:
    ChunkPusher(RpcSession& session, std::string stream, Frame chunk, std::uint64_t chunks);
    // A "stream_next" for this stream: sends what the new credit allows; the last chunk is followed
    // by the end of the stream.
    void granted(std::uint32_t count);
    bool done() const { return sent_ == chunks_; }

private:
    RpcSession& session_;
    std::string stream_;
    Frame chunk_;
    std::uint64_t chunks_;
    std::uint64_t sent_ = 0;
    std::uint64_t credit_ = 0;
};

// Runs `body`, which moves bytes and returns how many, on a fresh connection, and prints the bytes,
// the seconds `body` took and the cores the client kept busy meanwhile.
void run_transfer(std::uint16_t port, std::function<asio::awaitable<std::uint64_t>(RpcSession&)> body);

// Runs `body` on a fresh connection to the daemon in this thread until it ends; rethrows its failure.
void run_session(std::uint16_t port, std::function<asio::awaitable<void>(RpcSession&)> body);

} // namespace bench::vendrel
