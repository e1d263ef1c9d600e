/*
 * Tests UID parsing, generation and equality: what parse accepts and the exact refusal texts, the
 * shape and distinctness of generated identifiers, and that equal texts give equal values and
 * equal hashes.
 */
#include "util/uid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace vendrel::util {
namespace {

// The refusal's display text, or an empty result when the text parses.
std::string refusal(std::string_view text)
{
    const auto parsed = UID::parse(text);
    const auto* error = std::get_if<UidParseError>(&parsed);
    return error ? error->display() : "";
}

TEST(UID, ParseAcceptsAsciiUpTo36Characters)
{
    // Covers the empty text and the 36-character limit itself; quotes and spaces are plain ASCII
    // and are accepted.
    for (const std::string& text : std::vector<std::string>{"", "abc", "with \"quotes\" and spaces", std::string(36, 'x')}) {
        const auto parsed = UID::parse(text);
        ASSERT_TRUE(std::holds_alternative<UID>(parsed)) << text;
        EXPECT_EQ(std::get<UID>(parsed).as_str(), text);
    }
}

TEST(UID, ParseRefusals)
{
    EXPECT_EQ(refusal(std::string(37, 'x')),
              "Invalid UID format \"" + std::string(37, 'x') + "\": UID should be at most 36 characters long");
    // The last two bytes are at or above 0x80, so the text is refused although it is only five
    // bytes long.
    EXPECT_EQ(refusal("abc\xc3\xa9"), "Invalid UID format \"abc\xc3\xa9\": UID should be ASCII string");
    // The ASCII check comes first.
    EXPECT_EQ(refusal(std::string(40, 'x') + "\xc3\xa9"),
              "Invalid UID format \"" + std::string(40, 'x') + "\xc3\xa9\": UID should be ASCII string");
}

TEST(UID, GeneratedIdentifiersUseTheAlphabet)
{
    std::unordered_set<UID> seen;
    // 1000 draws of 20 characters from a 32-letter alphabet; any repeat would fail the size check
    // below.
    for (int i = 0; i < 1000; ++i) {
        const auto uid = UID::generate();
        ASSERT_EQ(uid.as_str().size(), 20u);
        EXPECT_EQ(uid.as_str().find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string_view::npos);
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UID, EqualTextsAreEqualKeys)
{
    const auto generated = UID::generate();
    const auto parsed = std::get<UID>(UID::parse(generated.as_str()));
    EXPECT_EQ(parsed, generated);
    EXPECT_EQ(std::hash<UID>{}(parsed), std::hash<UID>{}(generated));
    EXPECT_NE(std::get<UID>(UID::parse("a")), std::get<UID>(UID::parse("b")));
}

} // namespace
} // namespace vendrel::util
