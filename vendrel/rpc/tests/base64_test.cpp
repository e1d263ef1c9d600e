#include "rpc/protocol/base64.hpp"

#include <gtest/gtest.h>

namespace vendrel::rpc::protocol {
namespace {

Base64 bytes(std::string_view text)
{
    return Base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string decode_error(std::string_view text)
{
    try {
        Base64::decode(text);
        return "";
    } catch (const JsonReadError& error) {
        return error.what();
    }
}

TEST(Base64, EncodesWithPadding)
{
    EXPECT_EQ(bytes("").encode(), "");
    EXPECT_EQ(bytes("a").encode(), "YQ==");
    EXPECT_EQ(bytes("ab").encode(), "YWI=");
    EXPECT_EQ(bytes("abc").encode(), "YWJj");
    EXPECT_EQ(bytes("\xff\xfe\xfd\xfc").encode(), "//79/A==");
}

TEST(Base64, PaddingIsOptional)
{
    for (std::string_view text : {"YWI", "YWI=", "YQ", "YQ=", "YQ=="}) {
        EXPECT_EQ(Base64::decode(text).encode(), text.starts_with("YQ") ? "YQ==" : "YWI=") << text;
    }
}

TEST(Base64, DecodingErrorsNameTheFirstFault)
{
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

TEST(Base64, DebugTextShortensPast32Characters)
{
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
                throw;
            }
        },
        JsonReadError);
}

} // namespace
} // namespace vendrel::rpc::protocol
