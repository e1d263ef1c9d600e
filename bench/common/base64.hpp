#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace bench {

// Standard base64 with padding. Both directions work on whole groups, 24 bytes at a time with AVX2
// where the processor has it: the load generator decodes and the limit server encodes gigabytes,
// and neither may be what a figure measures.
std::string base64_encode(std::span<const unsigned char> bytes);
// Appends the base64 text of `bytes` to `out`.
void base64_encode_append(std::string& out, std::span<const unsigned char> bytes);
// The base64 text of `size` pseudo-random bytes, so that nothing on the way gains from repeated content.
std::string random_base64(std::size_t size);
// Decodes standard base64 (padding optional) into the first bytes of `out`, which grows when it is
// too small and never shrinks, so that a buffer reused for every chunk is not cleared each time.
// Returns the number of bytes; throws on a character outside the alphabet or a truncated group.
std::size_t base64_decode(std::string_view text, std::string& out);

} // namespace bench
