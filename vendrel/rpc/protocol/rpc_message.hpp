#pragma once

// The RPC messages carried as JSON text in an envelope's payload, with their exact wire form:
// "type" first, then the members in declared order; everything inside "args", "result" and
// "data" with object keys in ascending byte order.

#include "rpc/protocol/base64.hpp"
#include "rpc/protocol/failure_info.hpp"
#include "rpc/protocol/json_text.hpp"
#include "util/uid.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vendrel::rpc::protocol {

using util::UID;

struct CallRequest {
    UID request_id;
    std::string service;
    std::string method;
    boost::json::object args;
};

struct CallResult {
    UID request_id;
    boost::json::value result;
};

struct Failure {
    UID request_id;
    FailureInfo error;
};

struct StreamData {
    UID stream_id;
    boost::json::value data;
};

struct StreamClosed {
    UID stream_id;
    std::optional<FailureInfo> error;
};

struct StreamNext {
    UID stream_id;
    std::uint32_t count;
};

struct Cancel {
    UID request_id;
};

using RpcMessage =
    std::variant<CallRequest, CallResult, Failure, StreamData, StreamClosed, StreamNext, Cancel>;

std::string to_json(const RpcMessage& message);
void write_rpc_message(JsonOutput& out, const RpcMessage& message);

// A "stream_data" message carrying bytes: written as the StreamData with the same data would be,
// with the bytes encoded straight into the text.
struct StreamBytes {
    UID stream_id;
    ByteContent data;
};

void write_stream_bytes(JsonOutput& out, const StreamBytes& message);

// Reads one payload; throws JsonReadError whose text ends with the position (" at line L column C").
RpcMessage read_rpc_message(std::string_view text);

// For log records: CallRequest { request_id: R, service: "S", ... }.
std::string debug_text(const RpcMessage& message);

} // namespace vendrel::rpc::protocol
