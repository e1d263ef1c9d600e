/*
 * Tests the JSON text form of RPC and transport messages in both directions. It checks that
 * writing puts envelope members in a fixed order and sorts keys in nested values, and that reading
 * accepts the object or array form and refuses bad input with an exact error text. Small helpers
 * turn a read into the text of the JsonReadError it throws, or an empty string, so tests compare
 * messages directly. Other cases fix the parser's nesting limit, error positions and number
 * handling, the debug text for logs, and that StreamBytes frames equal the general writer's output
 * for the same value.
 */
#include "rpc/protocol/json_text.hpp"
#include "rpc/protocol/transport_message.hpp"

#include "rpc/tests/random_bytes.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vendrel::rpc::protocol {
namespace {

using test_support::random_bytes;

// Parses a UID literal for test input; std::get throws std::bad_variant_access if parse returns
// anything but a UID, so a bad literal fails the test loudly.
UID uid(std::string_view text)
{
    return std::get<UID>(UID::parse(text));
}

// Runs `read` and returns the text of the JsonReadError it throws, or an empty string when it
// returns normally; any other exception type propagates and fails the test.
template <class Read>
std::string read_error(Read read)
{
    try {
        read();
        return "";
    } catch (const JsonReadError& error) {
        return error.what();
    }
}

// Error text from reading `text` as an RpcMessage, the inner payload kind.
std::string payload_error(std::string_view text)
{
    return read_error([&] { read_rpc_message(text); });
}

// Error text from reading `text` as a TransportMessage, the outer frame kind.
std::string frame_error(std::string_view text)
{
    return read_error([&] { read_transport_message(text); });
}

std::string written(const RpcMessage& message)
{
    return to_json(message);
}

TEST(RpcMessageWriting, EnvelopeMembersInDeclaredOrderValuesSorted)
{
    // Envelope members come out in declared order (type, requestId, service, method, args), while
    // keys inside args are sorted at every depth: b,a and z,y become a,b and y,z.
    EXPECT_EQ(written(CallRequest{uid("r1"), "svc", "m", boost::json::parse(R"({"b":1,"a":{"z":1,"y":2}})").as_object()}),
              R"({"type":"call","requestId":"r1","service":"svc","method":"m","args":{"a":{"y":2,"z":1},"b":1}})");
    // The result value is sorted too, including objects nested inside arrays: {"d":1,"c":2} is
    // written as {"c":2,"d":1}.
    EXPECT_EQ(written(CallResult{uid("r1"), boost::json::parse(R"({"type":"failure","error":{"b":[{"d":1,"c":2}],"a":null}})")}),
              R"({"type":"call_result","requestId":"r1","result":{"error":{"a":null,"b":[{"c":2,"d":1}]},"type":"failure"}})");
    // The quote and newline in the request error are written escaped as \" and \n.
    EXPECT_EQ(written(Failure{uid("r1"), FailureInfo::request("bad \"x\"\n")}),
              R"({"type":"call_failure","requestId":"r1","error":{"requestError":"bad \"x\"\n"}})");
    // An absent error writes null and an empty FailureInfo writes {}, so the two stay distinct on
    // the wire.
    EXPECT_EQ(written(StreamClosed{uid("s1"), std::nullopt}), R"({"type":"stream_closed","streamId":"s1","error":null})");
    EXPECT_EQ(written(StreamClosed{uid("s1"), FailureInfo{}}), R"({"type":"stream_closed","streamId":"s1","error":{}})");
    // 4294967295 is the largest u32 count and must be written as an exact integer.
    EXPECT_EQ(written(StreamNext{uid("s1"), 4294967295u}), R"({"type":"stream_next","streamId":"s1","count":4294967295})");
    EXPECT_EQ(written(Cancel{uid("r1")}), R"({"type":"cancel_call","requestId":"r1"})");
    EXPECT_EQ(written(StreamData{uid("s1"), boost::json::parse(R"([1.5,-2,1e300,"\u0001/é"])")}),
              "{\"type\":\"stream_data\",\"streamId\":\"s1\",\"data\":[1.5,-2,1e300,\"\\u0001/é\"]}");
}

TEST(TransportMessageWriting, PayloadIsAnEscapedString)
{
    // make_envelope takes the origin first and the destination second; the frame writes the
    // destination first and carries the payload as an escaped JSON string, not a nested object.
    const TransportMessage envelope = make_envelope(uid("D"), uid("C"), CallResult{uid("R"), true});
    EXPECT_EQ(to_json(envelope),
              R"({"type":"envelope","destination":"C","origin":"D","payload":"{\"type\":\"call_result\",\"requestId\":\"R\",\"result\":true}"})");
    EXPECT_EQ(to_json(RouteOpened{uid("a")}), R"({"type":"opened","address":"a"})");
    EXPECT_EQ(to_json(RouteClosed{uid("a")}), R"({"type":"closed","address":"a"})");
}

