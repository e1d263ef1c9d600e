/*
 * Tests Base64 encoding and decoding, running each parameterised test once with the group-wise
 * instructions and once with the widest ones. The results are compared with a plain
 * six-bits-at-a-time reference encoder. Decoding errors must name the first fault: a bad byte with
 * its offset, an impossible 6-bit remainder, or a last symbol whose unused bits are not zero.
 * Sweeps over generated canonical texts put every invalid byte and misplaced '=' at every
 * position. debug_text and reading from JSON are tested at the end.
 */
#include "rpc/protocol/base64.hpp"

#include "rpc/tests/random_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vendrel::rpc::protocol {
namespace {

using test_support::random_bytes;

Base64 bytes(std::string_view text)
{
    // Wraps the characters of `text` as raw bytes, so test data can be written as string literals.
    return Base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

using Instructions = Base64::Instructions;

// Every test of encoding and decoding runs with both kinds of instructions; the wide ones only
// where the processor has them.
class Base64Coding : public testing::TestWithParam<Instructions> {
protected:
    void SetUp() override
    {
        // The widest variant is skipped on processors without it, so the same tests pass on every
        // machine.
        if (GetParam() == Instructions::widest && !Base64::has_wide_instructions())
            GTEST_SKIP() << "this processor lacks the wide instructions";
    }

    static std::string encode(const Base64& data) { return data.encode(GetParam()); }
    static Base64 decode(std::string_view text) { return Base64::decode(text, GetParam()); }

    // An empty result means the text decoded. Any other result is the JsonReadError message, which
    // is why "" serves as the expected value for valid texts.
    static std::string decode_error(std::string_view text)
    {
        try {
            decode(text);
            return "";
        } catch (const JsonReadError& error) {
            return error.what();
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Instructions, Base64Coding, testing::Values(Instructions::groups, Instructions::widest),
                         [](const testing::TestParamInfo<Instructions>& info) {
                             // The names give each instantiated test a Groups or Widest suffix.
                             return info.param == Instructions::widest ? "Widest" : "Groups";
                         });

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The encoding written out six bits at a time, to compare with.
std::string reference_encoding(const std::vector<std::uint8_t>& data, bool padded)
{
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t byte : data) {
        // Each byte is appended to the low end of bits, and six bits at a time are taken from the
        // top of the unemitted part. For "a" (0x61), bits >> 2 gives 24 ('Y') and leaves count 2.
        // The two leftover bits shifted left by four give 16 ('Q'), and padding makes "YQ==". Only
        // the low count bits matter, so the bits that overflow past 32 are harmless.
        bits = bits << 8 | byte;
        count += 8;
        for (; count >= 6; count -= 6)
            text += alphabet[bits >> (count - 6) & 63];
    }
    if (count > 0)
        text += alphabet[bits << (6 - count) & 63];
    while (padded && text.size() % 4 != 0)
        text += '=';
    return text;
}

std::string invalid_byte(unsigned char byte, std::size_t offset)
{
    return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Canonical texts with and without padding, of every data length up to 24 bytes and a few past
// 40 and past 70: longer than one and than two stretches the decoder takes in one step.
std::vector<std::string> canonical_texts()
{
    std::vector<std::string> texts;
    // The sizes run 1 to 24, then 40 to 42 (24 + 16), then 70 to 72 (42 + 28). The loop stops at
    // 73.
    for (std::size_t size = 1; size <= 72; size += size == 24 ? 16 : size == 42 ? 28 : 1) {
        texts.push_back(reference_encoding(random_bytes(size), false));
        // When the size is a multiple of three, the padded text is the same as the unpadded one,
        // so it is added only otherwise.
        if (size % 3 != 0)
            texts.push_back(reference_encoding(random_bytes(size), true));
    }
    return texts;
}

TEST_P(Base64Coding, EncodesWithPadding)
{
    EXPECT_EQ(encode(bytes("")), "");
    EXPECT_EQ(encode(bytes("a")), "YQ==");
    EXPECT_EQ(encode(bytes("ab")), "YWI=");
    EXPECT_EQ(encode(bytes("abc")), "YWJj");
    EXPECT_EQ(encode(bytes("\xff\xfe\xfd\xfc")), "//79/A==");
}

TEST_P(Base64Coding, PaddingIsOptional)
{
    for (std::string_view text : {"YWI", "YWI=", "YQ", "YQ=", "YQ=="}) {
        // Texts with full, partial or no padding decode to the same bytes, and they re-encode with
        // full padding.
        EXPECT_EQ(encode(decode(text)), text.starts_with("YQ") ? "YQ==" : "YWI=") << text;
    }
}

TEST_P(Base64Coding, DecodingErrorsNameTheFirstFault)
{
    // The 5-symbol texts report the 6-bit remainder even when they also hold a bad byte, so length
    // is judged before content. In "YR", the 4 unused low bits of 'R' are not zero. When the
    // padding is wrong, the first '=' is named.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"YW c", "Invalid byte 32, offset 2."},
        {"YWJjZ", "Encoded text cannot have a 6-bit remainder."},
        {"YW c=", "Encoded text cannot have a 6-bit remainder."},
        {"YWJj ", "Invalid byte 32, offset 4."},
        {"YR", "Invalid last symbol 82, offset 1."},
        {"YWJ=YWJj", "Invalid byte 61, offset 3."},
        {"YQ=a", "Invalid byte 61, offset 2."},
        {"Y===", "Invalid byte 61, offset 1."},
        {"YWI\n", "Invalid byte 10, offset 3."},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(decode_error(text), message) << text;
}

TEST_P(Base64Coding, RoundTripsAtEveryLength)
{
    for (std::size_t size = 0; size <= 300; ++size) {
        const std::vector<std::uint8_t> data = random_bytes(size);
        const std::string text = encode(Base64(data));
        ASSERT_EQ(text, reference_encoding(data, true)) << size;
        EXPECT_EQ(decode(text), Base64(data)) << size;
        EXPECT_EQ(decode(reference_encoding(data, false)), Base64(data)) << size;
    }
}

TEST_P(Base64Coding, EveryByteValueRoundTripsAtEveryAlignment)
{
    for (std::size_t shift = 0; shift < 3; ++shift) {
        // A prefix of 0, 1 or 2 zero bytes moves every byte value through each position within a
        // 3-byte group.
        std::vector<std::uint8_t> data(shift, 0);
        for (int byte = 0; byte < 256; ++byte)
            data.push_back(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(encode(Base64(data)), reference_encoding(data, true));
        EXPECT_EQ(decode(encode(Base64(data))), Base64(data));
    }
}

TEST_P(Base64Coding, InvalidByteAtEveryPositionIsNamed)
{
    for (const std::string& text : canonical_texts()) {
        // Only data symbols are replaced. The loop stops at the first '='.
        for (std::size_t offset = 0; offset < text.size() && text[offset] != '='; ++offset) {
            for (int byte = 0; byte < 256; ++byte) {
                const auto c = static_cast<char>(byte);
                // The skipped characters are valid symbols or padding, so they are not invalid
                // bytes.
                if (c == '=' || alphabet.find(c) != std::string_view::npos)
                    continue;
                std::string faulty = text;
                faulty[offset] = c;
                ASSERT_EQ(decode_error(faulty), invalid_byte(static_cast<unsigned char>(c), offset)) << faulty;
            }
        }
    }
}

TEST_P(Base64Coding, PaddingBeforeTheEndIsNamed)
{
    for (const std::string& text : canonical_texts()) {
        const std::size_t data_end = text.find('=') == std::string::npos ? text.size() : text.find('=');
        // The last data symbol is left out. An '=' there would read as padding after a shorter
        // text and fall under other rules.
        for (std::size_t offset = 0; offset + 1 < data_end; ++offset) {
            std::string faulty = text;
            faulty[offset] = '=';
            ASSERT_EQ(decode_error(faulty), invalid_byte('=', offset)) << faulty;
        }
    }
}

TEST_P(Base64Coding, UnusedBitsOfTheLastSymbolMustBeZero)
{
    for (const std::string& text : canonical_texts()) {
        const std::size_t data_end = text.find('=') == std::string::npos ? text.size() : text.find('=');
        // Two symbols carry 12 bits for 8 used, leaving 4 unused. Three carry 18 bits for 16 used,
        // leaving 2. A full group leaves none.
        const int unused_bits = data_end % 4 == 2 ? 4 : data_end % 4 == 3 ? 2 : 0;
        for (const char c : alphabet) {
            std::string changed = text;
            changed[data_end - 1] = c;
            // A replacement symbol is canonical when the low unused_bits of its index are zero.
            // to_string(c) formats the character's numeric value, as in the decoder's message.
            const bool canonical = (alphabet.find(c) & ((1u << unused_bits) - 1)) == 0;
            const std::string expected = canonical ? "" : "Invalid last symbol " + std::to_string(c) + ", offset " +
                                                               std::to_string(data_end - 1) + ".";
            ASSERT_EQ(decode_error(changed), expected) << changed;
        }
    }
}

TEST_P(Base64Coding, PaddingCases)
{
    using namespace std::string_view_literals;
    // A NUL inside a string_view literal is kept by the sv suffix. This lets the cases show a NUL
    // after padding reported at the '=', and a NUL before it reported as byte 0.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"YWJjYQ==", ""},
        {"YWJjYQ=", ""},
        {"YWJjYQ", ""},
        {"YWJjYWI=", ""},
        {"YWJjYWI", ""},
        {"YWJj====", "Invalid byte 61, offset 4."},
        {"YWJjYQ======", "Invalid byte 61, offset 6."},
        {"YWJjYWI==", "Encoded text cannot have a 6-bit remainder."},
        {"YWJjYQ===", "Encoded text cannot have a 6-bit remainder."},
        {"YWJjY===", "Invalid byte 61, offset 5."},
        {"YWJj=", "Encoded text cannot have a 6-bit remainder."},
        {"YWJj=YWJ", "Invalid byte 61, offset 4."},
        {"YWJjYQ=\0"sv, "Invalid byte 61, offset 6."},
        {"YWJjYQ\0="sv, "Invalid byte 0, offset 6."},
        {"====", "Invalid byte 61, offset 0."},
        {"=", "Encoded text cannot have a 6-bit remainder."},
        {"YWJj\xff", "Invalid byte 255, offset 4."},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(decode_error(text), message) << text;
}

TEST(Base64, DebugTextShortensPast32Characters)
{
    // 24 bytes encode to 32 characters and are shown whole. 25 bytes encode to 36 characters,
    // shown as the first 16, "...", and the last 16.
    EXPECT_EQ(bytes(std::string(24, 'a')).debug_text(), "Base64(\"" + bytes(std::string(24, 'a')).encode() + "\")");
    const std::string long_text = bytes(std::string(25, 'a')).encode();
    EXPECT_EQ(bytes(std::string(25, 'a')).debug_text(),
              "Base64(\"" + long_text.substr(0, 16) + "..." + long_text.substr(long_text.size() - 16) + "\")");
}

TEST(Base64, ReadsOnlyStrings)
{
    EXPECT_THROW(
        {
            try {
                read_json<Base64>(json::value(5));
            } catch (const JsonReadError& error) {
                EXPECT_STREQ(error.what(), "invalid type: integer `5`, expected a string");
                // The rethrow lets EXPECT_THROW see the error after its message has been checked.
                throw;
            }
        },
        JsonReadError);
}

} // namespace
} // namespace vendrel::rpc::protocol
