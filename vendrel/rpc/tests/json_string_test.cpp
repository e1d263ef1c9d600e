/*
 * Tests the protocol's JSON string handling against simple references. write_json_string is
 * compared with reference_literal byte by byte, and both scan functions are checked at every
 * offset with both instruction sets. parse_object_of_strings is compared with parse_json through
 * outcome, on values, repeated keys and error texts. Envelopes written in one pass are compared
 * with those written in two, and values read from a message must outlive its text.
 * escape_boundaries and messages_with_escapes supply the characters and messages used across these
 * tests.
 */
#include "rpc/protocol/json_string_scan.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/protocol/object_of_strings.hpp"
#include "rpc/protocol/transport_message.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::rpc::protocol {
namespace {

// The string literal written out a byte at a time, to compare with.
std::string reference_literal(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Quote, backslash and five control characters get their short escapes.
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

std::string literal(std::string_view text)
{
    std::string out;
    write_json_string(out, text);
    return out;
}

// Every character a string literal escapes, and neighbours of those that it does not.
std::vector<char> escape_boundaries()
{
    std::vector<char> characters;
    // Includes 0x20, the first byte that is not escaped, beside the controls below it.
    for (int c = 0; c <= 0x20; ++c)
        characters.push_back(static_cast<char>(c));
    for (const int c : {int('"'), int('\\'), int('!'), int('#'), int('['), int(']'), 0x7f, 0x80, 0xff})
        characters.push_back(static_cast<char>(c));
    return characters;
}

TEST(JsonStringScan, EveryByteAtEveryOffsetIsFoundWithEitherInstructions)
{
    constexpr std::size_t length = 200;
    for (int byte = 0; byte < 256; ++byte) {
        // A byte from 0x80 up is neither escaped nor plain ASCII. So with 0x80 at offset 5, the
        // escape scan reports 200 (the end) and the plain-ASCII scan reports 5.
        const bool escaped = byte < 0x20 || byte == '"' || byte == '\\';
        const bool plain = !escaped && byte < 0x80;
        for (std::size_t offset = 0; offset < length; ++offset) {
            std::string run(length, 'x');
            run[offset] = static_cast<char>(byte);
            const char* const first = run.data();
            const char* const last = first + length;
            const auto found = [first](const char* at) { return static_cast<std::size_t>(at - first); };
            for (const ScanInstructions instructions : {ScanInstructions::widest, ScanInstructions::narrow}) {
                // Each scan returns the end pointer when it finds nothing, which found turns into
                // length.
                ASSERT_EQ(found(find_byte_to_escape(first, last, instructions)), escaped ? offset : length)
                    << byte << " at " << offset;
                ASSERT_EQ(found(find_end_of_plain_ascii(first, last, instructions)), plain ? length : offset)
                    << byte << " at " << offset;
            }
        }
    }
}

TEST(JsonStringWriting, EveryByteAtEveryOffsetOfALongRun)
{
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t offset = 0; offset < 200; ++offset) {
            std::string text(200, 'x');
            text[offset] = static_cast<char>(byte);
            ASSERT_EQ(literal(text), reference_literal(text)) << byte << " at " << offset;
        }
    }
}

TEST(JsonStringWriting, EscapesAtEveryOffsetOfEveryLength)
{
    // Every length from 1 to 140, with each boundary character at every position in it.
    for (std::size_t size = 1; size <= 140; ++size) {
        for (std::size_t offset = 0; offset < size; ++offset) {
            for (const char c : escape_boundaries()) {
                std::string text(size, 'a');
                text[offset] = c;
                ASSERT_EQ(literal(text), reference_literal(text)) << int(c) << " at " << offset << " of " << size;
            }
        }
    }
}

TEST(JsonStringWriting, PairsOfEscapesAtEveryTwoOffsets)
{
    // Five escaped characters, placed as every ordered pair at every two distinct offsets of a
    // 40-byte run.
    const std::string_view escaped = "\"\\\n\x01\x1f";
    for (std::size_t first = 0; first < 40; ++first) {
        for (std::size_t second = first + 1; second < 40; ++second) {
            for (const char a : escaped) {
                for (const char b : escaped) {
                    std::string text(40, '-');
                    text[first] = a;
                    text[second] = b;
                    ASSERT_EQ(literal(text), reference_literal(text)) << first << ", " << second;
                }
            }
        }
    }
}

