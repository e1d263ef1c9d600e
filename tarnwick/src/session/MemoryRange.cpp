#include "session/MemoryRange.h"

#include <algorithm>
#include <limits>

namespace vornix {

namespace {

// Longest x86-64 instruction is 15 bytes; 32 leaves room for the one that crosses the end.
constexpr uint64_t kInstructionTail = 32;

}  // namespace

std::optional<uint64_t> CheckedRangeSize(uint64_t start, uint64_t end, std::string& error) {
  if (end < start) {
    error = "Invalid range";
    return std::nullopt;
  }
  const uint64_t size = end - start;
  if (size > kMaxRangeBytes) {
    error = "Range too large: " + std::to_string(size) + " bytes requested, at most " +
            std::to_string(kMaxRangeBytes) + " bytes are read at once";
    return std::nullopt;
  }
  return size;
}

uint64_t DisassemblyReadSize(uint64_t start, uint64_t end) {
  // 2^64 - end, computed without leaving 64 bits: the bytes left above end.
  const uint64_t above_end = std::numeric_limits<uint64_t>::max() - end + 1;
  return end - start + (end == 0 ? kInstructionTail : std::min(kInstructionTail, above_end));
}

std::optional<uint64_t> PivotEnd(uint64_t pivot, uint32_t pivot_size) {
  if (pivot > std::numeric_limits<uint64_t>::max() - pivot_size) {
    return std::nullopt;
  }
  return pivot + pivot_size;
}

}  // namespace vornix
