#include "rpc/protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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
    for (int c = 0; c <= 0x20; ++c)
        characters.push_back(static_cast<char>(c));
    for (const int c : {int('"'), int('\\'), int('!'), int('#'), int('['), int(']'), 0x7f, 0x80, 0xff})
        characters.push_back(static_cast<char>(c));
    return characters;
}

TEST(JsonStringWriting, EveryByteAtEveryOffsetOfALongRun)
{
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t offset = 0; offset < 70; ++offset) {
            std::string text(70, 'x');
            text[offset] = static_cast<char>(byte);
            ASSERT_EQ(literal(text), reference_literal(text)) << byte << " at " << offset;
        }
    }
}

TEST(JsonStringWriting, EscapesAtEveryOffsetOfEveryLength)
{
    for (std::size_t size = 1; size <= 70; ++size) {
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
    EXPECT_EQ(literal(""), "\"\"");
    EXPECT_EQ(literal(std::string(50, '"')), reference_literal(std::string(50, '"')));
}

TEST(JsonStringWriting, WrittenStringsReadBack)
{
    for (int byte = 0; byte < 0x80; ++byte) {
        for (std::size_t offset = 0; offset < 40; offset += 3) {
            std::string text = "a long enough run of plain text before and after";
            text[offset] = static_cast<char>(byte);
            ASSERT_EQ(parse_json(literal(text)).value.as_string(), text) << byte << " at " << offset;
        }
    }
    const std::string wide = "é€😀 and a run after the wide characters";
    EXPECT_EQ(parse_json(literal(wide)).value.as_string(), wide);
}

} // namespace
} // namespace vendrel::rpc::protocol
