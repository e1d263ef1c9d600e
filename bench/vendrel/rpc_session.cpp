/*
 * Sends calls and stream messages as hand-built JSON text, each wrapped in an envelope addressed
 * from this process's route to the daemon's route, and reads replies without building a JSON tree.
 * next() reads each frame into the session's one IncomingMessage and returns an RpcMessage that
 * points at it and at the session's shared scratch buffers, so a message's views last only until
 * the next next(). CreditWindow and ChunkPusher handle stream credit: the first keeps granting
 * "stream_next" credit, and the second spends the daemon's credit on a shared chunk frame.
 * run_session drives a coroutine on a one-thread io_context, and run_transfer times such a
 * coroutine.
 */
#include "vendrel/rpc_session.hpp"

#include "common/measure.hpp"
#include "vendrel/wire/envelope_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <stdexcept>

#include <unistd.h>

namespace bench::vendrel {

namespace json = boost::json;

namespace {

// Every envelope is addressed to this route; replies come back to the session's own route.
constexpr std::string_view daemon_route = "bench-daemon";

std::string_view text_of(const json::object& object, std::string_view key)
{
    const auto* value = object.if_contains(key);
    // An absent or non-string member yields an empty view, so callers comparing it with "success"
    // get a mismatch instead of an exception.
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

std::string string_token(std::string_view text)
{
    std::string token;
    // Gives the quoted JSON string token that the hand-built payloads below splice in for ids,
    // names and base64 text.
    wire::append_string(token, text);
    return token;
}

} // namespace

RpcMessage::RpcMessage(wire::IncomingMessage& message, MessageScratch& scratch)
    : type(message.type()), id(message.id()), message_(&message), scratch_(&scratch)
{
}

json::value RpcMessage::member(std::string_view key) const
{
    const auto value = message_->member(key);
    // Only the member's own text is parsed; an absent member gives empty text and so a null value
    // instead of a parse error.
    return value.empty() ? json::value() : json::parse(value);
}

std::uint32_t RpcMessage::count() const
{
    const auto text = message_->member("count");
    std::uint32_t count = 0;
    // The whole text must be a uint32 in decimal: "16" gives 16, while "", "16x" or a value above
    // 4294967295 throws.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("bad count in " + std::string(text));
    return count;
}

std::string_view RpcMessage::chunk() const
{
    // Uses the shared scratch text as its buffer, so the returned view may be overwritten by the
    // next accessor call.
    return message_->string_member("data", scratch_->text);
}

std::string_view RpcMessage::success_chunk() const
{
    auto& members = scratch_->members;
    // Fills the shared members vector with the "data" object's members, and the lookups below
    // search that vector.
    message_->object_member("data", members);
    const auto* kind = wire::find_member(members, "type");
    const auto* value = wire::find_member(members, "value");
    // A missing "type" or "value", or any type other than "success", throws with the raw "data"
    // text.
    if (!kind || !value || wire::member_string(*kind, scratch_->text) != "success")
        throw std::runtime_error("failure: " + std::string(message_->member("data")));
    return wire::member_string(*value, scratch_->text);
}

// The route carries the process id, for example pid 4242 gives "bench-4242", so that the daemon
// routes replies back to this process.
RpcSession::RpcSession(asio::io_context& io) : ws_(io), route_("bench-" + std::to_string(::getpid())) {}

std::string RpcSession::new_id(std::string_view prefix)
{
    // The counter is pre-incremented and kept per session, so the ids run "attrs-1", "attrs-2" and
    // so on, and never repeat within one session.
    return std::string(prefix) + "-" + std::to_string(++ids_);
}

std::string RpcSession::envelope(std::string_view payload) const
{
    return wire::envelope(daemon_route, route_, payload);
}

void RpcSession::call(std::string_view request_id, std::string_view service, std::string_view method,
                      const json::object& args)
{
    // Serializes the object and delegates, so both overloads send the same frame.
    call(request_id, service, method, json::serialize(args));
}

void RpcSession::call(std::string_view request_id, std::string_view service, std::string_view method,
                      std::string_view args)
{
    // The args text is spliced in verbatim, so it must already be valid JSON.
    ws_.send(envelope(R"({"type":"call","requestId":)" + string_token(request_id) + R"(,"service":)" +
                      string_token(service) + R"(,"method":)" + string_token(method) + R"(,"args":)" +
                      std::string(args) + "}"));
}

void RpcSession::grant(std::string_view stream, std::uint32_t count)
{
    // The count tells the daemon how many more items it may send on this stream.
    ws_.send(envelope(R"({"type":"stream_next","streamId":)" + string_token(stream) + R"(,"count":)" +
                      std::to_string(count) + "}"));
}

void RpcSession::close_stream(std::string_view stream)
{
    // Ends a stream this client sends on; the null error marks a normal end.
    ws_.send(envelope(R"({"type":"stream_closed","streamId":)" + string_token(stream) + R"(,"error":null})"));
}

Frame RpcSession::data_frame(std::string_view stream, std::string_view base64) const
{
    // The frame is built once as a shared const string, so pushing the same chunk many times costs
    // no re-encoding.
    return std::make_shared<const std::string>(envelope(R"({"type":"stream_data","streamId":)" +
                                                        string_token(stream) + R"(,"data":)" +
                                                        string_token(base64) + "}"));
}

asio::awaitable<RpcMessage> RpcSession::next()
{
    // Overwrites incoming_, which makes the views of every earlier RpcMessage stale.
    incoming_.read(co_await ws_.receive());
    co_return RpcMessage(incoming_, scratch_);
}

json::value call_result(const RpcMessage& reply)
{
    // Any other type, including "call_failure", throws with the whole message text.
    if (reply.type != "call_result")
        throw std::runtime_error("call failed: " + std::string(reply.text()));
    return reply.member("result");
}

const json::value& success_of(const json::value& rpc_result)
{
    // as_object throws when the result is not an object, and at throws when a success has no
    // "value".
    if (text_of(rpc_result.as_object(), "type") != "success")
        throw std::runtime_error("failure: " + json::serialize(rpc_result));
    return rpc_result.at("value");
}

json::object protocol_path(std::string_view local)
{
    json::array components;
    std::size_t start = 0;
    // Splits on '/' and drops empty pieces, so "/tmp//a/" gives ["tmp","a"]; "tmp/a" gives the
    // same path, because the root is always "/".
    while (start < local.size()) {
        auto end = local.find('/', start);
        if (end == std::string_view::npos)
            end = local.size();
        if (end > start)
            components.emplace_back(local.substr(start, end - start));
        start = end + 1;
    }
    return {{"root", {{"type", "/"}}}, {"components", std::move(components)}};
}

CreditWindow::CreditWindow(RpcSession& session, std::string stream, std::uint32_t window)
    : session_(session), stream_(std::move(stream)), window_(window)
{
    // The whole window is granted at once, before any item arrives.
    session_.grant(stream_, window_);
}

void CreditWindow::consumed()
{
    // With the default 4096, the 2048th item grants 2048 more and starts counting again; a window
    // of 1 gives 1/2 = 0, so every item is granted back at once.
    if (++used_ < window_ / 2)
        return;
    session_.grant(stream_, used_);
    used_ = 0;
}

ChunkPusher::ChunkPusher(RpcSession& session, std::string stream, Frame chunk, std::uint64_t chunks)
    : session_(session), stream_(std::move(stream)), chunk_(std::move(chunk)), chunks_(chunks)
{
}

void ChunkPusher::granted(std::uint32_t count)
{
    // Credit accumulates across grants, and each frame sent spends one; credit left over after the
    // last chunk is never used.
    credit_ += count;
    for (; credit_ > 0 && sent_ < chunks_; --credit_) {
        session_.send(chunk_);
        if (++sent_ == chunks_)
            session_.close_stream(stream_);
    }
}

void run_session(std::uint16_t port, std::function<asio::awaitable<void>(RpcSession&)> body)
{
    // The concurrency hint of 1 matches the single thread that runs the context.
    asio::io_context io(1);
    RpcSession session(io);
    std::exception_ptr failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await session.connect(port);
            co_await body(session);
        },
        [&](const std::exception_ptr& error) {
            // The error is null when the body finished normally; stopping the context lets run()
            // return even while other work on the socket is still pending.
            failure = error;
            io.stop();
        });
    io.run();
    // The failure is rethrown on the caller's thread, after the event loop has ended.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace bench::vendrel

namespace bench::vendrel {

void run_transfer(std::uint16_t port, std::function<asio::awaitable<std::uint64_t>(RpcSession&)> body)
{
    std::uint64_t bytes = 0;
    double seconds = 0;
    double client_cores = 0;
    run_session(port, [&](RpcSession& session) -> asio::awaitable<void> {
        // The Interval starts inside the body, after connect, so connection setup is left out of
        // the seconds and the cores.
        const Interval interval;
        bytes = co_await body(session);
        seconds = interval.wall();
        client_cores = interval.client_cores();
    });
    // Prints only after the session has ended and run_session has returned.
    print_result({{"bytes", static_cast<double>(bytes)}, {"seconds", seconds}, {"client_cores", client_cores}});
}

} // namespace bench::vendrel
