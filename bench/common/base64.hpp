#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace bench {

std::string base64_encode(std::span<const unsigned char> bytes);
// The base64 text of `size` pseudo-random bytes, so that nothing on the way gains from repeated content.
std::string random_base64(std::size_t size);
// Decodes standard base64 into `out` (resized to fit) and returns the number of bytes; throws on a
// character outside the alphabet.
std::size_t base64_decode(std::string_view text, std::string& out);

} // namespace bench
