#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vornix {

// The byte sizes of the instructions that the bytes [address, address + size) decode to, in
// order from `address` on. Decoding stops at the first bytes that are no instruction, or that
// run past address + size.
using DecodeInstructionSizes = std::function<std::vector<uint32_t>(uint64_t address, uint64_t size)>;

// Each decoding costs LLDB some microseconds however few bytes it has: a pivot search makes
// at most this many, a few seconds' worth.
inline constexpr uint64_t kMaxPivotSearchDecodings = uint64_t{1} << 18;

// The lowest start in [first, pivot) from which decoding the bytes up to `end` ends exactly
// with one instruction [pivot, end): decoding from the start steps from instruction to
// instruction onto the pivot, and the pivot's bytes decode to an instruction of end - pivot
// bytes. None when no start does.
//
// Decoding gives the same instruction at an address whichever start it was reached from, so
// no address needs decoding twice: the starts are tried from `first` upwards, each followed only
// until it meets an address already settled, while the addresses that step onto the pivot are
// collected downwards from it; whichever search finishes first answers. Every decoding begins at
// an address not decoded before, and has a few dozen bytes (up to 64 KiB while one start goes on
// through addresses nobody decoded yet).
//
// Only a range with hundreds of KiB of code leading onto the pivot above as many bytes that lead
// nowhere needs more than kMaxPivotSearchDecodings decodings; its answer is then the lowest start
// found to land by then, not necessarily the lowest of all.
std::optional<uint64_t> FindPivotStart(uint64_t first, uint64_t pivot, uint64_t end,
                                       const DecodeInstructionSizes& decode);

}  // namespace vornix
