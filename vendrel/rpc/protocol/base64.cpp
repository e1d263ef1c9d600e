#include "rpc/protocol/base64.hpp"

#include <array>
#include <cstring>
#include <optional>

namespace vendrel::rpc::protocol {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decoding_table()
{
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decoding_table = make_decoding_table();

// The encodings of every 12-bit value, two characters each: half a group per look-up.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table()
{
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}

constexpr auto pair_table = make_pair_table();

// Marks a character outside the alphabet in the group tables: bits above the group's 24.
constexpr std::uint32_t outside_alphabet = 0xff000000;

// For each place in a group of four characters, the sextet of every character already shifted to
// that place in the group's 24 bits, so that the look-ups of a group OR'ed together give its bits.
constexpr std::array<std::uint32_t, 256> make_place_table(int shift)
{
    std::array<std::uint32_t, 256> table{};
    table.fill(outside_alphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint32_t>(i) << shift;
    return table;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> place_tables{
    make_place_table(18), make_place_table(12), make_place_table(6), make_place_table(0)};

// The 24 bits of the group of four characters at `text`, plus outside_alphabet bits.
std::uint32_t group_bits(const char* text)
{
    return place_tables[0][static_cast<unsigned char>(text[0])] |
           place_tables[1][static_cast<unsigned char>(text[1])] |
           place_tables[2][static_cast<unsigned char>(text[2])] |
           place_tables[3][static_cast<unsigned char>(text[3])];
}

int sextet(char c)
{
    return decoding_table[static_cast<unsigned char>(c)];
}

JsonReadError invalid_byte(char c, std::size_t offset)
{
    return JsonReadError("Invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                 std::to_string(offset) + ".");
}

// Text of the usual form (whole groups of the alphabet, the last one padded or not) decoded a
// group at a time; nothing if anything in it is out of the ordinary, for `decode_carefully` to
// find and word.
std::optional<std::vector<std::uint8_t>> decode_groups(std::string_view text)
{
    std::size_t data_length = text.size();
    if (data_length % 4 == 0 && text.ends_with('='))
        data_length -= text.ends_with("==") ? 2 : 1;
    const std::size_t last_group = data_length % 4;
    if (last_group == 1)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(data_length / 4 * 3 + (last_group == 0 ? 0 : last_group - 1));
    const char* in = text.data();
    std::uint8_t* out = bytes.data();
    std::uint32_t all_bits = 0;
    for (const char* const end = in + data_length / 4 * 4; in != end; in += 4, out += 3) {
        const std::uint32_t bits = group_bits(in);
        all_bits |= bits;
        out[0] = static_cast<std::uint8_t>(bits >> 16);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits);
    }
    bool unused_bits_set = false;
    if (last_group != 0) {
        // The missing places count as zero bits ('A').
        char group[4] = {'A', 'A', 'A', 'A'};
        std::memcpy(group, in, last_group);
        const std::uint32_t bits = group_bits(group);
        all_bits |= bits;
        unused_bits_set = (bits & (last_group == 2 ? 0xffff : 0xff)) != 0;
        out[0] = static_cast<std::uint8_t>(bits >> 16);
        if (last_group == 3)
            out[1] = static_cast<std::uint8_t>(bits >> 8);
    }
    if ((all_bits & outside_alphabet) != 0 || unused_bits_set)
        return std::nullopt;
    return bytes;
}

// Padding starts at `first_pad`: it must fill the third or fourth place of the last group and
// nothing but padding may follow it.
bool padding_is_valid(std::string_view text, std::size_t first_pad)
{
    const std::size_t place = first_pad % 4;
    if (place < 2 || text.size() > first_pad - place + 4)
        return false;
    return text.find_first_not_of('=', first_pad) == std::string_view::npos;
}

// Checks the text character by character and words the first fault it finds.
std::vector<std::uint8_t> decode_carefully(std::string_view text)
{
    if (text.size() % 4 == 1) {
        const char last = text.back();
        if (last != '=' && sextet(last) < 0)
            throw invalid_byte(last, text.size() - 1);
        throw JsonReadError("Encoded text cannot have a 6-bit remainder.");
    }
    std::size_t data_length = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (!padding_is_valid(text, i))
                throw invalid_byte('=', i);
            data_length = i;
            break;
        }
        if (sextet(text[i]) < 0)
            throw invalid_byte(text[i], i);
    }

    std::vector<std::uint8_t> bytes;
    bytes.reserve(data_length / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        accumulator = accumulator << 6 | static_cast<std::uint32_t>(sextet(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    if (accumulator != 0)
        throw JsonReadError("Invalid last symbol " +
                     std::to_string(static_cast<unsigned char>(text[data_length - 1])) +
                     ", offset " + std::to_string(data_length - 1) + ".");
    return bytes;
}

} // namespace

std::string Base64::encode() const
{
    std::string text((bytes_.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    const std::uint8_t* in = bytes_.data();
    for (const std::uint8_t* const end = in + bytes_.size() / 3 * 3; in != end; in += 3, out += 4) {
        const std::uint32_t group = in[0] << 16 | in[1] << 8 | in[2];
        std::memcpy(out, pair_table[group >> 12].data(), 2);
        std::memcpy(out + 2, pair_table[group & 0xfff].data(), 2);
    }
    const std::size_t rest = bytes_.size() % 3;
    if (rest == 0)
        return text;
    const std::uint32_t group = in[0] << 16 | (rest == 2 ? in[1] << 8 : 0);
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[group >> 12 & 63];
    if (rest == 2)
        *out = alphabet[group >> 6 & 63];
    return text;
}

Base64 Base64::decode(std::string_view text)
{
    if (auto bytes = decode_groups(text))
        return Base64(std::move(*bytes));
    return Base64(decode_carefully(text));
}

std::string Base64::debug_text() const
{
    const std::string text = encode();
    if (text.size() <= 32)
        return "Base64(\"" + text + "\")";
    return "Base64(\"" + text.substr(0, 16) + "..." + text.substr(text.size() - 16) + "\")";
}

} // namespace vendrel::rpc::protocol
