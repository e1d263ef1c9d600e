// The ceiling of the load generator's receiving side: a replay thread writes the same readFile item
// frame again and again, as raw WebSocket bytes straight into the socket, and the client takes
// them through the very path of the readFile figure (WebSocket read, envelope, payload, base64).
// Nothing on the sending side costs more than a memory copy, so the rate is what the client can
// take at most; on a busy machine the bytes per second of the client thread's own CPU time tell
// it better than the wall time.
#include "common/base64.hpp"
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"
#include "vendrel/wire/envelope_writer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include <time.h>
#include <vector>

namespace bench::vendrel {

namespace {

using asio::ip::tcp;

constexpr std::size_t item_size = 8192;
constexpr std::size_t frames_per_write = 64;

double thread_cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One unmasked WebSocket text frame carrying a readFile item, as the daemon sends it.
std::string item_frame()
{
    const std::string chunk = random_base64(item_size);
    const std::string payload =
        R"({"type":"stream_data","streamId":"content","data":{"type":"success","value":")" + chunk + R"("}})";
    const std::string text = wire::envelope("bench-ceiling", "bench-replay", payload);
    std::string frame = {'\x81', 126, static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xff)};
    return frame + text;
}

// Accepts one WebSocket connection and, once the client's call has come, writes `frames` copies of
// the item frame into it.
void replay(tcp::acceptor& acceptor, std::uint64_t frames)
{
    beast::websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    beast::flat_buffer call;
    ws.read(call);
    std::string batch;
    const std::string frame = item_frame();
    for (std::size_t i = 0; i < frames_per_write; ++i)
        batch += frame;
    for (std::uint64_t sent = 0; sent < frames; sent += frames_per_write) {
        const auto count = std::min<std::uint64_t>(frames_per_write, frames - sent);
        asio::write(ws.next_layer(), asio::buffer(batch.data(), count * frame.size()));
    }
}

} // namespace

void read_ceiling(const Options& options)
{
    const auto frames = options.number("frames");
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::jthread replaying([&] { replay(acceptor, frames); });
    std::uint64_t bytes = 0;
    double seconds = 0;
    double thread_cpu = 0;
    run_session(acceptor.local_endpoint().port(), [&](RpcSession& session) -> asio::awaitable<void> {
        session.call(session.new_id("read"), fs_service, "readFile", std::string_view("{}"));
        const Interval interval;
        const double cpu_start = thread_cpu_seconds();
        std::string decoded;
        for (std::uint64_t i = 0; i < frames; ++i) {
            const auto message = co_await session.next();
            bytes += base64_decode(message.success_chunk(), decoded);
        }
        seconds = interval.wall();
        thread_cpu = thread_cpu_seconds() - cpu_start;
    });
    print_result({{"bytes", static_cast<double>(bytes)},
                  {"seconds", seconds},
                  {"client_thread_cpu_seconds", thread_cpu},
                  {"bytes_per_client_cpu_second", static_cast<double>(bytes) / thread_cpu}});
}

} // namespace bench::vendrel
