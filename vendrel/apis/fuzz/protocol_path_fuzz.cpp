// The reader of ProtocolPath, the type of every path argument. A path that reads survives the
// JSON round trip, and turning it into a local path is stable: the protocol path of that local
// path gives the same local path again.

#include "apis/protocol_path.hpp"
#include "fuzz_check.hpp"
#include "rpc/protocol/json_text.hpp"
#include "typed_round_trip.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vendrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<rpc::protocol::JsonDocument> document;
    try {
        document.emplace(rpc::protocol::parse_json(text));
    } catch (const rpc::protocol::JsonReadError&) {
        return 0;
    }
    const auto path = fuzz::check_typed_round_trip<apis::ProtocolPath>(document->value);
    if (!path)
        return 0;
    (void)debug_text(*path);
    const std::filesystem::path local = path->to_local_path();
    fuzz::require(!local.empty() && local.native().front() == '/', "a local path is absolute");
    const apis::ProtocolPath normal = apis::ProtocolPath::from_local_path(local);
    fuzz::require(apis::ProtocolPath::from_local_path(normal.to_local_path()) == normal,
                  "a local path's protocol path gives the same local path");
    return 0;
}