TEST(RpcMessageReading, AcceptsTypeAnywhereUnknownMembersAndTheArrayForm)
{
    // The type member comes last here and the unknown "trace" member is skipped.
    const RpcMessage next = read_rpc_message(R"({"streamId":"s1","trace":{"x":[1]},"count":5,"type":"stream_next"})");
    EXPECT_EQ(std::get<StreamNext>(next).count, 5u);

    // A missing error member and an explicit null both read as no error.
    for (std::string_view text : {R"({"type":"stream_closed","streamId":"s1"})",
                                  R"({"type":"stream_closed","streamId":"s1","error":null})"}) {
        EXPECT_FALSE(std::get<StreamClosed>(read_rpc_message(text)).error) << text;
    }

    // The array form lists the fields by position after the type tag; the duplicate key "a" in
    // args keeps its last value, 2.
    const RpcMessage call = read_rpc_message(R"(["call","r1","svc","m",{"a":1,"a":2}])");
    EXPECT_EQ(std::get<CallRequest>(call).args.at("a"), 2);

    // The error is given in array form, with requestError in the third position.
    const RpcMessage failure =
        read_rpc_message(R"({"type":"call_failure","requestId":"r","error":[null,null,"boom",null,null]})");
    EXPECT_EQ(std::get<Failure>(failure).error, FailureInfo::request("boom"));
}

TEST(RpcMessageReading, TextItemsReadWhateverTheirCharacters)
{
    // Each case puts a 300-character run next to the interesting characters, so they sit away from
    // the start of the string.
    const std::string base64_run(300, 'Q');
    const std::pair<std::string, std::string> cases[] = {
        {base64_run + "==", base64_run + "=="},
        {"\\\"\\\\\\/\\b\\f\\n\\r\\t" + base64_run, "\"\\/\b\f\n\r\t" + base64_run},
        {base64_run + "é€😀" + base64_run, base64_run + "é€😀" + base64_run},
        {"\\u00e9\\ud83d\\ude00" + base64_run, "é😀" + base64_run},
        {"", ""},
    };
    for (const auto& [literal, text] : cases) {
        const RpcMessage item = read_rpc_message(R"({"type":"stream_data","streamId":"s1","data":")" + literal + "\"}");
        EXPECT_EQ(std::get<StreamData>(item).data, boost::json::string(text)) << literal;

        // The same string also goes out through an envelope and back through parse_payload, so it
        // passes through two layers of escaping.
        const TransportMessage frame =
            read_transport_message(to_json(make_envelope(uid("o"), uid("d"), StreamData{uid("s1"), boost::json::string(text)})));
        const RpcMessage carried = std::get<Envelope>(frame).parse_payload();
        EXPECT_EQ(std::get<StreamData>(carried).data, boost::json::string(text)) << literal;
    }
}

TEST(RpcMessageReading, TextItemsTheParserRefusesAreRefusedWithItsText)
{
    // The prefix opens a data string and adds 100 characters, so each fault sits in the middle of
    // a string.
    const std::string prefix = R"({"type":"stream_data","streamId":"s1","data":")" + std::string(100, 'Q');
    // Raw invalid bytes, a raw newline and malformed escapes, each followed by more text and the
    // closing of the object.
    const std::string faults[] = {"\xff", "\xc3", "\xed\xa0\x80", "\n", "\\x", "\\u12", "\\udc00", "\x7f\""};
    for (const std::string& fault : faults) {
        const std::string text = prefix + fault + "QUJD\"}";
        const std::string error = payload_error(text);
        EXPECT_FALSE(error.empty()) << text;
        // Payload reading must report exactly the message that parse_json gives for the same text,
        // so it adds no wording of its own to parser faults.
        EXPECT_EQ(error, read_error([&] { parse_json(text); })) << text;
    }
}

