/*
 * Checks the JSON codec on its own: the error texts from reading numbers, booleans, strings,
 * vectors, UIDs, records and enums; records read from objects or from positional arrays; written
 * records and enums; and which types quick_to_write accepts. Sample and Color get codecs here from
 * JsonStruct and JsonEnum, and read_error turns a failed read into its message for comparison.
 */
#include "rpc/json_codec.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <array>

namespace vendrel::rpc {
namespace {

struct Sample {
    std::string name;
    std::uint32_t size = 0;
    // Optional, so a record without "hidden" reads as nullopt rather than failing with a missing
    // field.
    std::optional<bool> hidden;
};

enum class Color { red, green };

} // namespace

template <>
struct JsonCodec<Sample> : JsonStruct<Sample> {
    static constexpr std::string_view name = "Sample";
    // The order of fields is the order of positions when a record is read from an array, as in
    // ["n",7,true].
    static constexpr auto fields = std::tuple{field("name", &Sample::name), field("size", &Sample::size),
                                              field("hidden", &Sample::hidden)};
};

template <>
struct JsonCodec<Color> : JsonEnum<Color> {
    static constexpr std::string_view name = "Color";
    // Maps wire names to enumerators. An unknown name's error lists the names in this order.
    static constexpr std::array variants{std::pair{std::string_view("Red"), Color::red},
                                         std::pair{std::string_view("Green"), Color::green}};
};

namespace {

// Returns an empty string when the read succeeds, so a case that ought to fail shows up as a
// mismatch against its expected text. Only JsonReadError is caught.
template <class T>
std::string read_error(std::string_view text)
{
    try {
        read_json<T>(boost::json::parse(text));
        return "";
    } catch (const JsonReadError& error) {
        return error.what();
    }
}

TEST(JsonCodec, ReadingErrorsUseThePeersTexts)
{
    const std::pair<std::string, std::string> cases[] = {
        {read_error<std::uint32_t>("null"), "invalid type: null, expected u32"},
        {read_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
        {read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {read_error<std::uint32_t>("5.0"), "invalid type: floating point `5.0`, expected u32"},
        {read_error<std::uint32_t>("\"5\""), "invalid type: string \"5\", expected u32"},
        {read_error<std::int64_t>("18446744073709551615"),
         "invalid value: integer `18446744073709551615`, expected i64"},
        {read_error<std::uint16_t>("true"), "invalid type: boolean `true`, expected u16"},
        {read_error<bool>("[]"), "invalid type: sequence, expected a boolean"},
        {read_error<std::string>("{}"), "invalid type: map, expected a string"},
        {read_error<std::vector<std::string>>("[\"a\",1]"), "invalid type: integer `1`, expected a string"},
        {read_error<util::UID>("5"), "invalid type: integer `5`, expected a string"},
        {read_error<Sample>("{\"size\":1}"), "missing field `name`"},
        {read_error<Sample>("{\"name\":\"a\",\"size\":null}"), "invalid type: null, expected u32"},
        {read_error<Sample>("7"), "invalid type: integer `7`, expected struct Sample"},
        {read_error<Sample>("[\"a\"]"), "invalid length 1, expected struct Sample with 3 elements"},
        {read_error<Sample>("[\"a\",1,null,4]"), "invalid length 4, expected 3 elements in sequence"},
        {read_error<Color>("\"Blue\""), "unknown variant `Blue`, expected one of `Red`, `Green`"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(JsonCodec, RecordsReadFromObjectsOrArraysAndSkipUnknownMembers)
{
    // The member "extra" is skipped, and member order does not matter.
    const Sample from_object = read_json<Sample>(boost::json::parse(R"({"extra":{"x":1},"size":7,"name":"n"})"));
    EXPECT_EQ(from_object.name, "n");
    EXPECT_EQ(from_object.size, 7u);
    EXPECT_FALSE(from_object.hidden);
    EXPECT_EQ(read_json<Sample>(boost::json::parse(R"(["n",7,true])")).hidden, true);
}

TEST(JsonCodec, WritesRecordsAndEnums)
{
    // An empty optional is written as null rather than left out.
    EXPECT_EQ(write_json(Sample{"n", 7, std::nullopt}), boost::json::parse(R"({"name":"n","size":7,"hidden":null})"));
    EXPECT_EQ(write_json(Color::green), boost::json::value("Green"));
    EXPECT_EQ(read_json<Color>(boost::json::value("Red")), Color::red);
}

// Only types whose codec declares them quick count as quick; lists, maps and undeclared records
// may take long to write, also inside an optional.
TEST(JsonCodec, QuickToWriteOnlyWhereTheCodecSaysSo)
{
    EXPECT_TRUE(quick_to_write<Unit>);
    EXPECT_TRUE(quick_to_write<bool>);
    EXPECT_TRUE(quick_to_write<std::uint64_t>);
    EXPECT_TRUE(quick_to_write<util::UID>);
    EXPECT_TRUE(quick_to_write<std::optional<std::int32_t>>);
    EXPECT_FALSE(quick_to_write<std::string>);
    EXPECT_FALSE(quick_to_write<std::vector<std::uint32_t>>);
    EXPECT_FALSE(quick_to_write<std::optional<std::vector<std::uint32_t>>>);
    EXPECT_FALSE(quick_to_write<Sample>);
    EXPECT_FALSE(quick_to_write<boost::json::value>);
}

} // namespace
} // namespace vendrel::rpc
