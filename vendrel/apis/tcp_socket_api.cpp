#include "apis/tcp_socket_api.hpp"

#include "apis/reader_progress.hpp"
#include "logging/logging.hpp"
#include "util/task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace vendrel::apis {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using rpc::protocol::Base64;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_chunk_size = 8192;
constexpr std::chrono::seconds acknowledgement_check_interval{1};

const logging::Logger& tcp_socket_log()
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

// How the input stream ended, as far as the socket is concerned.
enum class InputEnd { normal, cut_short, write_failed };

// Bytes sent on the socket that the peer has not acknowledged yet.
std::uint64_t unacknowledged(tcp::socket& socket)
{
    int queued = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0)
        return 0;
    return static_cast<std::uint64_t>(queued);
}

// Waits until the peer has acknowledged every byte sent, and the end of the stream. A peer that
// reads is usually done within milliseconds: the checks start often and grow rarer.
asio::awaitable<void> until_acknowledged(tcp::socket& socket)
{
    asio::steady_timer timer(socket.get_executor());
    std::chrono::milliseconds interval{1};
    while (unacknowledged(socket) > 0) {
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
        interval = std::min<std::chrono::milliseconds>(interval * 2, acknowledgement_check_interval);
    }
}

// Writes the input stream's chunks to the socket, then shuts the socket down for writing. After a
// stream cut short (an error from the client, its route or connection gone) every chunk accepted
// before the cut is still delivered, and the socket is kept until the peer has acknowledged it all.
asio::awaitable<InputEnd> forward_input(rpc::Receiver<Base64>& input, tcp::socket& socket,
                                        std::atomic<std::uint64_t>& written)
{
    InputEnd end = InputEnd::normal;
    while (auto item = co_await input.recv()) {
        const auto* chunk = std::get_if<Base64>(&*item);
        if (!chunk) {
            end = InputEnd::cut_short;
            break;
        }
        tcp_socket_log()->trace("Receiving: {}", chunk->debug_text());
        auto writing = write_counting(socket, chunk->as_bytes(), written);
        if (const auto error = co_await std::move(writing)) {
            tcp_socket_log()->error("Error on writing to tcp socket: {}", os_error_text(error));
            end = InputEnd::write_failed;
            break;
        }
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (end == InputEnd::cut_short)
        co_await until_acknowledged(socket);
    co_return end;
}

// Ends the connection with a reset rather than a clean end of file, so that the peer can tell its
// stream was cut.
void reset(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Client to socket. The peer reads end of file once the input has ended, normally or cut short
// (then after every accepted byte). Only a peer that stops reading after a cut is given up: the
// connection is reset once it has acknowledged nothing for stall_limit.
asio::awaitable<void> tcp_input_pump(rpc::Receiver<Base64> input, std::shared_ptr<tcp::socket> socket)
{
    using namespace asio::experimental::awaitable_operators;
    std::atomic<std::uint64_t> written = 0;
    const auto acknowledged = [&written, &socket] { return written - unacknowledged(*socket); };
    auto forwarding = forward_input(input, *socket, written) || stalled_after_cut(input, acknowledged);
    const auto outcome = co_await std::move(forwarding);
    if (outcome.index() == 1) {
        tcp_socket_log()->debug("The peer of {} stopped reading input cut short: resetting the connection",
                     connection_text(*socket));
        reset(*socket);
    }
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
            tcp_socket_log()->error("Error on writing to chan: {}", rpc::SendError::debug_text);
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
    tcp_socket_log()->trace("Connected to {}", connection_text(*socket));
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