TEST(RpcMessageReading, RefusalsNameTheFault)
{
    // Each entry pairs an input with the start of its error text: duplicate and missing fields,
    // wrong types, u32 bounds, unknown variants, the 36-character UID limit, array-form lengths
    // counted without the tag, syntax faults, malformed numbers, and a high surrogate not followed
    // by a low one, in a value or a key.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"stream_data","streamId":"s","data":"a","data":"b"})", "duplicate field `data`"},
        {R"({"type":"call","requestId":"r","service":"s","method":"m"})", "missing field `args`"},
        {R"({"type":"call","requestId":"r","service":"s","method":"m","args":null})",
         "invalid type: null, expected a map"},
        {R"({"type":"stream_next","streamId":"s","count":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"stream_next","streamId":"s","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"Call"})",
         "unknown variant `Call`, expected one of `call`, `call_result`, `call_failure`, `stream_data`, "
         "`stream_closed`, `stream_next`, `cancel_call`"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"requestId":"r"})", "missing field `type`"},
        {R"({"type":"cancel_call","type":"cancel_call","requestId":"r"})", "duplicate field `type`"},
        {R"({"type":"cancel_call","requestId":"r","requestId":"q"})", "duplicate field `requestId`"},
        {R"({"type":"call_failure","requestId":"r","error":{"requestError":"a","requestError":"b"}})",
         "duplicate field `requestError`"},
        {R"({"type":"call_failure","requestId":"r","error":{"requestError":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"type":"cancel_call","requestId":"1234567890123456789012345678901234567"})",
         "Invalid UID format \"1234567890123456789012345678901234567\": UID should be at most 36 characters long"},
        {R"("call")", "invalid type: string \"call\", expected internally tagged enum RpcMessage"},
        {"[]", "missing field `type`"},
        {R"(["call","r1"])", "invalid length 1, expected struct variant RpcMessage::CallRequest with 4 elements"},
        {R"(["cancel_call","r1","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["stream_next","s",1,2])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"cancel_call","requestId":"r"}{})", "trailing characters"},
        {R"({"type":"cancel_call","requestId":"r")", "EOF while parsing an object"},
        {R"({"type":"cancel_call" "requestId":"r"})", "expected `,` or `}`"},
        {R"({"type" "cancel_call"})", "expected `:`"},
        {R"({"type":"cancel_call",})", "trailing comma"},
        {R"({"type":})", "expected value"},
        {"{1:2}", "key must be a string"},
        {R"({"type":"stream_next","streamId":"s","count":01})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":00})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":-01})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":1.})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":1e})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":1-2})", "invalid number"},
        {R"({"type":"stream_next","streamId":"s","count":[1 2]})", "expected `,` or `]`"},
        {R"({"type":"stream_next","streamId":"s","count":[1}})", "expected `,` or `]`"},
        {R"({"type":"stream_next","streamId":"ab\ud800cd","count":1})", "invalid escape"},
        {R"({"type":"stream_next","streamId":"ab\ud8001","count":1})", "invalid escape"},
        {R"({"type":"stream_next","streamId":"ab\udbff\n","count":1})", "invalid escape"},
        {R"({"ab\ud800cd":"stream_next"})", "invalid escape"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = payload_error(text);
        EXPECT_TRUE(error.starts_with(std::string(message) + " at line 1 column ")) << text << "\n" << error;
    }
}

TEST(RpcMessageReading, CallRefusalsNameTheFault)
{
    // Faults in call messages: duplicate args or service, even when the type comes last, each
    // missing field in turn, and args or string fields given the wrong JSON type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"call","requestId":"r","service":"s","method":"m","args":{},"args":{}})",
         "duplicate field `args`"},
        {R"({"args":{},"method":"m","service":"s","requestId":"r","type":"call","service":"t"})",
         "duplicate field `service`"},
        {R"({"type":"call","service":"s","method":"m","args":{}})", "missing field `requestId`"},
        {R"({"type":"call","requestId":"r","method":"m","args":{}})", "missing field `service`"},
        {R"({"type":"call","requestId":"r","service":"s","args":{}})", "missing field `method`"},
        {R"({"type":"call","requestId":"r","service":"s","method":"m","args":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"type":"call","requestId":"r","service":"s","method":"m","args":"a"})",
         "invalid type: string \"a\", expected a map"},
        {R"({"type":"call","requestId":"r","service":5,"method":"m","args":{}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"type":"call","requestId":7,"service":"s","method":"m","args":{}})",
         "invalid type: integer `7`, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = payload_error(text);
        EXPECT_TRUE(error.starts_with(std::string(message) + " at line 1 column ")) << text << "\n" << error;
    }
}

