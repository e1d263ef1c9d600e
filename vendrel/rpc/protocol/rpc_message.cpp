/*
 * Writes and reads the RPC messages carried in an envelope's payload. Each writer branch opens an
 * EnvelopeWriter, which puts "type" first; the branch then adds the members in the struct's
 * declared order and closes the object with finish. Reading goes through read_tagged, which is
 * given the accepted kind names, read_rpc_message_members to bind each kind's keys to struct
 * fields, and parse_payload_text to pick a parser. debug_text gives the struct-like text used in
 * logs.
 */
#include "rpc/protocol/rpc_message.hpp"

#include "rpc/protocol/debug_text.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/protocol/message_reader.hpp"
#include "rpc/protocol/object_of_strings.hpp"
#include "util/overloaded.hpp"

namespace vendrel::rpc::protocol {

namespace {

using util::Overloaded;

// Writes `"type":"kind"` and then `,"key":` before each member, in the order they are added.
class EnvelopeWriter {
public:
    // The object is opened here and left open, so finish must be called exactly once after the
    // last member. For example, cancel_call with uid("requestId", X) and then finish gives
    // {"type":"cancel_call","requestId":"X"}.
    EnvelopeWriter(JsonOutput& out, std::string_view kind) : out_(out)
    {
        out_.plain("{");
        out_.string("type");
        out_.plain(':');
        out_.string(kind);
    }

    // Every member is preceded by a comma, which is valid only because the type member is always
    // written first. The output is returned so the caller writes the value itself.
    JsonOutput& key(std::string_view name)
    {
        out_.plain(',');
        out_.string(name);
        out_.plain(':');
        return out_;
    }

