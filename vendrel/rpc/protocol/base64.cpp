#include "rpc/protocol/base64.hpp"

#include <array>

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

int sextet(char c)
{
    return decoding_table[static_cast<unsigned char>(c)];
}

JsonReadError invalid_byte(char c, std::size_t offset)
{
    return JsonReadError("Invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                 std::to_string(offset) + ".");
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

} // namespace

std::string Base64::encode() const
{
    std::string text((bytes_.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes_.size(); i += 3) {
        const std::uint32_t group = bytes_[i] << 16 | bytes_[i + 1] << 8 | bytes_[i + 2];
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[group >> 12 & 63];
        *out++ = alphabet[group >> 6 & 63];
        *out++ = alphabet[group & 63];
    }
    const std::size_t rest = bytes_.size() - i;
    if (rest == 0)
        return text;
    const std::uint32_t group = bytes_[i] << 16 | (rest == 2 ? bytes_[i + 1] << 8 : 0);
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[group >> 12 & 63];
    if (rest == 2)
        *out = alphabet[group >> 6 & 63];
    return text;
}

Base64 Base64::decode(std::string_view text)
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
    return Base64(std::move(bytes));
}

std::string Base64::debug_text() const
{
    const std::string text = encode();
    if (text.size() <= 32)
        return "Base64(\"" + text + "\")";
    return "Base64(\"" + text.substr(0, 16) + "..." + text.substr(text.size() - 16) + "\")";
}

} // namespace vendrel::rpc::protocol
