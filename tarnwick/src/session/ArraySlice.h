#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vornix {

// The most elements one array slice makes: each becomes a value in the store and in the answer.
inline constexpr uint32_t kMaxSliceElements = 100000;

// Why a slice of `count` elements of `element_size` bytes is not made: more than
// kMaxSliceElements elements, or more bytes than one memory read gives (kMaxRangeBytes).
// Nothing when it may be made.
std::optional<std::string> SliceTooLarge(uint32_t count, uint64_t element_size);

// The byte offset from the pointer of element `index` of a slice that starts at element `first`,
// for elements of `element_size` bytes, as the 32-bit number LLDB takes for a child (read by it
// as signed). None when the offset does not fit: its 32 bits would name another element.
std::optional<uint32_t> SliceElementOffset(int32_t first, uint32_t index, uint64_t element_size);

}  // namespace vornix
