/*
 * Writes a FailureInfo two ways: as a JSON object for messages and as a debug text for log
 * records. Each walks a fixed table that pairs member names with pointers to the optional fields
 * and skips the empty ones, so each output's order comes from its own table.
 */
#include "rpc/protocol/failure_info.hpp"

#include "rpc/protocol/debug_text.hpp"
#include "rpc/protocol/json_text.hpp"

#include <array>
#include <utility>

namespace vendrel::rpc::protocol {

void write_failure_info(JsonOutput& out, const FailureInfo& info)
{
    // The keys are the JSON member names; the pointers let one loop check each optional without
    // copying it.
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 5> members{{
        {"authenticationError", &info.authentication_error},
        {"securityError", &info.security_error},
        {"requestError", &info.request_error},
        {"transportError", &info.transport_error},
        {"producerCancelled", &info.producer_cancelled},
    }};
    out.plain('{');
    bool first = true;
    for (const auto& [key, member] : members) {
        if (!*member)
            continue;
        // `first` puts commas only between present members: request_error alone gives
        // {"requestError":"..."}, and an empty record gives {}.
        if (!first)
            out.plain(',');
        first = false;
        out.string(key);
        out.plain(':');
        out.string(**member);
    }
    out.plain('}');
}

std::string debug_text(const FailureInfo& info)
{
    // The debug form lists producer_cancelled before request_error, unlike the JSON order.
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 5> members{{
        {"authentication_error", &info.authentication_error},
        {"security_error", &info.security_error},
        {"producer_cancelled", &info.producer_cancelled},
        {"request_error", &info.request_error},
        {"transport_error", &info.transport_error},
    }};
    DebugStruct debug("FailureInfo");
    for (const auto& [name, member] : members) {
        // Values are JSON-quoted, so a quote or newline in a text stays inside its field.
        if (*member)
            debug.field(name, json_quoted(**member));
    }
    return debug.finish();
}

} // namespace vendrel::rpc::protocol
