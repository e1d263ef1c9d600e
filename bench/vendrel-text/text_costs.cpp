// What the daemon's text work costs per frame, outside any connection: writing and reading the
// frame of one 8 KiB readFile item (the RPC message is JSON text carried as a string inside the
// transport envelope's JSON), and Base64 of one 64 KiB chunk. Prints one result line of
// microseconds per operation.

#include "common/measure.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/protocol/transport_message.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using vendrel::rpc::protocol::Base64;
namespace protocol = vendrel::rpc::protocol;
namespace json = boost::json;

// Keeps the optimiser from dropping work whose result is otherwise unused.
volatile std::size_t sink = 0;

std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Microseconds per call of `work`: the best of several rounds of a twentieth of a second each, so
// that other work on the machine does not count.
double microseconds_per_call(const std::function<std::size_t()>& work)
{
    double best = 0;
    for (int round = 0; round < 7; ++round) {
        std::size_t calls = 0;
        const bench::Interval interval;
        do {
            for (int i = 0; i < 20; ++i)
                sink = sink + work();
            calls += 20;
        } while (interval.wall() < 0.05);
        const double per_call = interval.wall() * 1e6 / static_cast<double>(calls);
        best = round == 0 ? per_call : std::min(best, per_call);
    }
    return best;
}

// A readFile item as the daemon sends it: {"type":"success","value":"<base64>"} as the data of a
// stream_data message.
protocol::TransportMessage item_frame(const std::vector<std::uint8_t>& bytes)
{
    static const auto route = vendrel::util::UID::generate();
    json::object data{{"type", "success"}, {"value", vendrel::rpc::write_json(Base64(bytes))}};
    return protocol::make_envelope(route, route, protocol::StreamData{route, std::move(data)});
}

std::size_t read_item(const std::string& text)
{
    const auto message = protocol::read_transport_message(text);
    const auto rpc = std::get<protocol::Envelope>(message).parse_payload();
    const json::value& data = std::get<protocol::StreamData>(rpc).data;
    return vendrel::rpc::read_json<Base64>(data.at("value")).as_bytes().size();
}

} // namespace

int main()
{
    const std::vector<std::uint8_t> item = random_bytes(8192);
    const std::vector<std::uint8_t> chunk = random_bytes(65536);
    const std::string frame = protocol::to_json(item_frame(item));
    const std::string chunk_text = Base64(chunk).encode();

    const double write_frame = microseconds_per_call([&] { return protocol::to_json(item_frame(item)).size(); });
    const double read_frame = microseconds_per_call([&] { return read_item(frame); });
    const double encode = microseconds_per_call([&] { return Base64(chunk).encode().size(); });
    const double decode = microseconds_per_call([&] { return Base64::decode(chunk_text).as_bytes().size(); });
    bench::print_result({{"write_frame_us", write_frame},
                         {"read_frame_us", read_frame},
                         {"encode_us", encode},
                         {"decode_us", decode}});
}