TEST(RpcMessageReading, CallsReadInAnyMemberOrderWithUnknownMembersSkipped)
{
    // Type first or last, unknown members with their own duplicate keys, a repeated unknown member
    // "extra" at the top level, the array form, and a duplicate "path" inside args must all read
    // as the same call.
    const std::string_view texts[] = {
        R"({"type":"call","requestId":"r","service":"s","method":"m","args":{"path":"/a","n":[1,{"b":2}]}})",
        R"({"args":{"path":"/a","n":[1,{"b":2}]},"method":"m","service":"s","requestId":"r","type":"call"})",
        R"({"extra":{"x":1,"x":2},"type":"call","requestId":"r","service":"s","method":"m","args":{"path":"/a","n":[1,{"b":2}]},"more":[]})",
        R"({"type":"call","requestId":"r","service":"s","method":"m","args":{"path":"/b","path":"/a","n":[1,{"b":2}]}})",
        R"(["call","r","s","m",{"path":"/a","n":[1,{"b":2}]}])",
        R"({"type":"call","extra":{"x":1,"x":2},"requestId":"r","service":"s","method":"m","args":{"path":"/a","n":[1,{"b":2}]},"extra":0})",
    };
    for (const std::string_view text : texts) {
        const RpcMessage message = read_rpc_message(text);
        const auto& call = std::get<CallRequest>(message);
        EXPECT_EQ(call.request_id, uid("r")) << text;
        EXPECT_EQ(call.service, "s") << text;
        EXPECT_EQ(call.method, "m") << text;
        // serialize keeps insertion order, so this also checks that the duplicate "path" ends up
        // with the later value "/a" in the first key's position.
        EXPECT_EQ(boost::json::serialize(call.args), R"({"path":"/a","n":[1,{"b":2}]})") << text;
    }
}

TEST(TransportMessageReading, ReadsEveryKindAndRefusesBadPayloads)
{
    // The envelope's members come in any order, and the payload is kept as its raw string "{}"
    // without being parsed.
    const TransportMessage envelope =
        read_transport_message(R"({"origin":"o","payload":"{}","destination":"d","type":"envelope"})");
    EXPECT_EQ(std::get<Envelope>(envelope).payload, "{}");
    EXPECT_EQ(std::get<RouteOpened>(read_transport_message(R"(["opened","a"])")).address, uid("a"));

    // A payload must be a JSON string; an object in that position is refused.
    EXPECT_TRUE(frame_error(R"({"type":"envelope","destination":"d","origin":"o","payload":{}})")
                    .starts_with("invalid type: map, expected a string at line 1"));
    EXPECT_TRUE(frame_error(R"(["envelope","d"])")
                    .starts_with("invalid length 1, expected struct Envelope with 3 elements"));
    EXPECT_TRUE(frame_error("null").starts_with(
        "invalid type: null, expected internally tagged enum TransportMessage"));
    EXPECT_TRUE(frame_error(R"({"type":"route"})")
                    .starts_with("unknown variant `route`, expected one of `opened`, `closed`, `envelope`"));
}

