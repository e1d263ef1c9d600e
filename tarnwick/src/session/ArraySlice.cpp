/*
 * Bounds checks for array slices: first the whole slice's size, then each element's offset from
 * the pointer.
 */
#include "session/ArraySlice.h"

#include <limits>

#include "session/MemoryRange.h"

namespace vornix {

std::optional<std::string> SliceTooLarge(uint32_t count, uint64_t element_size) {
  if (count > kMaxSliceElements) {
    return "Requested slice is too large: " + std::to_string(count) + " elements, at most " +
           std::to_string(kMaxSliceElements) + " at once";
  }
  uint64_t bytes = 0;
  // The product is checked for 64-bit overflow before it is compared, so a huge element_size
  // cannot wrap below the limit.
  if (__builtin_mul_overflow(uint64_t{count}, element_size, &bytes) || bytes > kMaxRangeBytes) {
    return "Requested slice is too large: " + std::to_string(count) + " elements of " + std::to_string(element_size) +
           " bytes, at most " + std::to_string(kMaxRangeBytes) + " bytes at once";
  }
  return std::nullopt;
}

std::optional<uint32_t> SliceElementOffset(int32_t first, uint32_t index, uint64_t element_size) {
  const int64_t element = int64_t{first} + index;
  // Example: first -3, index 1 and size 4 give element -2, distance 2 and bytes 8, and the result
  // is 2^32 - 8, which LLDB reads as -8.
  const uint64_t distance = element < 0 ? 0 - static_cast<uint64_t>(element) : static_cast<uint64_t>(element);
  // LLDB reads the offset as a signed 32-bit number: below the pointer it may reach 2^31 bytes.
  const uint64_t reach = element < 0 ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(distance, element_size, &bytes) || bytes > reach) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(element < 0 ? 0 - bytes : bytes);
}

}  // namespace vornix
