#pragma once

#include <cstdint>
#include <optional>

namespace vornix {

// The byte offset of element `index` of a slice that starts at element `first`, for elements of
// `element_size` bytes. Computed without wrapping; none when the element lies before the start
// or beyond the 32-bit offsets that LLDB accepts for a child.
std::optional<uint32_t> SliceElementOffset(int32_t first, uint32_t index, uint64_t element_size);

}  // namespace vornix
