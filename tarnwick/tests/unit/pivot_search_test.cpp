// The search for the lowest start from which decoding lands on a pivot instruction, with a
// made-up instruction set: the low four bits of an instruction's first byte are its size, and a
// first byte whose low bits are 0 is no instruction. Like a prefix byte on x86-64, the first byte
// of an instruction cut short by the end of the bytes decodes as an instruction of its own.
#include "session/PivotSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

using vornix::FindPivotStart;

constexpr uint64_t kBase = 0x400000;

// Bytes at kBase, decoded as the made-up instruction set, counting the work done.
class Code {
 public:
  explicit Code(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

  uint64_t End() const { return kBase + bytes.size(); }

  std::vector<uint32_t> Decode(uint64_t address, uint64_t size) {
    ++decodings;
    decoded_bytes += size;
    std::vector<uint32_t> sizes;
    for (uint64_t at = address; at < address + size;) {
      const uint32_t instruction = bytes[at - kBase] & 0x0F;
      if (instruction == 0) {
        break;
      }
      const uint32_t decoded = instruction <= address + size - at ? instruction : 1;
      sizes.push_back(decoded);
      at += decoded;
    }
    return sizes;
  }

  std::optional<uint64_t> Find(uint64_t first, uint64_t pivot, uint64_t end) {
    return FindPivotStart(first, pivot, end, [this](uint64_t address, uint64_t size) { return Decode(address, size); });
  }

  // Every start tried in turn, each decoded up to the end: the lowest whose last instruction is
  // exactly [pivot, end).
  std::optional<uint64_t> FindOneByOne(uint64_t first, uint64_t pivot, uint64_t end) {
    for (uint64_t start = first; start < pivot; ++start) {
      uint64_t last = start;
      uint64_t at = start;
      for (const uint32_t size : Decode(start, end - start)) {
        last = at;
        at += size;
      }
      if (at == end && last == pivot) {
        return start;
      }
    }
    return std::nullopt;
  }

  uint64_t decodings = 0;
  uint64_t decoded_bytes = 0;

 private:
  std::vector<uint8_t> bytes;
};

// Random instructions of 1 to 15 bytes, with bytes that are no instruction at the given share.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size, double no_instruction_share) {
  std::uniform_int_distribution<int> high_bits(0, 15);
  std::uniform_int_distribution<int> instruction_size(1, 15);
  std::bernoulli_distribution no_instruction(no_instruction_share);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& value : bytes) {
    value = static_cast<uint8_t>(high_bits(random) << 4 | (no_instruction(random) ? 0 : instruction_size(random)));
  }
  return bytes;
}

uint64_t SizeAt(Code& code, uint64_t address) {
  const std::vector<uint32_t> sizes = code.Decode(address, code.End() - address);
  return sizes.empty() ? 1 : sizes.front();
}

TEST(PivotSearch, FindsWhatTryingEveryStartFinds) {
  std::mt19937 random(23);
  for (int round = 0; round < 600; ++round) {
    Code code(RandomBytes(random, 160, round % 2 == 0 ? 0.1 : 0.002));
    const uint64_t first = kBase + random() % 40;
    const uint64_t pivot = first + 1 + random() % 100;
    // The size the pivot's bytes decode to, or any other.
    const uint64_t size = round % 4 == 0 ? 1 + random() % 15 : SizeAt(code, pivot);
    const uint64_t end = std::min(pivot + size, code.End());
    EXPECT_EQ(code.Find(first, pivot, end), code.FindOneByOne(first, pivot, end))
        << "round " << round << " first " << first - kBase << " pivot " << pivot - kBase << " end " << end - kBase;
  }
}

TEST(PivotSearch, StartsThatLandOnlyFarBelowAreFound) {
  // Two-byte instructions throughout: the starts of one parity land on the pivot, the others
  // step over it, however far below they are.
  std::vector<uint8_t> bytes(4096, 0x02);
  Code code(bytes);
  const uint64_t pivot = kBase + 4000;
  EXPECT_EQ(code.Find(kBase, pivot, pivot + 2), kBase);
  EXPECT_EQ(code.Find(kBase + 1, pivot, pivot + 2), kBase + 2);
  EXPECT_EQ(code.Find(kBase, pivot + 1, pivot + 3), kBase + 1);
}

