#include "common/base64.hpp"

#include <array>
#include <random>
#include <vector>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char invalid = 0xff;

constexpr std::array<unsigned char, 256> decoding_table()
{
    std::array<unsigned char, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

constexpr auto decoding = decoding_table();

unsigned sextet(char c)
{
    const unsigned char value = decoding[static_cast<unsigned char>(c)];
    if (value == invalid)
        throw std::runtime_error("not base64");
    return value;
}

} // namespace

std::string base64_encode(std::span<const unsigned char> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(alphabet[group >> shift & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return text;
    const unsigned group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text.push_back(alphabet[group >> 18 & 63]);
    text.push_back(alphabet[group >> 12 & 63]);
    text.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
    text.push_back('=');
    return text;
}

std::string random_base64(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937_64 random(42);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return base64_encode(bytes);
}

std::size_t base64_decode(std::string_view text, std::string& out)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    out.resize(text.size() * 3 / 4);
    std::size_t written = 0;
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        const unsigned group = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12 | sextet(text[i + 2]) << 6 |
                               sextet(text[i + 3]);
        out[written++] = static_cast<char>(group >> 16);
        out[written++] = static_cast<char>(group >> 8);
        out[written++] = static_cast<char>(group);
    }
    const std::size_t rest = text.size() - i;
    if (rest == 1)
        throw std::runtime_error("truncated base64");
    if (rest >= 2) {
        unsigned group = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12;
        if (rest == 3)
            group |= sextet(text[i + 2]) << 6;
        out[written++] = static_cast<char>(group >> 16);
        if (rest == 3)
            out[written++] = static_cast<char>(group >> 8);
    }
    out.resize(written);
    return written;
}

} // namespace bench
