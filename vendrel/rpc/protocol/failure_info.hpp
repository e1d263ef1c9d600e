#pragma once

#include "rpc/protocol/json_text.hpp"

#include <optional>
#include <string>

namespace vendrel::rpc::protocol {

// The error record of calls and streams. The daemon itself fills only `request_error`.
struct FailureInfo {
    std::optional<std::string> authentication_error;
    std::optional<std::string> security_error;
    std::optional<std::string> request_error;
    std::optional<std::string> transport_error;
    std::optional<std::string> producer_cancelled;

    static FailureInfo request(std::string text)
    {
        FailureInfo info;
        info.request_error = std::move(text);
        return info;
    }

    friend bool operator==(const FailureInfo&, const FailureInfo&) = default;
};

// Appends the record as a JSON object, present members only, in declared order.
void write_failure_info(JsonOutput& out, const FailureInfo& info);

// For log records: FailureInfo { request_error: "..." }, or the bare name when empty.
std::string debug_text(const FailureInfo& info);

} // namespace vendrel::rpc::protocol
