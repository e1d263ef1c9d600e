// The reader of RPC messages, as the executor applies it to an envelope's payload.

#include "message_round_trip.hpp"
#include "rpc/protocol/rpc_message.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vendrel::rpc::protocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vendrel::fuzz::check_round_trip(text, [](std::string_view t) { return read_rpc_message(t); });
    return 0;
}
