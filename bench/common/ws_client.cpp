#include "common/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bench {

namespace {
constexpr std::uint64_t largest_message = std::uint64_t{1} << 30;
}

WsClient::WsClient(asio::io_context& io) : ws_(io) {}

asio::awaitable<void> WsClient::connect(std::uint16_t port)
{
    const asio::ip::tcp::endpoint daemon(asio::ip::address_v4::loopback(), port);
    co_await ws_.next_layer().async_connect(daemon, asio::use_awaitable);
    ws_.next_layer().socket().set_option(asio::ip::tcp::no_delay(true));
    ws_.read_message_max(largest_message);
    ws_.auto_fragment(false);
    ws_.text(true);
    co_await ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::use_awaitable);
}

void WsClient::send(std::string frame)
{
    send(std::make_shared<const std::string>(std::move(frame)));
}

void WsClient::send(Frame frame)
{
    queue_.push_back(std::move(frame));
    if (writing_)
        return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), write_queued(), [](const std::exception_ptr& failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

asio::awaitable<void> WsClient::write_queued()
{
    while (!queue_.empty()) {
        const Frame frame = queue_.front();
        co_await ws_.async_write(asio::buffer(*frame), asio::use_awaitable);
        queue_.pop_front();
    }
    writing_ = false;
}

asio::awaitable<std::string_view> WsClient::receive()
{
    buffer_.clear();
    co_await ws_.async_read(buffer_, asio::use_awaitable);
    co_return std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size());
}

} // namespace bench
