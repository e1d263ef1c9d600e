#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vornix {

// The most bytes one memory or disassembly request reads: 16 MiB. A larger range is refused
// before anything is allocated, so that no request can exhaust memory or hold the worker for long.
inline constexpr uint64_t kMaxRangeBytes = uint64_t{16} << 20;

// The size of [start, end). Nothing, with the reason in `error`, when end is below start
// ("Invalid range") or the range is larger than kMaxRangeBytes.
std::optional<uint64_t> CheckedRangeSize(uint64_t start, uint64_t end, std::string& error);

// How many bytes a disassembly of [start, end) reads: the range and up to 32 bytes more, so that
// an instruction that starts before end is decoded whole, but never past the top of the address space.
uint64_t DisassemblyReadSize(uint64_t start, uint64_t end);

// The end of the pivot instruction (pivot + size); nothing when it lies beyond the address space.
std::optional<uint64_t> PivotEnd(uint64_t pivot, uint32_t pivot_size);

}  // namespace vornix
