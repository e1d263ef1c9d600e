// The reader of transport messages, as the connection applies it to each WebSocket text frame;
// an envelope's payload is then read as an RPC message, as the executor does.

#include "message_round_trip.hpp"
#include "rpc/protocol/transport_message.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vendrel::rpc::protocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message =
        vendrel::fuzz::check_round_trip(text, [](std::string_view t) { return read_transport_message(t); });
    if (const auto* envelope = message ? std::get_if<Envelope>(&*message) : nullptr) {
        vendrel::fuzz::check_round_trip(envelope->payload, [](std::string_view t) { return read_rpc_message(t); });
    }
    return 0;
}
