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

// The lowest start in [first, pivot) from which decoding the bytes up to `end` ends exactly
// with one instruction [pivot, end): decoding from the start steps from instruction to
// instruction onto the pivot, and the pivot's bytes decode to an instruction of end - pivot
// bytes. None when no start does.
//
// Decoding from any address gives the same instruction there, whichever start it was reached
// from, so no address needs decoding twice: the starts are tried from `first` upwards, each
// followed only until it meets an address already settled, while the addresses that step onto
// the pivot are collected downwards from it; whichever search finishes first answers. Every
// decoding begins at an address not decoded before, so there are at most as many as addresses
// in the range, each of a few dozen bytes (or up to 64 KiB while one start goes on through
// addresses nobody decoded yet).
std::optional<uint64_t> FindPivotStart(uint64_t first, uint64_t pivot, uint64_t end,
                                       const DecodeInstructionSizes& decode);

}  // namespace vornix
