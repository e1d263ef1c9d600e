/*
 * Converts between bytes and standard padded base64 text. It has a table-driven scalar path and an
 * AVX2 path, chosen by has_avx2. Encoding first runs the vector loop over as many 24-byte blocks
 * as it can. The 12-bit pair table then handles the remaining whole 3-byte groups, and a padded
 * tail comes last. Decoding strips trailing '=' and works the same way in reverse with the shifted
 * sextet tables. Both vector loops return the input they consumed, so the scalar path resumes
 * exactly there. Both also store whole vectors, so the entry points size the output first.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <immintrin.h>

namespace bench {

namespace {

// A character's index in this string is its 6-bit value; shifted_table inverts this mapping and
// pair_table pairs it.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 characters for every 12-bit value: one lookup per half of a 3-byte group.
constexpr std::array<std::array<char, 2>, 4096> pair_table()
{
    std::array<std::array<char, 2>, 4096> table{};
    // Index i splits into its top and bottom six bits: i = 65 gives 65 >> 6 = 1 and 65 & 63 = 1,
    // so the entry is "BB".
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}

// Built at compile time: 4096 entries of two characters, 8 KiB.
constexpr auto pairs = pair_table();

// The value of a character already shifted to its place in a 4-character group; characters outside
// the alphabet carry the top bit, which no valid group sets, so one test checks the whole group.
constexpr std::uint32_t invalid = 0x80000000;

constexpr std::array<std::uint32_t, 256> shifted_table(int shift)
{
    std::array<std::uint32_t, 256> table{};
    // Every byte not set below stays invalid, '=' included, so padding must be removed before
    // decode_group sees it.
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint32_t>(i) << shift;
    return table;
}

// One table per position in a group: the first character supplies the top six of 24 bits, the
// fourth the bottom six.
constexpr auto sextet0 = shifted_table(18);
constexpr auto sextet1 = shifted_table(12);
constexpr auto sextet2 = shifted_table(6);
constexpr auto sextet3 = shifted_table(0);

// Read once during static initialisation; both entry points consult it on every call.
const bool has_avx2 = __builtin_cpu_supports("avx2");

void encode_groups(const unsigned char* in, std::size_t groups, char* out)
{
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        // For "Man" (0x4d 0x61 0x6e) the group is 0x4d616e. Its top half 0x4d6 gives "TW" and its
        // bottom half 0x16e gives "Fu", so the output is "TWFu".
        const unsigned group = in[0] << 16 | in[1] << 8 | in[2];
        const auto& high = pairs[group >> 12];
        const auto& low = pairs[group & 0xfff];
        out[0] = high[0];
        out[1] = high[1];
        out[2] = low[0];
        out[3] = low[1];
    }
}

// 24 bytes into 32 characters per step (the reshuffle and translation of Muła and Lemire). Reads 4
// bytes past each block, so it stops 28 bytes before the end; returns the bytes it consumed.
__attribute__((target("avx2"))) std::size_t encode_blocks_avx2(const unsigned char* in, std::size_t size, char* out)
{
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t done = 0;
    // Each step loads 16 bytes at done and at done + 12, so the second load reaches done + 28.
    // Inputs under 28 bytes return 0 and go wholly to the scalar path. With 100 bytes the steps
    // start at 0, 24, 48 and 72, and 96 is returned.
    for (; done + 28 <= size; done += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(ac, bd);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return done;
}

// 32 characters into 24 bytes per step; writes 32 bytes for each 24, so `out` needs 8 bytes of room
// past the decoded end. Stops at the first block holding a character outside the alphabet, which
// the caller then reports; returns the characters it consumed.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const char* in, std::size_t size, char* out)
{
    const __m256i check_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, //
                                               0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a, //
                                               0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, //
                                               0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i check_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, //
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, //
                                                0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, //
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
                                            0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2f);
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t done = 0;
    // Only whole 32-character blocks are handled here. A shorter tail, and any block that fails
    // the check, is left to the scalar loop in base64_decode, which throws on the bad character.
    for (; done + 32 <= size; done += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low_nibbles = _mm256_and_si256(text, slash);
        const __m256i low = _mm256_shuffle_epi8(check_low, low_nibbles);
        const __m256i high = _mm256_shuffle_epi8(check_high, high_nibbles);
        // A nonzero AND of the two lookups means some byte of the block is outside the alphabet;
        // nothing of this block has been stored yet.
        if (!_mm256_testz_si256(low, high))
            break;
        const __m256i is_slash = _mm256_cmpeq_epi8(text, slash);
        const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(is_slash, high_nibbles));
        const __m256i values = _mm256_add_epi8(text, shift);
        const __m256i pairs16 = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs16, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, gather), pack);
        // The store covers 32 bytes though only 24 are meant. The next step, or the 8 bytes of
        // room base64_decode reserves, absorbs the extra.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}

std::uint32_t decode_group(const char* in)
{
    const auto c = reinterpret_cast<const unsigned char*>(in);
    const std::uint32_t group = sextet0[c[0]] | sextet1[c[1]] | sextet2[c[2]] | sextet3[c[3]];
    // One invalid character sets bit 31 through its table entry, so this single test covers all
    // four.
    if (group & invalid)
        throw std::runtime_error("not base64");
    return group;
}

} // namespace

void base64_encode_append(std::string& out, std::span<const unsigned char> bytes)
{
    const std::size_t start = out.size();
    // Every 3 bytes, or a partial group, take 4 characters: 100 bytes give (102 / 3) * 4 = 136.
    // Resizing first lets the loops write straight into the string after what it already held.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* text = out.data() + start;
    // The vector loop returns a multiple of 24, so done / 3 * 4 on the next line is exact.
    std::size_t done = has_avx2 ? encode_blocks_avx2(bytes.data(), bytes.size(), text) : 0;
    text += done / 3 * 4;
    // Continuing the 100-byte case: the vector loop took 96 bytes, one group takes 3 more, and
    // rest is 1.
    const std::size_t groups = (bytes.size() - done) / 3;
    encode_groups(bytes.data() + done, groups, text);
    done += groups * 3;
    text += groups * 4;
    const std::size_t rest = bytes.size() - done;
    if (rest == 0)
        return;
    // A missing third byte, and for rest 1 the second, count as zero: a single byte 0x4d makes the
    // group 0x4d0000 and the text "TQ==".
    const unsigned group = bytes[done] << 16 | (rest == 2 ? bytes[done + 1] << 8 : 0);
    text[0] = alphabet[group >> 18 & 63];
    text[1] = alphabet[group >> 12 & 63];
    // One leftover byte yields two characters and two '=', two bytes yield three characters and
    // one '='.
    text[2] = rest == 2 ? alphabet[group >> 6 & 63] : '=';
    text[3] = '=';
}

std::string base64_encode(std::span<const unsigned char> bytes)
{
    std::string text;
    base64_encode_append(text, bytes);
    return text;
}

std::string random_base64(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    // A fixed seed gives the same text for the same size in every run; each byte is the low 8 bits
    // of one 64-bit draw.
    std::mt19937_64 random(42);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return base64_encode(bytes);
}

std::size_t base64_decode(std::string_view text, std::string& out)
{
    // Only trailing '=' is stripped, which makes padding optional; an '=' inside the text reaches
    // decode_group and is rejected.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    const std::size_t rest = text.size() % 4;
    // A lone character after the whole groups carries only six bits, less than a byte.
    if (rest == 1)
        throw std::runtime_error("truncated base64");
    // Room is three bytes per whole group, at most two for the tail, and 8 for the vector store
    // that writes 32 bytes per 24. For example, 100 characters need 75 + 10 = 85.
    const std::size_t room = text.size() / 4 * 3 + 2 + 8;
    if (out.size() < room)
        out.resize(room);
    char* bytes = out.data();
    std::size_t done = has_avx2 ? decode_blocks_avx2(text.data(), text.size(), bytes) : 0;
    // The vector loop consumes 32 characters per step and yields 24 bytes for each.
    std::size_t written = done / 4 * 3;
    for (; done + 4 <= text.size(); done += 4, written += 3) {
        const std::uint32_t group = decode_group(text.data() + done);
        bytes[written] = static_cast<char>(group >> 16);
        bytes[written + 1] = static_cast<char>(group >> 8);
        bytes[written + 2] = static_cast<char>(group);
    }
    if (rest == 0)
        return written;
    // Missing characters are filled with 'A', worth zero, so the partial group decodes through the
    // same tables: "TQ" gives 0x4d0000 and the single byte 0x4d.
    const char last[4] = {text[done], text[done + 1], rest == 3 ? text[done + 2] : 'A', 'A'};
    const std::uint32_t group = decode_group(last);
    bytes[written++] = static_cast<char>(group >> 16);
    if (rest == 3)
        bytes[written++] = static_cast<char>(group >> 8);
    // Only the decoded length is returned; bytes of out past it are left from the room above or
    // from an earlier call.
    return written;
}

} // namespace bench