TEST(JsonText, NestingLimitIs127Levels)
{
    // Builds `depth` opening brackets then `depth` closing ones, for example "[[]]" for 2.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse_json(nested(127)));
    // The 128th opening bracket is refused, and the error gives its column, 128.
    EXPECT_EQ(read_error([&] { parse_json(nested(128)); }), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonText, ErrorPositionsCountLines)
{
    EXPECT_EQ(read_error([] { parse_json("{\n  \"a\": 1,\n  \"b\" 2\n}"); }), "expected `:` at line 3 column 7");
    // End of input after "[1," is reported at column 3, the last character read.
    EXPECT_EQ(read_error([] { parse_json("[1,"); }), "EOF while parsing a list at line 1 column 3");
    EXPECT_TRUE(read_error([] { parse_json("\"a\x01\""); }).starts_with("control character"));
}

TEST(JsonText, NumbersBeyondDoubleAreRefused)
{
    // Overflow is refused with the column of the number's last character; for example "1e999" has
    // 5 characters, so it is column 5.
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"1e999", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"{\"a\":1e309 }", "number out of range at line 1 column 10"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(read_error([&] { parse_json(text); }), error) << text;
    // The largest finite double is still accepted and read exactly.
    EXPECT_EQ(parse_json("1.7976931348623157e308").value.as_double(), 1.7976931348623157e308);
}

TEST(JsonText, NumbersReadBackAsTheDoublesWritten)
{
    // Numbers that a conversion off by one unit in the last place misreads, and a long mantissa.
    for (const double number : {9.9e92, 1.8e27, 5e-324, 2.2250738585072014e-308, 0.1, 123456789.123456789}) {
        // Each number is written with to_json_text and must read back as exactly the same double.
        const std::string text = to_json_text(json::value(number));
        EXPECT_EQ(parse_json(text).value.as_double(), number) << text;
    }
    // 600 ones times 10^-590 is about 1.1111111111 × 10^9; the long mantissa must round to the
    // nearest double, 1111111111.1111112.
    EXPECT_EQ(parse_json("[" + std::string(600, '1') + "e-590]").value.as_array()[0].as_double(), 1111111111.1111112);
    // Underflow reads as 0.0 rather than being refused, unlike overflow.
    EXPECT_EQ(parse_json("1e-400").value.as_double(), 0.0);
}

TEST(DebugText, FormsForLogs)
{
    // The debug form shows an optional error as Some(...) or None and quotes strings.
    EXPECT_EQ(debug_text(RpcMessage(StreamClosed{uid("s"), FailureInfo::request("x")})),
              "StreamClosed { stream_id: s, error: Some(FailureInfo { request_error: \"x\" }) }");
    EXPECT_EQ(debug_text(RpcMessage(StreamClosed{uid("s"), std::nullopt})), "StreamClosed { stream_id: s, error: None }");
    // An empty FailureInfo prints as its bare name.
    EXPECT_EQ(debug_text(FailureInfo{}), "FailureInfo");
    EXPECT_EQ(debug_text(TransportMessage(RouteOpened{uid("a")})), "RouteOpened { address: a }");
    // An Envelope prints wrapped in its variant name, with the payload quoted and its inner quotes
    // escaped.
    EXPECT_EQ(debug_text(TransportMessage(Envelope{uid("d"), uid("o"), "{\"a\":1}"})),
              "Envelope(Envelope { destination: d, origin: o, payload: \"{\\\"a\\\":1}\" })");
}

// One frame to compare: origin, destination and stream id as UID text, and the raw bytes carried
// in the frame.
struct BytesFrameCase {
    std::string origin;
    std::string destination;
    std::string stream_id;
    std::vector<std::uint8_t> bytes;
};

// A frame of bytes is written byte for byte as the general writer writes the same item as a value:
// alone, and inside fixed JSON text around the bytes.
TEST(StreamBytes, FramesMatchTheGeneralWriter)
{
    // Empty, one-byte and short payloads; random payloads of 8191 and 8192 bytes; ids with quotes,
    // backslashes, tabs, newlines and control characters that the fixed envelope text must escape;
    // and empty ids.
    const std::vector<BytesFrameCase> cases{
        {"o", "d", "s", {}},
        {"o", "d", "s", {0x00}},
        {"o", "d", "s", {0xff, 0x10}},
        {"o", "d", "s", {0x61, 0x62, 0x63}},
        {"instance", "route", "stream", random_bytes(8191)},
        {"instance", "route", "stream", random_bytes(8192)},
        {"abcdefghijklmnopqrstuvwxyz234567abcd", "q\"uote", "back\\slash", random_bytes(100)},
        {"tab\there", "new\nline", "ctl\x01\x1f\x7f/", random_bytes(4)},
        {"", "", "", random_bytes(5)},
    };
    // Template for the wrapped form; its "value" member is replaced by the base64 text in each
    // case.
    const json::value wrapped_empty = json::parse(R"({"type":"success","value":""})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream_id);
        const Base64 bytes(c.bytes);
        json::value wrapped = wrapped_empty;
        wrapped.as_object()["value"] = bytes.to_json_string();
        // Two forms: the bare base64 string with no surrounding text, and the same string between
        // a prefix and a suffix that together spell the wrapped object.
        const std::vector<std::pair<ByteContent, json::value>> forms{
            {ByteContent{bytes, {}, {}}, bytes.to_json_string()},
            {ByteContent{bytes, R"({"type":"success","value":)", "}"}, wrapped},
        };
        for (const auto& [content, value] : forms) {
            // The expected text comes from the general writer, given the equivalent value as
            // StreamData.
            const std::string expected =
                envelope_text(uid(c.origin), uid(c.destination), StreamData{uid(c.stream_id), value});
            EXPECT_EQ(envelope_text(uid(c.origin), uid(c.destination), StreamBytes{uid(c.stream_id), content}),
                      expected);
            // The expected text must also read back to the same value through the frame and
            // payload readers.
            const TransportMessage frame = read_transport_message(expected);
            EXPECT_EQ(std::get<StreamData>(std::get<Envelope>(frame).parse_payload()).data, value);
        }
    }
}

} // namespace
} // namespace vendrel::rpc::protocol
