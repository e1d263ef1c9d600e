#include "apis/tcp_socket_api.hpp"

#include "logging/logging.hpp"
#include "util/task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace vendrel::apis {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using rpc::protocol::Base64;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_chunk_size = 8192;

const logging::Logger& log()
{
    static const auto logger = logging::logger("apis::tcp_socket_api");
    return logger;
}

// The system's description of an error and its number, as peers read it.
std::string os_error_text(const boost::system::error_code& error)
{
    return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string connection_text(const tcp::socket& socket)
{
    boost::system::error_code ignored;
    const auto local = socket.local_endpoint(ignored);
    const auto peer = socket.remote_endpoint(ignored);
    return fmt::format("TcpStream {{ addr: {}:{}, peer: {}:{}, fd: {} }}", local.address().to_string(), local.port(),
                       peer.address().to_string(), peer.port(), const_cast<tcp::socket&>(socket).native_handle());
}

// Client to socket. Ending shuts the socket down for writing, so the TCP peer reads end of file.
// A write waiting for a peer that does not read is given up once the input stream has failed
// (the client gone, for one): otherwise it would hold the socket for as long as the peer lives.
asio::awaitable<void> tcp_input_pump(rpc::Receiver<Base64> input, std::shared_ptr<tcp::socket> socket)
{
    using namespace asio::experimental::awaitable_operators;
    while (auto item = co_await input.recv()) {
        const auto* chunk = std::get_if<Base64>(&*item);
        if (!chunk)
            break;
        log()->trace("Receiving: {}", chunk->debug_text());
        const auto bytes = chunk->as_bytes();
        auto racing = asio::async_write(*socket, asio::buffer(bytes.data(), bytes.size()), use_tuple) || input.failed();
        const auto written = co_await std::move(racing);
        if (written.index() == 1)
            break;
        if (const auto [error, count] = std::get<0>(written); error) {
            log()->error("Error on writing to tcp socket: {}", os_error_text(error));
            break;
        }
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
}

// Socket to client, in chunks of at most 8 KiB, each sent only when the client has room for it.
// Ends the output stream normally at end of file, after a read error, or once the client has
// closed the stream.
asio::awaitable<void> tcp_output_pump(std::shared_ptr<tcp::socket> socket, rpc::Sender<Base64> output)
{
    using namespace asio::experimental::awaitable_operators;
    std::array<std::uint8_t, read_chunk_size> buffer{};
    for (;;) {
        auto racing = socket->async_read_some(asio::buffer(buffer), use_tuple) || output.closed();
        auto read = co_await std::move(racing);
        if (read.index() == 1)
            break;
        const auto [error, count] = std::get<0>(read);
        if (error || count == 0)
            break;
        auto sending = output.send(Base64(buffer.data(), count));
        if (!co_await std::move(sending)) {
            log()->error("Error on writing to chan: {}", rpc::SendError::debug_text);
            break;
        }
    }
}

} // namespace

const rpc::MethodTable<TCPSocketApi>& TCPSocketApi::methods()
{
    static const rpc::MethodTable<TCPSocketApi> table{
        rpc::method("connect", &TCPSocketApi::connect, "port", "input", "output"),
    };
    return table;
}

asio::awaitable<void> TCPSocketApi::connect(Port port, rpc::Receiver<Base64> input, rpc::Sender<Base64> output)
{
    // Both directions use the socket, so both pumps run on one strand.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const auto strand = asio::make_strand(executor);
    auto socket = std::make_shared<tcp::socket>(strand);
    const tcp::endpoint target(asio::ip::address_v4::loopback(), port.value);
    if (const auto [error] = co_await socket->async_connect(target, use_tuple); error)
        throw std::runtime_error(os_error_text(error));
    log()->trace("Connected to {}", connection_text(*socket));
    util::spawn(strand, tcp_input_pump(std::move(input), socket));
    util::spawn(strand, tcp_output_pump(socket, std::move(output)));
}

} // namespace vendrel::apis

namespace vendrel::rpc {

apis::Port JsonCodec<apis::Port>::read(const json::value& value)
{
    const std::uint32_t port = read_json<std::uint32_t>(value);
    if (port > 0xffff)
        throw JsonReadError("out of range integral type conversion attempted");
    return apis::Port{static_cast<std::uint16_t>(port)};
}

} // namespace vendrel::rpc
