/*
 * Tests the checks made before memory is read. CheckedRangeSize returns end minus start, or
 * nothing and an error for an inverted range or one larger than kMaxRangeBytes.
 * DisassemblyReadSize adds 32 bytes past the end, clipped at the top of the address space.
 * PivotEnd adds a pivot's size only while the sum fits in 64 bits.
 */
#include "session/MemoryRange.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vornix::CheckedRangeSize;
using vornix::DisassemblyReadSize;
using vornix::kMaxRangeBytes;
using vornix::PivotEnd;

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

struct RangeCase {
  const char* name;
  uint64_t start;
  uint64_t end;
  std::optional<uint64_t> size;
  const char* error_prefix;
};

TEST(MemoryRange, CheckedBeforeAnythingIsRead) {
  // An empty range is valid: size 0 and no error.
  const RangeCase cases[] = {
      {"empty", 10, 10, 0, ""},
      {"end below start", 10, 9, std::nullopt, "Invalid range"},
      {"inverted at the top", kTop, 0, std::nullopt, "Invalid range"},
      {"exactly the cap", 4096, 4096 + kMaxRangeBytes, kMaxRangeBytes, ""},
      {"one byte over the cap", 4096, 4096 + kMaxRangeBytes + 1, std::nullopt, "Range too large"},
      {"whole address space", 0, kTop, std::nullopt, "Range too large"},
      {"last byte below the top", kTop - 1, kTop, 1, ""},
  };
  for (const auto& test : cases) {
    std::string error;
    EXPECT_EQ(CheckedRangeSize(test.start, test.end, error), test.size) << test.name;
    // rfind at position 0 tests for a prefix; an empty prefix always matches.
    EXPECT_EQ(error.rfind(test.error_prefix, 0), 0u) << test.name << ": " << error;
    // An error is set exactly when no size is returned.
    EXPECT_EQ(error.empty(), test.size.has_value()) << test.name;
  }
}

TEST(MemoryRange, DisassemblyReadsPastTheEndButNotPastTheTop) {
  EXPECT_EQ(DisassemblyReadSize(100, 200), 132u);
  EXPECT_EQ(DisassemblyReadSize(0, 0), 32u);
  // The read would be 20 plus 32 bytes, but only 21 addresses remain from kTop - 20 through kTop.
  EXPECT_EQ(DisassemblyReadSize(kTop - 40, kTop - 20), 41u);  // 20 in range, 21 up to 2^64
  EXPECT_EQ(DisassemblyReadSize(kTop - 8, kTop), 9u);
}

TEST(MemoryRange, PivotEndMustStayInsideTheAddressSpace) {
  EXPECT_EQ(PivotEnd(0x1000, 5), 0x1005u);
  EXPECT_EQ(PivotEnd(kTop - 4, 4), kTop);
  EXPECT_EQ(PivotEnd(kTop - 3, 4), std::nullopt);
  EXPECT_EQ(PivotEnd(kTop, 0), kTop);
}

}  // namespace