TEST(JsonStringWriting, AppendsToWhatIsThere)
{
    const std::string text = std::string(100, 'q') + "\"\n" + std::string(100, 'r');
    std::string out = "[1,";
    write_json_string(out, text);
    EXPECT_EQ(out, "[1," + reference_literal(text));
    // The empty string still gets both quotes.
    EXPECT_EQ(literal(""), "\"\"");
    EXPECT_EQ(literal(std::string(50, '"')), reference_literal(std::string(50, '"')));
}

TEST(JsonStringWriting, WrittenStringsReadBack)
{
    // Only bytes below 0x80, at every third offset, so each text stays valid UTF-8 and parse_json
    // must give back the exact input.
    for (int byte = 0; byte < 0x80; ++byte) {
        for (std::size_t offset = 0; offset < 40; offset += 3) {
            std::string text = "a long enough run of plain text before and after";
            text[offset] = static_cast<char>(byte);
            ASSERT_EQ(parse_json(literal(text)).value.as_string(), text) << byte << " at " << offset;
        }
    }
    // Two-, three- and four-byte UTF-8 characters must pass through writing and reading unchanged.
    const std::string wide = "é€😀 and a run after the wide characters";
    EXPECT_EQ(parse_json(literal(wide)).value.as_string(), wide);
}

// What a parser makes of a text: the value with members in their order and the repeated keys it
// noted, or the error text.
std::string outcome(JsonDocument (*parse)(std::string_view), std::string_view text)
{
    try {
        const JsonDocument document = parse(text);
        std::string described = json::serialize(document.value);
        // Top-level repeated keys come first, then nested ones with the label of the member or
        // index that holds them. So two readers agree only if both noted the same keys in the same
        // order.
        for (const std::string& key : document.repeated_keys)
            described += " repeated " + key;
        for (const auto& [label, keys] : document.repeated_nested_keys) {
            for (const std::string& key : keys)
                described += " repeated in " + label + ": " + key;
        }
        return described;
    } catch (const JsonReadError& error) {
        return std::string("error: ") + error.what();
    }
}

void expect_same_reading(std::string_view text)
{
    // parse_object_of_strings must give the same value, repeated keys or error text as the full
    // parser, whatever the input.
    ASSERT_EQ(outcome(parse_object_of_strings, text), outcome(parse_json, text)) << text;
}

// An envelope whose payload holds `inside` at `offset` of a long run of plain text.
std::string envelope_around(std::string_view inside, std::size_t offset)
{
    // Offsets from 0 to 140 put the inserted text at the start, the end and every place between
    // within the payload string.
    const std::string run(140, 'x');
    return R"({"type":"envelope","destination":"d","origin":"o","payload":")" + run.substr(0, offset) +
           std::string(inside) + run.substr(offset) + "\"}";
}

TEST(JsonStringReading, EveryByteAtEveryOffsetReadsAsTheFullParserReadsIt)
{
    for (int byte = 0; byte < 256; ++byte) {
        // Includes bytes that are not valid UTF-8 on their own, where both readers must fail in
        // the same way.
        for (std::size_t offset = 0; offset <= 140; ++offset)
            expect_same_reading(envelope_around(std::string(1, static_cast<char>(byte)), offset));
    }
}

