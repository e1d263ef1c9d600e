#pragma once

#include "common/ws_client.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bench::vendrel {

inline constexpr std::string_view fs_service = "quenlo.api.FsApi";
inline constexpr std::string_view exec_service = "quenlo.api.ExecApi";
inline constexpr std::string_view tcp_service = "quenlo.api.TCPSocketApi";

// One RPC message the daemon sent (or the echo server sent back): its kind, the request or stream it
// belongs to, and the whole payload.
struct RpcMessage {
    std::string type;
    std::string id;
    boost::json::object body;

    bool is(std::string_view kind, std::string_view of) const { return type == kind && id == of; }
};

// The RPC peer of one connection: calls and stream messages in envelopes from this session's route.
class RpcSession {
public:
    explicit RpcSession(asio::io_context& io);

    asio::awaitable<void> connect(std::uint16_t port) { return ws_.connect(port); }
    std::string new_id(std::string_view prefix);

    void call(std::string_view request_id, std::string_view service, std::string_view method,
              boost::json::object args);
    void grant(std::string_view stream, std::uint32_t count);
    void close_stream(std::string_view stream);
    // One "stream_data" frame with a base64 chunk, built once and sent as often as needed.
    Frame data_frame(std::string_view stream, std::string_view base64) const;
    void send(Frame frame) { ws_.send(std::move(frame)); }

    asio::awaitable<RpcMessage> next();

private:
    std::string envelope(const boost::json::object& payload) const;

    WsClient ws_;
    std::string route_;
    std::uint64_t ids_ = 0;
};

// The "result" of a reply to a call; throws when the call failed.
const boost::json::value& call_result(const RpcMessage& reply);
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
