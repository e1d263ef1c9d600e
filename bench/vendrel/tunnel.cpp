// Bytes through a TCPSocketApi tunnel into a local sink, and straight into the same sink over
// loopback TCP as the reference.
#include "common/base64.hpp"
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench::vendrel {

namespace {

void check(bool ok, const char* what)
{
    // errno is read here, right after the failing call, before anything else can change it.
    if (!ok)
        throw std::system_error(errno, std::generic_category(), what);
}

// A TCP server on a free loopback port that takes one connection and reads it to its end.
class TcpSink {
public:
    // The address keeps port 0, so the kernel picks a free loopback port, which getsockname then
    // reads back; the reader thread starts here, so accept is already waiting before anyone
    // connects.
    TcpSink()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(listener_ >= 0, "socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        check(::listen(listener_, 1) == 0, "listen");
        socklen_t length = sizeof address;
        check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] { drain(); });
    }

    ~TcpSink()
    {
        // Joining blocks until the connection ends, or at once if wait() has already joined.
        if (reader_.joinable())
            reader_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Waits for the end of the connection: the bytes read and the moment the end arrived.
    std::pair<std::uint64_t, Clock::time_point> wait()
    {
        // Joining first means bytes_ and end_ are read only after the reader thread has finished
        // writing them.
        reader_.join();
        return {bytes_, end_};
    }

private:
    void drain()
    {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept leaves the count at 0, which print_transfer then reports as a mismatch.
        if (connection < 0)
            return;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const auto got = ::read(connection, buffer.data(), buffer.size());
            // A return of 0 means the peer shut down writing, and a negative return means an
            // error; both end the count.
            if (got <= 0)
                break;
            bytes_ += static_cast<std::uint64_t>(got);
        }
        // The end is stamped on the reader thread the moment end-of-stream arrives.
        end_ = Clock::now();
        ::close(connection);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread reader_;
    std::uint64_t bytes_ = 0;
    Clock::time_point end_;
};

void print_transfer(std::uint64_t expected, TcpSink& sink, Clock::time_point start, double client_cores)
{
    const auto [bytes, end] = sink.wait();
    // Any shortfall or surplus throws and prints no result.
    if (bytes != expected)
        throw std::runtime_error("the sink received " + std::to_string(bytes) + " bytes");
    print_result({{"bytes", static_cast<double>(bytes)},
                  {"seconds", std::chrono::duration<double>(end - start).count()},
                  {"client_cores", client_cores}});
}

} // namespace

void tunnel(const Options& options)
{
    const auto chunk = options.number("chunk", 65536);
    // Integer division drops the remainder: 100000 bytes in 65536-byte chunks sends one chunk and
    // expects 65536 bytes.
    const auto chunks = options.number("bytes") / chunk;
    // One chunk of text is made once and reused in every frame.
    const auto chunk_text = random_base64(chunk);
    TcpSink sink;
    const auto start = Clock::now();
    const Interval interval;
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        const auto request = session.new_id("connect");
        const auto input = session.new_id("input");
        const auto output = session.new_id("output");
        // The daemon connects to the sink's port: input carries bytes from this client toward the
        // sink, and output carries bytes back.
        session.call(request, tcp_service, "connect",
                     {{"port", sink.port()}, {"input", input}, {"output", output}});
        // The sink never writes, so this small grant only keeps the output stream open until it
        // closes.
        session.grant(output, 16);
        ChunkPusher pusher(session, input, session.data_frame(input, chunk_text), chunks);
        for (;;) {
            const auto message = co_await session.next();
            if (message.id == request)
                call_result(message);
            else if (message.is("stream_next", input))
                pusher.granted(message.count());
            else if (message.is("stream_closed", output))
                break;
        }
    });
    // The client cores are read after the session ends, and print_transfer then waits for the
    // sink.
    print_transfer(chunks * chunk, sink, start, interval.client_cores());
}

void direct_tcp(const Options& options)
{
    const auto chunk = options.number("chunk", 65536);
    const auto chunks = options.number("bytes") / chunk;
    // Plain TCP needs no encoding, so the chunk is raw bytes.
    const std::vector<char> data(chunk, 'x');
    TcpSink sink;
    const auto start = Clock::now();
    // Starting before the socket is made counts connection setup, much as tunnel counts its
    // session's connect.
    const Interval interval;
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(connection >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sink.port());
    check(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    for (std::uint64_t i = 0; i < chunks; ++i)
        for (std::size_t written = 0; written < chunk;) {
            // write may take only part of the chunk, so the loop resumes at the offset that has
            // been written.
            const auto put = ::write(connection, data.data() + written, chunk - written);
            check(put > 0, "write");
            written += static_cast<std::size_t>(put);
        }
    ::shutdown(connection, SHUT_WR);
    print_transfer(chunks * chunk, sink, start, interval.client_cores());
    ::close(connection);
}

} // namespace bench::vendrel
