#include "session/ArraySlice.h"

#include <limits>

namespace vornix {

std::optional<uint32_t> SliceElementOffset(int32_t first, uint32_t index, uint64_t element_size) {
  const int64_t element = static_cast<int64_t>(first) + index;
  if (element < 0) {
    return std::nullopt;
  }
  uint64_t offset = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(element), element_size, &offset) ||
      offset > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(offset);
}

}  // namespace vornix
