#include "vendrel/limit_server/connection.hpp"

#include "vendrel/limit_server/exec_call.hpp"
#include "vendrel/limit_server/fs_calls.hpp"
#include "vendrel/limit_server/messages.hpp"
#include "vendrel/wire/envelope_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <charconv>
#include <exception>
#include <iostream>

namespace bench::vendrel::limit {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;

namespace {

constexpr std::uint64_t largest_message = std::uint64_t{64} << 20;
// Frames queued before producers of items wait: enough to keep the socket busy, few enough that
// a producer never reads far ahead of what the peer takes.
constexpr std::size_t queued_frames = 16;
constexpr std::uint32_t grant_size = 100;
constexpr std::uint32_t grant_floor = 10;

struct Method {
    std::string_view service;
    std::string_view name;
    void (*serve)(Connection&, const Call&);
};

constexpr Method methods[] = {
    {"quenlo.api.FsApi", "fileAttributes", file_attributes},
    {"quenlo.api.FsApi", "readFile", read_file},
    {"quenlo.api.FsApi", "writeFile", write_file},
    {"quenlo.api.ExecApi", "exec", exec},
};

void report(const std::exception_ptr& failure)
{
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::cerr << "vendrel-limit-server: " << error.what() << std::endl;
    }
}

asio::awaitable<void> keep_alive(std::shared_ptr<Connection>, asio::awaitable<void> task)
{
    co_await std::move(task);
}

} // namespace

Connection::Connection(tcp::socket socket, std::string instance)
    : ws_(std::move(socket)), instance_(std::move(instance)), room_(ws_.get_executor())
{
}

void Connection::spawn(asio::awaitable<void> task)
{
    asio::co_spawn(executor(), keep_alive(shared_from_this(), std::move(task)), report);
}

asio::awaitable<void> Connection::serve()
{
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.read_message_max(largest_message);
    ws_.auto_fragment(false);
    const auto [refused] = co_await ws_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (refused)
        co_return; // a probe that only checks that the port listens
    ws_.text(true);
    for (;;) {
        buffer_.clear();
        const auto [error, size] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return;
        try {
            incoming_.read({static_cast<const char*>(buffer_.data().data()), size});
            dispatch(incoming_);
        } catch (const std::exception& failure) {
            std::cerr << "vendrel-limit-server: message dropped: " << failure.what() << std::endl;
        }
    }
}

void Connection::abandon()
{
    room_.abandon();
    for (const auto& [id, stream] : out_streams_)
        stream->abandon();
    out_streams_.clear();
    in_streams_.clear();
}

void Connection::dispatch(const wire::IncomingMessage& message)
{
    const auto type = message.type();
    const std::string id(message.id());
    if (type == "call") {
        call(message);
    } else if (type == "stream_next") {
        const auto count_text = message.member("count");
        std::uint32_t count = 0;
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        if (const auto found = out_streams_.find(id); found != out_streams_.end())
            found->second->granted(count);
    } else if (type == "stream_data") {
        item_arrived(id, message.member("data"));
    } else if (type == "stream_closed") {
        const auto error = message.member("error");
        peer_closed(id, error == "null" ? std::string_view() : error);
    }
    // "cancel_call" finds nothing to cancel: every call is answered before the next message is read.
}

void Connection::call(const wire::IncomingMessage& message)
{
    Call call{std::string(message.id()), std::string(message.origin()), {}};
    std::string scratch;
    const std::string service(message.string_member("service", scratch));
    const std::string name(message.string_member("method", scratch));
    for (const auto& method : methods) {
        if (method.service != service || method.name != name)
            continue;
        try {
            call.args = json::parse(message.member("args")).as_object();
            method.serve(*this, call);
        } catch (const std::exception& error) {
            fail(call, error.what());
        }
        return;
    }
    fail(call, "the limit server does not serve " + service + "/" + name);
}

void Connection::item_arrived(const std::string& id, std::string_view item)
{
    const auto found = in_streams_.find(id);
    if (found == in_streams_.end())
        return;
    const auto stream = found->second; // the handler may close the stream
    stream->on_item(item);
    if (--stream->grant >= grant_floor || !in_streams_.contains(id))
        return;
    stream->grant += grant_size;
    send(stream->route, stream_next(id, grant_size));
}

void Connection::peer_closed(const std::string& id, std::string_view error)
{
    if (const auto found = in_streams_.find(id); found != in_streams_.end()) {
        const auto stream = found->second;
        in_streams_.erase(found);
        stream->on_end(error);
        send(stream->route, stream_closed(id));
    } else if (const auto sending = out_streams_.find(id); sending != out_streams_.end()) {
        sending->second->closed_by_peer();
        out_streams_.erase(sending);
    }
}

void Connection::reply(const Call& call, std::string_view result)
{
    send(call.route, call_result(call.request, result));
}

void Connection::fail(const Call& call, std::string_view text)
{
    send(call.route, call_failure(call.request, text));
}

void Connection::send(std::string_view route, std::string_view payload)
{
    send_frame(wire::envelope(route, instance_, payload));
}

void Connection::send_frame(std::string frame)
{
    queue_.push_back(std::move(frame));
    if (writing_)
        return;
    writing_ = true;
    spawn(write_queued());
}

asio::awaitable<void> Connection::write_queued()
{
    while (!queue_.empty()) {
        const auto [error, size] =
            co_await ws_.async_write(asio::buffer(queue_.front()), asio::as_tuple(asio::use_awaitable));
        if (error) {
            queue_.clear(); // the peer is gone; serve() ends at its next read
            break;
        }
        queue_.pop_front();
        room_.notify();
    }
    writing_ = false;
    room_.notify();
}

asio::awaitable<void> Connection::room()
{
    while (queue_.size() >= queued_frames)
        co_await room_.wait();
}

std::shared_ptr<OutStream> Connection::open_out_stream(std::string_view id, std::string_view route)
{
    auto stream = std::make_shared<OutStream>(*this, std::string(id), std::string(route));
    out_streams_[stream->id()] = stream;
    return stream;
}

void Connection::forget_out_stream(const std::string& id)
{
    out_streams_.erase(id);
}

void Connection::open_in_stream(std::string_view id, InStream stream)
{
    stream.grant = grant_size;
    const auto& route = stream.route;
    send(route, stream_next(id, grant_size));
    in_streams_[std::string(id)] = std::make_shared<InStream>(std::move(stream));
}

void Connection::close_in_stream(const std::string& id)
{
    const auto found = in_streams_.find(id);
    if (found == in_streams_.end())
        return;
    send(found->second->route, stream_closed(id));
    in_streams_.erase(found);
}

void serve_connection(int socket, std::string instance)
{
    asio::io_context io(1);
    auto connection = std::make_shared<Connection>(tcp::socket(io, tcp::v4(), socket), std::move(instance));
    asio::co_spawn(io, keep_alive(connection, connection->serve()), [&io](const std::exception_ptr& failure) {
        report(failure);
        io.stop();
    });
    io.run();
    connection->abandon();
}

} // namespace bench::vendrel::limit
