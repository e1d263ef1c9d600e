#include "session/PivotSearch.h"

#include <algorithm>

namespace vornix {

namespace {

// No instruction is longer (x86-64's longest is 15 bytes): an instruction that ends at an
// address starts at most this far below it, and bytes that are no instruction with this many
// of them at hand are none with more either. A longer decoding, which no architecture here
// gives, ends a start's steps like bytes that are no instruction.
constexpr uint64_t kLongestInstruction = 15;

// Bytes decoded at once from an address: few, since most starts meet a settled address within a
// few instructions; doubled while one start goes on through unknown addresses, up to a bound
// that keeps what one decoding holds small.
constexpr uint64_t kFirstWindow = 64;
constexpr uint64_t kLargestWindow = 64 * 1024;

constexpr uint8_t kUnknownSize = 0xFF;
constexpr uint8_t kNoInstruction = 0;

// Whether decoding from an address steps onto the pivot.
enum class Outcome : uint8_t { kUnknown, kLands, kMisses };

// A search that has finished, with the start it found, if any.
struct Finished {
  std::optional<uint64_t> start;
};

class PivotSearch {
 public:
  PivotSearch(uint64_t first, uint64_t pivot, uint64_t end, const DecodeInstructionSizes& decode)
      : first(first),
        pivot(pivot),
        end(end),
        decode(decode),
        sizes(end - first, kUnknownSize),
        outcomes(pivot - first + 1, Outcome::kUnknown),
        candidate(first),
        position(first),
        target(pivot) {
    OutcomeAt(pivot) = Outcome::kLands;
  }

  // Both searches take turns, one decoding each, until one of them has the answer or the
  // decodings run out.
  std::optional<uint64_t> Run() {
    while (decodings < kMaxPivotSearchDecodings) {
      if (const std::optional<Finished> finished = StepUpwards()) {
        return finished->start;
      }
      if (const std::optional<Finished> finished = StepDownwards()) {
        return finished->start;
      }
    }
    return LowestKnownToLand();
  }

 private:
  uint8_t& SizeAt(uint64_t address) { return sizes[address - first]; }
  Outcome& OutcomeAt(uint64_t address) { return outcomes[address - first]; }

  // Tries the starts from `first` upwards; the first one that lands is the answer.
  std::optional<Finished> StepUpwards() {
    while (candidate < pivot) {
      const Outcome outcome = FollowCandidate();
      if (outcome == Outcome::kUnknown) {
        return std::nullopt;
      }
      // Every address the candidate's steps passed shares its outcome.
      for (uint64_t at = candidate; at != position && at < pivot; at += SizeAt(at)) {
        OutcomeAt(at) = outcome;
      }
      if (outcome == Outcome::kLands) {
        return Finished{candidate};
      }
      position = ++candidate;
      window = kFirstWindow;
    }
    return Finished{};
  }

  // Steps on from where the candidate's decoding got to, until it reaches the pivot, steps over
  // it, or meets an address whose outcome is known. Unknown when it had to decode first.
  Outcome FollowCandidate() {
    while (position < pivot) {
      if (const Outcome known = OutcomeAt(position); known != Outcome::kUnknown) {
        return known;
      }
      const uint8_t size = SizeAt(position);
      if (size == kUnknownSize) {
        Decode(position, std::min(window, end - position));
        window = std::min(window * 2, kLargestWindow);
        return Outcome::kUnknown;
      }
      if (size == kNoInstruction) {
        OutcomeAt(position) = Outcome::kMisses;
        return Outcome::kMisses;
      }
      position += size;
    }
    return position == pivot ? Outcome::kLands : Outcome::kMisses;
  }

  // Collects the addresses that land downwards from the pivot, highest first: those whose
  // instruction ends at one that lands. Each lies at most the longest instruction's length
  // below the one it ends at, so the next one to look at is always within that distance below
  // the last; when there is none, the last is the lowest start that lands.
  std::optional<Finished> StepDownwards() {
    while (true) {
      const uint64_t lowest = target - std::min(target - first, kLongestInstruction);
      for (uint64_t address = lowest; address < target; ++address) {
        if (SizeAt(address) == kUnknownSize) {
          Decode(address, std::min(kFirstWindow, end - address));
          return std::nullopt;
        }
      }
      std::optional<uint64_t> next;
      for (uint64_t address = target; address-- > lowest;) {
        if (address + SizeAt(address) == target) {
          OutcomeAt(address) = Outcome::kLands;
        }
        if (!next && OutcomeAt(address) == Outcome::kLands) {
          next = address;
        }
      }
      if (!next) {
        return Finished{target < pivot ? std::optional(target) : std::nullopt};
      }
      target = *next;
    }
  }

  // The addresses found to land lie at or above the downward search's target, or at most the
  // longest instruction's length below it.
  std::optional<uint64_t> LowestKnownToLand() {
    const uint64_t lowest = target - std::min(target - first, kLongestInstruction);
    for (uint64_t address = lowest; address < target; ++address) {
      if (OutcomeAt(address) == Outcome::kLands) {
        return address;
      }
    }
    return target < pivot ? std::optional(target) : std::nullopt;
  }

  // Records what decoding from `address` tells of the instructions up to `end`: each one that
  // had as many bytes at hand as decoding up to `end` would give it, and the first bytes that
  // are no instruction. Bytes cut short decode differently (a lone prefix byte is an instruction
  // of its own), so what lies within the longest instruction's length of the stop is left
  // unknown. Windows are longer than that, so the size at `address` is known afterwards.
  void Decode(uint64_t address, uint64_t size) {
    ++decodings;
    const uint64_t stop = address + size;
    const auto all_at_hand = [&](uint64_t at) { return stop == end || stop - at >= kLongestInstruction; };
    uint64_t at = address;
    for (const uint32_t instruction : decode(address, size)) {
      if (!all_at_hand(at)) {
        return;
      }
      if (instruction == 0 || instruction > kLongestInstruction || instruction > stop - at) {
        break;
      }
      SizeAt(at) = static_cast<uint8_t>(instruction);
      at += instruction;
    }
    if (at < stop && all_at_hand(at)) {
      SizeAt(at) = kNoInstruction;
    }
  }

  const uint64_t first;
  const uint64_t pivot;
  const uint64_t end;
  const DecodeInstructionSizes& decode;
  std::vector<uint8_t> sizes;      // of the instruction at each address of [first, end)
  std::vector<Outcome> outcomes;   // of each address of [first, pivot]

  // Upwards: the start followed, where its steps got to, and how many bytes to decode next.
  uint64_t candidate;
  uint64_t position;
  uint64_t window = kFirstWindow;

  // Downwards: the lowest address known to land whose predecessors are still to be looked at.
  uint64_t target;

  uint64_t decodings = 0;
};

}  // namespace

std::optional<uint64_t> FindPivotStart(uint64_t first, uint64_t pivot, uint64_t end,
                                       const DecodeInstructionSizes& decode) {
  if (first >= pivot || end <= pivot) {
    return std::nullopt;
  }
  // Every start that lands decodes the pivot's bytes alone at the end: when they are not one
  // instruction of that size, no start lands.
  const std::vector<uint32_t> at_pivot = decode(pivot, end - pivot);
  if (at_pivot.empty() || at_pivot.front() != end - pivot) {
    return std::nullopt;
  }
  return PivotSearch(first, pivot, end, decode).Run();
}

}  // namespace vornix