TEST(JsonStringReading, EveryEscapeAndWideCharacterAtEveryOffset)
{
    // Well-formed escapes and characters next to malformed escapes, lone halves of pairs and
    // malformed byte sequences.
    const std::vector<std::string_view> insides{
        R"(\")", R"(\\)", R"(\/)", R"(\b)", R"(\f)", R"(\n)", R"(\r)", R"(\t)", R"(\u0041)", R"(\u00e9)",
        R"(\u0000)", R"(\ud83d\ude00)", R"(\ud83d)", R"(\ude00)", R"(\x)", R"(\u12)", R"(\u12g4)", R"(\)",
        R"(\"\"\\)", "é", "€", "😀", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"};
    for (const std::string_view inside : insides) {
        for (std::size_t offset = 0; offset <= 140; ++offset)
            expect_same_reading(envelope_around(inside, offset));
    }
}

TEST(JsonStringReading, OtherShapesReadAsTheFullParserReadsThem)
{
    using namespace std::string_view_literals;
    // Shapes that are not plain objects of strings, together with whitespace, repeated keys,
    // trailing text, truncated input, empty input and embedded NULs. The fast reader must agree
    // with the full parser on each, errors included.
    const std::string_view texts[] = {
        "{}", " { } ", "\t{\n\"a\" : \"b\" ,\r\"c\":\"d\"}\n", R"({"a":"b","a":"c"})",
        R"({"type":"x","type":"y"})", R"({"a":"b",})", R"({"a":1})", R"({"a":{"b":"c"}})", R"({"a":["b"]})",
        R"({"a":null})", R"(["opened","a"])", R"({"a":"b"} x)", R"({"a":"b"}{})", R"({"a" "b"})",
        R"({"a":"b" "c":"d"})", R"({a:"b"})", R"({"a":'b'})", R"("just a string")", "", "   ", R"({"a":"b")",
        R"({"a":"b)", R"({"a)", "{", R"({"a":"b"}/**/)", "{\"a\":\"b\"}\0"sv, "\xef\xbb\xbf{}", "{\"a\0\":\"b\"}"sv,
    };
    for (const std::string_view text : texts)
        expect_same_reading(text);
}

TEST(JsonReading, NotesRepeatedKeysOfTheTwoOutermostLevels)
{
    // Forty members with keys k0 to k29, so k0 to k9 appear twice. The later value wins (k0 ends
    // as 30), and each repeated key is noted once.
    const std::string many_keys = [] {
        std::string text = "{";
        for (int key = 0; key < 40; ++key)
            text += "\"k" + std::to_string(key % 30) + "\":" + std::to_string(key) + ",";
        text.back() = '}';
        return text;
    }();
    const std::string long_key(40, 'L');
    // Later values win, and a key repeated three times is noted once. Repeats one level down are
    // noted under their member's name, or under their index in a top-level array; deeper ones are
    // not noted. An escaped key counts as the same key as its plain spelling.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2} repeated a)"},
        {R"({"a":1,"a":2,"a":3,"b":4,"b":5})", R"({"a":3,"b":5} repeated a repeated b)"},
        {R"({"a":{"x":1,"x":2},"b":{"y":1,"y":2,"z":3,"z":4}})",
         R"({"a":{"x":2},"b":{"y":2,"z":4}} repeated in a: x repeated in b: y repeated in b: z)"},
        {R"({"a":{"a":1},"b":2})", R"({"a":{"a":1},"b":2})"},
        {R"({"a":{"b":1},"b":2,"a":{"b":3}})", R"({"a":{"b":3},"b":2} repeated a)"},
        {R"({"a":{"b":{"c":1,"c":2}}})", R"({"a":{"b":{"c":2}}})"},
        {R"({"a":[{"b":1,"b":2}]})", R"({"a":[{"b":2}]})"},
        {R"([{"b":1,"b":2},{"c":1},{"c":1,"c":2}])", R"([{"b":2},{"c":1},{"c":2}] repeated in 0: b repeated in 2: c)"},
        {R"(["x",{"b":[1],"b":[2]}])", R"(["x",{"b":[2]}] repeated in 1: b)"},
        {R"({"":1,"":2})", R"({"":2} repeated )"},
        {"{\"" + long_key + "\":1,\"" + long_key + "\":2}", "{\"" + long_key + "\":2} repeated " + long_key},
        {R"({"k\u0061":1,"ka":2})", R"({"ka":2} repeated ka)"},
        {many_keys,
         R"({"k0":30,"k1":31,"k2":32,"k3":33,"k4":34,"k5":35,"k6":36,"k7":37,"k8":38,"k9":39,"k10":10,"k11":11,)"
         R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":19,"k20":20,"k21":21,"k22":22,)"
         R"("k23":23,"k24":24,"k25":25,"k26":26,"k27":27,"k28":28,"k29":29})"
         " repeated k0 repeated k1 repeated k2 repeated k3 repeated k4 repeated k5 repeated k6 repeated k7"
         " repeated k8 repeated k9"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(outcome(parse_json, text), expected) << text;
}

TEST(JsonStringReading, EveryPrefixOfAnEnvelopeReadsAsTheFullParserReadsIt)
{
    const TransportMessage envelope =
        make_envelope(UID::generate(), UID::generate(), Failure{UID::generate(), FailureInfo::request("bad \"x\"\n")});
    const std::string text = to_json(envelope);
    // Every prefix, from the empty text to the whole envelope, so each truncation point is
    // compared.
    for (std::size_t size = 0; size <= text.size(); ++size)
        expect_same_reading(std::string_view(text).substr(0, size));
}

TEST(JsonStringReading, WrittenEnvelopesReadBackWithTheirPayload)
{
    std::vector<std::string> insides{"é", "€", "😀"};
    for (int byte = 0; byte < 0x80; ++byte)
        insides.emplace_back(1, static_cast<char>(byte));
    for (const std::string& inside : insides) {
        // The inserted character sits inside a string within the payload, so the envelope has to
        // escape the payload's own quotes as well as the character.
        const std::string payload = "{\"a\":\"" + std::string(30, 'p') + inside + std::string(30, 'q') + "\"}";
        const TransportMessage envelope = Envelope{UID::generate(), UID::generate(), json::string(payload)};
        ASSERT_EQ(std::get<Envelope>(read_transport_message(to_json(envelope))).payload, payload) << inside;
    }
}

// Messages whose strings hold every character a literal escapes (and some it does not) at every
// seventh offset of a long run, in the places messages have strings: a call's text, an argument's
// key and value, an item, a failure text. Only valid UTF-8: the daemon writes nothing else.
std::vector<RpcMessage> messages_with_escapes()
{
    std::vector<RpcMessage> messages;
    for (const char c : escape_boundaries()) {
        // Skips bytes from 0x80 up, which on their own are not valid UTF-8.
        if (static_cast<unsigned char>(c) >= 0x80)
            continue;
        for (std::size_t offset = 0; offset < 70; offset += 7) {
            std::string text(70, 'a');
            text[offset] = c;
            json::object args;
            args[text] = json::value(text);
            messages.emplace_back(CallRequest{UID::generate(), text, "m", args});
            messages.emplace_back(StreamData{UID::generate(), json::array{text, 1, 2.5, true, nullptr}});
            messages.emplace_back(StreamClosed{UID::generate(), FailureInfo::request(text)});
        }
    }
    messages.emplace_back(StreamClosed{UID::generate(), std::nullopt});
    messages.emplace_back(StreamNext{UID::generate(), 100});
    messages.emplace_back(Cancel{UID::generate()});
    return messages;
}

TEST(JsonStringWriting, EnvelopesWrittenInOnePassEqualThoseWrittenInTwo)
{
    const UID origin = UID::generate();
    const UID destination = UID::generate();
    for (const RpcMessage& message : messages_with_escapes()) {
        // envelope_text writes the envelope and its payload in one pass. It must equal the
        // envelope built by make_envelope and written by to_json, and the payload read back must
        // be the message's own text.
        const std::string text = envelope_text(origin, destination, message);
        ASSERT_EQ(text, to_json(make_envelope(origin, destination, message))) << text;
        EXPECT_EQ(std::get<Envelope>(read_transport_message(text)).payload, to_json(message));
    }
}

TEST(JsonStringReading, ValuesTakenFromAMessageOutliveItsTextAndItsEnvelope)
{
    const UID origin = UID::generate();
    const UID destination = UID::generate();
    for (const RpcMessage& message : messages_with_escapes()) {
        std::string text = envelope_text(origin, destination, message);
        std::optional<TransportMessage> envelope = read_transport_message(text);
        // The source text is overwritten before the payload is parsed, and the envelope is
        // destroyed before the comparison. So the read message must hold its own copies of every
        // value.
        text.assign(text.size(), ' ');
        const RpcMessage read = std::get<Envelope>(*envelope).parse_payload();
        envelope.reset();
        ASSERT_EQ(to_json(read), to_json(message));
    }
}

} // namespace
} // namespace vendrel::rpc::protocol