TEST(PivotSearch, NothingLandsWhenThePivotDoesNotDecodeToItsSize) {
  // Decided by the pivot's bytes alone, in one decoding each, however far the range goes down.
  std::vector<uint8_t> bytes(4096, 0x02);
  bytes[3000] = 0x00;
  Code code(bytes);
  EXPECT_EQ(code.Find(kBase, kBase + 4000, kBase + 4003), std::nullopt);
  EXPECT_EQ(code.Find(kBase, kBase + 3000, kBase + 3001), std::nullopt);
  EXPECT_EQ(code.decodings, 2u);
  EXPECT_EQ(code.Find(kBase, kBase + 4000, kBase + 4000), std::nullopt);
  EXPECT_EQ(code.Find(kBase + 4000, kBase + 4000, kBase + 4002), std::nullopt);
}

TEST(PivotSearch, BytesThatAreNoInstructionEndAStartsSteps) {
  std::vector<uint8_t> bytes(64, 0x01);
  bytes[20] = 0x00;
  Code code(bytes);
  EXPECT_EQ(code.Find(kBase, kBase + 40, kBase + 41), kBase + 21);
}

TEST(PivotSearch, InstructionsLongerThanAnyOnX86EndAStartsSteps) {
  // No such instruction exists on x86-64; bytes decoding to one count as no instruction.
  constexpr uint64_t kPivot = kBase + 256;
  const auto decode = [](uint64_t address, uint64_t size) {
    const uint32_t wanted = address == kPivot ? 2 : 20;
    return size >= wanted ? std::vector<uint32_t>{wanted} : std::vector<uint32_t>{};
  };
  EXPECT_EQ(FindPivotStart(kBase, kPivot, kPivot + 2, decode), std::nullopt);
}

// `lead_nowhere` bytes that are no instruction, then one-byte instructions up to a pivot
// `lead_on` bytes above them, where every start in between lands.
Code LeadingNowhereThenOn(uint64_t lead_nowhere, uint64_t lead_on) {
  std::vector<uint8_t> bytes(lead_nowhere + lead_on + 16, 0x01);
  std::fill_n(bytes.begin(), lead_nowhere, 0x00);
  return Code(bytes);
}

TEST(PivotSearch, FindsTheLowestStartWithinItsDecodings) {
  Code code = LeadingNowhereThenOn(50000, 50000);
  EXPECT_EQ(code.Find(kBase, kBase + 100000, kBase + 100001), kBase + 50000);
}

TEST(PivotSearch, StopsAfterItsDecodingsWithALowStartThatLands) {
  // Every start below is tried one by one, every start above must be decoded to be collected:
  // more decodings than a search makes.
  constexpr uint64_t kHalf = vornix::kMaxPivotSearchDecodings * 3 / 4;
  Code code = LeadingNowhereThenOn(kHalf, kHalf);
  const uint64_t pivot = kBase + 2 * kHalf;
  const std::optional<uint64_t> found = code.Find(kBase, pivot, pivot + 1);
  EXPECT_LE(code.decodings, vornix::kMaxPivotSearchDecodings + 1);
  ASSERT_TRUE(found);
  EXPECT_GE(*found, kBase + kHalf);
  EXPECT_LT(*found, pivot - kHalf / 4);
}

TEST(PivotSearch, WorkGrowsWithTheRangeNotItsSquare) {
  // Pivots at the top of 1 MiB of random instructions, each with the size its bytes decode to:
  // a decoding starts only at an address not decoded before, a few dozen bytes at a time on
  // average, however many starts are tried (trying each start to the end would decode about
  // half a million times as many bytes).
  std::mt19937 random(25);
  constexpr uint64_t kRange = 1 << 20;
  Code code(RandomBytes(random, kRange + 64, 0.002));
  for (uint64_t pivot = kBase + kRange - 16; pivot < kBase + kRange; ++pivot) {
    const uint64_t end = pivot + SizeAt(code, pivot);
    code.decodings = 0;
    code.decoded_bytes = 0;
    const std::optional<uint64_t> found = code.Find(kBase, pivot, end);
    EXPECT_LE(code.decodings, kRange + 1) << pivot - kBase;
    EXPECT_LE(code.decoded_bytes, 64 * kRange) << pivot - kBase;
    if (found) {
      EXPECT_EQ(code.FindOneByOne(*found - std::min<uint64_t>(*found - kBase, 256), pivot, end), found);
    }
  }
}

}  // namespace