    void uid(std::string_view name, const UID& id) { key(name).string(id.as_str()); }
    void text(std::string_view name, std::string_view value) { key(name).string(value); }
    // Any JSON value is written through write_json, unlike uid and text, which always write a
    // string.
    void value(std::string_view name, const json::value& value) { write_json(key(name), value); }
    void finish() { out_.plain('}'); }

private:
    JsonOutput& out_;
};

// These seven names are the tags passed to read_tagged, and they are exactly the tags that
// write_rpc_message writes.
const std::vector<std::string_view> rpc_kinds{"call",          "call_result", "call_failure",
                                              "stream_data",   "stream_closed", "stream_next",
                                              "cancel_call"};

using Members = std::vector<MemberSource::Member>;

// The kind is matched against six names in turn, and any other kind is read as Cancel. The
// description string given with each kind states its member count, which matches the number of
// entries in that kind's Members list (4 for call, 1 for cancel_call).
RpcMessage read_rpc_message_members(const TaggedMessage& tagged)
{
    const MemberSource& m = tagged.members;
    const std::string& kind = tagged.kind;
    if (kind == "call")
        return read_kind_members<RpcMessage, CallRequest>(
            m, "struct variant RpcMessage::CallRequest with 4 elements", [](CallRequest& call) {
                return Members{member("requestId", call.request_id), member("service", call.service),
                               member("method", call.method), member("args", call.args)};
            });
    if (kind == "call_result")
        return read_kind_members<RpcMessage, CallResult>(
            m, "struct variant RpcMessage::CallResult with 2 elements", [](CallResult& result) {
                return Members{member("requestId", result.request_id), member("result", result.result)};
            });
    if (kind == "call_failure")
        return read_kind_members<RpcMessage, Failure>(
            m, "struct variant RpcMessage::Failure with 2 elements", [&m](Failure& failed) {
                return Members{member("requestId", failed.request_id), failure("error", failed.error, m)};
            });
    if (kind == "stream_data")
        return read_kind_members<RpcMessage, StreamData>(
            m, "struct variant RpcMessage::StreamData with 2 elements", [](StreamData& data) {
                return Members{member("streamId", data.stream_id), member("data", data.data)};
            });
    if (kind == "stream_closed")
        return read_kind_members<RpcMessage, StreamClosed>(
            m, "struct variant RpcMessage::StreamClosed with 2 elements", [&m](StreamClosed& closed) {
                // The writer always writes the "error" key, with null when there is no error, so
                // this is read by optional_failure and not by failure.
                return Members{member("streamId", closed.stream_id),
                               optional_failure("error", closed.error, m)};
            });
    if (kind == "stream_next")
        return read_kind_members<RpcMessage, StreamNext>(
            m, "struct variant RpcMessage::StreamNext with 2 elements", [](StreamNext& next) {
                return Members{member("streamId", next.stream_id), member("count", next.count)};
            });
    return read_kind_members<RpcMessage, Cancel>(
        m, "struct variant RpcMessage::Cancel with 1 element",
        [](Cancel& cancel) { return Members{member("requestId", cancel.request_id)}; });
}

// A call carries its arguments as an object, which the reader of objects of strings gives up on
// only after reading every member before them: a call as peers write it ("type" first) goes
// straight to the full parser. Both readings are the same, so the choice changes only the cost.
JsonDocument parse_payload_text(std::string_view text)
{
    // The prefix must match byte for byte, with no whitespace. Text written by write_rpc_message
    // for a call starts exactly like this. Other spellings, such as {"type": "call",...}, still
    // reach parse_object_of_strings, which rejects the args object and falls back to parse_json.
    if (text.starts_with(R"({"type":"call",)"))
        return parse_json(text);
    return parse_object_of_strings(text);
}

// Logs show values as compact JSON text, produced by to_json_text.
std::string debug_value(const json::value& value)
{
    return to_json_text(value);
}

} // namespace

// Each alternative is written in its own struct's member order. StreamClosed always writes its
// error key, and StreamNext's count is written as bare digits, so a count of 16 gives "count":16.
void write_rpc_message(JsonOutput& out, const RpcMessage& message)
{
    std::visit(Overloaded{
                   [&](const CallRequest& m) {
                       EnvelopeWriter w(out, "call");
                       w.uid("requestId", m.request_id);
                       w.text("service", m.service);
                       w.text("method", m.method);
                       w.value("args", m.args);
                       w.finish();
                   },
                   [&](const CallResult& m) {
                       EnvelopeWriter w(out, "call_result");
                       w.uid("requestId", m.request_id);
                       w.value("result", m.result);
                       w.finish();
                   },
                   [&](const Failure& m) {
                       EnvelopeWriter w(out, "call_failure");
                       w.uid("requestId", m.request_id);
                       write_failure_info(w.key("error"), m.error);
                       w.finish();
                   },
                   [&](const StreamData& m) {
                       EnvelopeWriter w(out, "stream_data");
                       w.uid("streamId", m.stream_id);
                       w.value("data", m.data);
                       w.finish();
                   },
                   [&](const StreamClosed& m) {
                       EnvelopeWriter w(out, "stream_closed");
                       w.uid("streamId", m.stream_id);
                       if (m.error)
                           write_failure_info(w.key("error"), *m.error);
                       else
                           w.key("error").plain("null");
                       w.finish();
                   },
                   [&](const StreamNext& m) {
                       EnvelopeWriter w(out, "stream_next");
                       w.uid("streamId", m.stream_id);
                       w.key("count").plain(std::to_string(m.count));
                       w.finish();
                   },
                   [&](const Cancel& m) {
                       EnvelopeWriter w(out, "cancel_call");
                       w.uid("requestId", m.request_id);
                       w.finish();
                   },
               },
               message);
}

// Produces the same text as a StreamData would, but the data value is assembled from the raw JSON
// fragments data.before and data.after around the encoded bytes. The stream id is the only part
// written through string() for quoting.
void write_stream_bytes(JsonOutput& out, const StreamBytes& message)
{
    out.json_text(R"({"type":"stream_data","streamId":)");
    out.string(message.stream_id.as_str());
    out.json_text(R"(,"data":)");
    out.json_text(message.data.before);
    message.data.bytes.write_to(out);
    out.json_text(message.data.after);
    out.plain('}');
}

// 128 bytes are reserved up front so that short messages such as stream_next or cancel_call are
// written without growing the string.
std::string to_json(const RpcMessage& message)
{
    std::string text;
    text.reserve(128);
    JsonOutput out(text);
    write_rpc_message(out, message);
    return text;
}

// The description "internally tagged enum RpcMessage" and rpc_kinds go to read_tagged, which uses
// them when wording its failures. parse_payload_text decides which parser reads the text.
RpcMessage read_rpc_message(std::string_view text)
{
    return read_tagged<RpcMessage>(text, "internally tagged enum RpcMessage", rpc_kinds, read_rpc_message_members,
                                   parse_payload_text);
}

// Identifiers are shown bare, strings are quoted with json_quoted, and JSON values are shown as
// compact JSON. An optional error is shown as Some(...) or None.
std::string debug_text(const RpcMessage& message)
{
    return std::visit(
        Overloaded{
            [](const CallRequest& m) {
                return DebugStruct("CallRequest")
                    .field("request_id", m.request_id.as_str())
                    .field("service", json_quoted(m.service))
                    .field("method", json_quoted(m.method))
                    .field("args", debug_value(m.args))
                    .finish();
            },
            [](const CallResult& m) {
                return DebugStruct("CallResult")
                    .field("request_id", m.request_id.as_str())
                    .field("result", debug_value(m.result))
                    .finish();
            },
            [](const Failure& m) {
                return DebugStruct("Failure")
                    .field("request_id", m.request_id.as_str())
                    .field("error", debug_text(m.error))
                    .finish();
            },
            [](const StreamData& m) {
                return DebugStruct("StreamData")
                    .field("stream_id", m.stream_id.as_str())
                    .field("data", debug_value(m.data))
                    .finish();
            },
            [](const StreamClosed& m) {
                return DebugStruct("StreamClosed")
                    .field("stream_id", m.stream_id.as_str())
                    .field("error", m.error ? "Some(" + debug_text(*m.error) + ")" : "None")
                    .finish();
            },
            [](const StreamNext& m) {
                return DebugStruct("StreamNext")
                    .field("stream_id", m.stream_id.as_str())
                    .field("count", std::to_string(m.count))
                    .finish();
            },
            [](const Cancel& m) {
                return DebugStruct("Cancel").field("request_id", m.request_id.as_str()).finish();
            },
        },
        message);
}

} // namespace vendrel::rpc::protocol
