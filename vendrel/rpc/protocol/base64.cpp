#include "rpc/protocol/base64.hpp"

#include "rpc/protocol/processor_features.hpp"

#include <array>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

// Encodes 24 bytes per step into 32 characters, as long as 28 bytes remain (each half of a step
// loads 16), and returns how many bytes it encoded; the rest is left to the scalar code. Each
// 32-bit lane takes one group's three bytes; two multiplications move its four sextets into
// bytes of their own, and an offset chosen by range turns each sextet into its character.
[[gnu::target("avx2")]] std::size_t encode_wide(const std::uint8_t* in, std::size_t size, char* out)
{
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t done = 0;
    for (; size - done >= 28; done += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        const __m256i groups =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i outer = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0fc0fc00)),
                                                 _mm256_set1_epi32(0x04000040));
        const __m256i inner = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003f03f0)),
                                                 _mm256_set1_epi32(0x01000010));
        const __m256i sextets = _mm256_or_si256(outer, inner);
        // Range of each sextet: 0 for A-Z, 1 for a-z, 2-11 for digits, 12 for '+', 13 for '/'.
        const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(sextets, _mm256_set1_epi8(51)),
                                              _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return done;
}

// Decodes 32 characters per step into 24 bytes, as long as `size` allows, and returns how many
// characters it decoded; it stops before a block holding a character outside the alphabet, which
// the group code finds. Two look-ups by the low and the high half of each character flag the
// characters outside the alphabet and give the offset of each range; the sextets are then
// packed by two multiply-adds and two shuffles.
[[gnu::target("avx2")]] std::size_t decode_wide(const char* in, std::size_t size, std::uint8_t* out)
{
    const __m256i flags_by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, //
                                                  0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a, //
                                                  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, //
                                                  0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i flags_by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, //
                                                   0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, //
                                                   0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, //
                                                   0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
    const __m256i low_nibble = _mm256_set1_epi8(0x0f);
    std::size_t done = 0;
    for (; size - done >= 32; done += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), low_nibble);
        const __m256i flags = _mm256_and_si256(_mm256_shuffle_epi8(flags_by_low, _mm256_and_si256(text, low_nibble)),
                                               _mm256_shuffle_epi8(flags_by_high, high));
        if (!_mm256_testz_si256(flags, flags))
            break;
        const __m256i slash = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('/'));
        const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
        const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, gather), pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    }
    return done;
}

#else

std::size_t encode_wide(const std::uint8_t*, std::size_t, char*)
{
    return 0;
}

std::size_t decode_wide(const char*, std::size_t, std::uint8_t*)
{
    return 0;
}

#endif

// Text of the usual form (whole groups of the alphabet, the last one padded or not) decoded a
// group at a time; nothing if anything in it is out of the ordinary, for `decode_carefully` to
// find and word.
std::optional<std::vector<std::uint8_t>> decode_groups(std::string_view text, bool wide)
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
    if (wide) {
        const std::size_t done = decode_wide(in, data_length / 4 * 4, out);
        in += done;
        out += done / 4 * 3;
    }
    std::uint32_t all_bits = 0;
    for (const char* const end = text.data() + data_length / 4 * 4; in != end; in += 4, out += 3) {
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

std::size_t Base64::encoded_size() const
{
    return (bytes_.size() + 2) / 3 * 4;
}

bool Base64::has_wide_instructions()
{
    return processor_has_avx2();
}

void Base64::encode_into(char* out, Instructions instructions) const
{
    const std::uint8_t* in = bytes_.data();
    std::size_t size = bytes_.size();
    if (instructions == Instructions::widest && has_wide_instructions()) {
        const std::size_t done = encode_wide(in, size, out);
        in += done;
        size -= done;
        out += done / 3 * 4;
    }
    for (const std::uint8_t* const end = in + size / 3 * 3; in != end; in += 3, out += 4) {
        const std::uint32_t group = in[0] << 16 | in[1] << 8 | in[2];
        std::memcpy(out, pair_table[group >> 12].data(), 2);
        std::memcpy(out + 2, pair_table[group & 0xfff].data(), 2);
    }
    const std::size_t rest = size % 3;
    if (rest == 0)
        return;
    const std::uint32_t group = in[0] << 16 | (rest == 2 ? in[1] << 8 : 0);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[group >> 12 & 63];
    out[2] = rest == 2 ? alphabet[group >> 6 & 63] : '=';
    out[3] = '=';
}

std::string Base64::encode(Instructions instructions) const
{
    std::string text(encoded_size(), '\0');
    encode_into(text.data(), instructions);
    return text;
}

void Base64::write_to(JsonOutput& out) const
{
    out.unescaped_string(encoded_size(), [this](char* text) { encode_into(text, Instructions::widest); });
}

json::value Base64::to_json_string() const
{
    json::string text;
    text.reserve(encoded_size());
    text.grow(encoded_size());
    encode_into(text.data(), Instructions::widest);
    return text;
}

Base64 Base64::decode(std::string_view text, Instructions instructions)
{
    if (auto bytes = decode_groups(text, instructions == Instructions::widest && has_wide_instructions()))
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
