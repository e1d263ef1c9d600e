/*
 * Writes and reads transport frames of three kinds: opened and closed carry one address, and
 * envelope carries destination, origin and an RPC payload held as a string. to_json builds each
 * frame by hand, writing the payload as one escaped string. envelope_text instead writes the RPC
 * message straight into the open payload literal through a JsonOutput over the same string, so the
 * message never exists as separate text. Reading goes through read_tagged with
 * parse_object_of_strings, because every member of a frame is a string.
 */
#include "rpc/protocol/transport_message.hpp"

#include "rpc/protocol/debug_text.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/protocol/message_reader.hpp"
#include "rpc/protocol/object_of_strings.hpp"
#include "util/overloaded.hpp"

namespace vendrel::rpc::protocol {

namespace {

using util::Overloaded;

// The tags read_tagged accepts, the same three that the writers put in "type".
const std::vector<std::string_view> transport_kinds{"opened", "closed", "envelope"};

// For example, kind "opened" with address A gives {"type":"opened","address":"A"}.
void write_route_message(std::string& out, std::string_view kind, const Route& address)
{
    out += "{\"type\":";
    write_json_string(out, kind);
    out += ",\"address\":";
    write_json_string(out, address.as_str());
    out += '}';
}

using Members = std::vector<MemberSource::Member>;

// Only envelope and opened are tested; any other kind is read as RouteClosed.
TransportMessage read_transport_message_members(const TaggedMessage& tagged)
{
    const MemberSource& m = tagged.members;
    if (tagged.kind == "envelope")
        return read_kind_members<TransportMessage, Envelope>(
            m, "struct Envelope with 3 elements", [](Envelope& envelope) {
                return Members{member("destination", envelope.destination),
                               member("origin", envelope.origin), member("payload", envelope.payload)};
            });
    if (tagged.kind == "opened")
        return read_kind_members<TransportMessage, RouteOpened>(
            m, "struct variant TransportMessage::RouteOpened with 1 element",
            [](RouteOpened& opened) { return Members{member("address", opened.address)}; });
    return read_kind_members<TransportMessage, RouteClosed>(
        m, "struct variant TransportMessage::RouteClosed with 1 element",
        [](RouteClosed& closed) { return Members{member("address", closed.address)}; });
}

} // namespace

RpcMessage Envelope::parse_payload() const
{
    // Only the payload text is read; destination and origin play no part.
    return read_rpc_message(payload);
}

TransportMessage make_envelope(const Route& origin, const Route& destination, const RpcMessage& message)
{
    // The parameters take origin first, but the struct is built with destination first, following
    // Envelope's member order.
    return Envelope{destination, origin, json::string(to_json(message))};
}

namespace {

// An envelope whose payload `write_payload(JsonOutput&)` writes; `payload_size` is room to
// reserve for it beside the fixed parts.
template <class WritePayload>
std::string envelope_around(const Route& origin, const Route& destination, std::size_t payload_size,
                            WritePayload&& write_payload)
{
    // 128 bytes cover the fixed parts and the two routes; payload_size adds the caller's estimate
    // of the payload.
    std::string text;
    text.reserve(128 + payload_size);
    text += "{\"type\":\"envelope\",\"destination\":";
    write_json_string(text, destination.as_str());
    text += ",\"origin\":";
    write_json_string(text, origin.as_str());
    // The literal opened here is closed by the "} appended after write_payload returns, so the
    // payload writer must leave text positioned inside the string.
    text += ",\"payload\":\"";
    // Constructed with true over the same string that holds the envelope's prefix, so the payload
    // is written in place.
    JsonOutput payload(text, true);
    write_payload(payload);
    text += "\"}";
    return text;
}

} // namespace

std::string envelope_text(const Route& origin, const Route& destination, const RpcMessage& message)
{
    // An estimate of 0 is passed, so only the fixed 128 bytes are reserved and the string grows as
    // the message is written.
    return envelope_around(origin, destination, 0,
                           [&message](JsonOutput& payload) { write_rpc_message(payload, message); });
}

std::string envelope_text(const Route& origin, const Route& destination, const StreamBytes& message)
{
    // Room for the message's fixed parts, its escaped identifier and the encoding.
    const std::size_t payload_size = 128 + 2 * message.stream_id.as_str().size() + message.data.before.size() +
                                     message.data.after.size() + message.data.bytes.encoded_size();
    return envelope_around(origin, destination, payload_size,
                           [&message](JsonOutput& payload) { write_stream_bytes(payload, message); });
}

std::string to_json(const TransportMessage& message)
{
    std::string out;
    out.reserve(128);
    // The envelope branch uses the same layout and member order as envelope_around, but its
    // payload is already text and is escaped as one string by write_json_string.
    std::visit(Overloaded{
                   [&](const RouteOpened& m) { write_route_message(out, "opened", m.address); },
                   [&](const RouteClosed& m) { write_route_message(out, "closed", m.address); },
                   [&](const Envelope& m) {
                       out += "{\"type\":\"envelope\",\"destination\":";
                       write_json_string(out, m.destination.as_str());
                       out += ",\"origin\":";
                       write_json_string(out, m.origin.as_str());
                       out += ",\"payload\":";
                       write_json_string(out, m.payload);
                       out += '}';
                   },
               },
               message);
    return out;
}

TransportMessage read_transport_message(std::string_view text)
{
    // A frame whose shape parse_object_of_strings does not take is still read by its fallback to
    // parse_json, so the failure texts stay the same either way.
    return read_tagged<TransportMessage>(text, "internally tagged enum TransportMessage", transport_kinds,
                                         read_transport_message_members, parse_object_of_strings);
}

std::string debug_text(const Envelope& envelope)
{
    return DebugStruct("Envelope")
        .field("destination", envelope.destination.as_str())
        .field("origin", envelope.origin.as_str())
        .field("payload", json_quoted(envelope.payload))
        .finish();
}

std::string debug_text(const TransportMessage& message)
{
    // Envelope is wrapped as Envelope(...) around its own struct text; routes are shown by name
    // only.
    return std::visit(Overloaded{
                          [](const RouteOpened& m) {
                              return DebugStruct("RouteOpened").field("address", m.address.as_str()).finish();
                          },
                          [](const RouteClosed& m) {
                              return DebugStruct("RouteClosed").field("address", m.address.as_str()).finish();
                          },
                          [](const Envelope& m) { return "Envelope(" + debug_text(m) + ")"; },
                      },
                      message);
}

} // namespace vendrel::rpc::protocol
