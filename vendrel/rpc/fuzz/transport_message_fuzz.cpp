// The reader of transport messages, as the connection applies it to each WebSocket text frame;
// an envelope's payload is then read as an RPC message, as the executor does. The direct reader
// of objects of strings that transport messages go through reads every text as the full parser
// does: the same value and repeated keys, or the same error text.

#include "message_round_trip.hpp"
#include "rpc/protocol/object_of_strings.hpp"
#include "rpc/protocol/transport_message.hpp"

#include <boost/json/serialize.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace vendrel::rpc::protocol;

std::string reading_of(JsonDocument (*parse)(std::string_view), std::string_view text)
{
    try {
        const JsonDocument document = parse(text);
        std::string described = boost::json::serialize(document.value);
        for (const std::string& key : document.repeated_keys)
            described += '\0' + key;
        return described;
    } catch (const JsonReadError& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vendrel::fuzz::require(reading_of(parse_object_of_strings, text) == reading_of(parse_json, text),
                           "objects of strings read as the full parser reads them");
    const auto message =
        vendrel::fuzz::check_round_trip(text, [](std::string_view t) { return read_transport_message(t); });
    if (const auto* envelope = message ? std::get_if<Envelope>(&*message) : nullptr) {
        vendrel::fuzz::check_round_trip(envelope->payload, [](std::string_view t) { return read_rpc_message(t); });
    }
    return 0;
}
