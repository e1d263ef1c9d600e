#include "rpc/protocol/json_string_scan.hpp"

#include "rpc/protocol/processor_features.hpp"

#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vendrel::rpc::protocol {

namespace {

template <bool stop_outside_ascii>
bool ends_run(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == '"' || c == '\\' || (stop_outside_ascii && byte >= 0x80);
}

#if defined(__x86_64__)
// The bytes of the 16 at `at` that end a run, as 0xff bytes.
template <bool stop_outside_ascii>
__m128i run_ends(const char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i quote_or_backslash =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    // Compared as signed, the bytes outside ASCII are negative: below 0x20 are then exactly the
    // control characters and those, in one comparison.
    if constexpr (stop_outside_ascii)
        return _mm_or_si128(quote_or_backslash, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
    // A byte is a control character when the unsigned minimum with 0x1f leaves it unchanged.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    return _mm_or_si128(quote_or_backslash, control);
}

// The same test over 32 bytes.
template <bool stop_outside_ascii>
[[gnu::target("avx2")]] __m256i wide_run_ends(const char* at)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i quote_or_backslash = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                                       _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\')));
    if constexpr (stop_outside_ascii)
        return _mm256_or_si256(quote_or_backslash, _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1f)), bytes);
    return _mm256_or_si256(quote_or_backslash, control);
}

// Skips the blocks of 64 bytes that hold no end of the run: where the first block holding one
// starts, or where fewer than 64 bytes remain.
template <bool stop_outside_ascii>
const char* skip_plain_blocks(const char* first, const char* last)
{
    for (; last - first >= 64; first += 64) {
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(run_ends<stop_outside_ascii>(first), run_ends<stop_outside_ascii>(first + 16)),
            _mm_or_si128(run_ends<stop_outside_ascii>(first + 32), run_ends<stop_outside_ascii>(first + 48)));
        if (_mm_movemask_epi8(ends) != 0)
            break;
    }
    return first;
}

template <bool stop_outside_ascii>
[[gnu::target("avx2")]] const char* skip_plain_blocks_wide(const char* first, const char* last)
{
    for (; last - first >= 64; first += 64) {
        const __m256i ends =
            _mm256_or_si256(wide_run_ends<stop_outside_ascii>(first), wide_run_ends<stop_outside_ascii>(first + 32));
        if (!_mm256_testz_si256(ends, ends))
            break;
    }
    return first;
}

#endif

template <bool stop_outside_ascii>
const char* find_end_of_run(const char* first, const char* last, ScanInstructions instructions)
{
#if defined(__x86_64__)
    // Long runs (Base64 text) go 64 bytes per test; the block holding an end is searched below.
    if (instructions == ScanInstructions::widest && processor_has_avx2())
        first = skip_plain_blocks_wide<stop_outside_ascii>(first, last);
    else
        first = skip_plain_blocks<stop_outside_ascii>(first, last);
    for (; last - first >= 16; first += 16) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(run_ends<stop_outside_ascii>(first)));
        if (mask != 0)
            return first + std::countr_zero(mask);
    }
#else
    (void)instructions;
#endif
    while (first != last && !ends_run<stop_outside_ascii>(*first))
        ++first;
    return first;
}

} // namespace

const char* find_byte_to_escape(const char* first, const char* last, ScanInstructions instructions)
{
    return find_end_of_run<false>(first, last, instructions);
}

const char* find_end_of_plain_ascii(const char* first, const char* last, ScanInstructions instructions)
{
    return find_end_of_run<true>(first, last, instructions);
}

} // namespace vendrel::rpc::protocol
