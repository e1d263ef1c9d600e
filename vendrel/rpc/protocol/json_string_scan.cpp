#include "rpc/protocol/json_string_scan.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vendrel::rpc::protocol {

namespace {

template <bool stop_outside_ascii>
bool ends_run(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == '"' || c == '\\' || (stop_outside_ascii && byte >= 0x80);
}

#if defined(__SSE2__)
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
#endif

template <bool stop_outside_ascii>
const char* find_end_of_run(const char* first, const char* last)
{
#if defined(__SSE2__)
    // Long runs (Base64 text) go 64 bytes per test; the block holding an end is searched below.
    for (; last - first >= 64; first += 64) {
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(run_ends<stop_outside_ascii>(first), run_ends<stop_outside_ascii>(first + 16)),
            _mm_or_si128(run_ends<stop_outside_ascii>(first + 32), run_ends<stop_outside_ascii>(first + 48)));
        if (_mm_movemask_epi8(ends) != 0)
            break;
    }
    for (; last - first >= 16; first += 16) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(run_ends<stop_outside_ascii>(first)));
        if (mask != 0)
            return first + std::countr_zero(mask);
    }
#endif
    while (first != last && !ends_run<stop_outside_ascii>(*first))
        ++first;
    return first;
}

} // namespace

const char* find_byte_to_escape(const char* first, const char* last)
{
    return find_end_of_run<false>(first, last);
}

const char* find_end_of_plain_ascii(const char* first, const char* last)
{
    return find_end_of_run<true>(first, last);
}

} // namespace vendrel::rpc::protocol
