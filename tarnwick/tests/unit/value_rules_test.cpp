// Rules of the value operations that need no debuggee: the "*pointer@count" form, array slice
// offsets and limits, and which of a frame's variables are listed.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "session/ArrayExpression.h"
#include "session/ArraySlice.h"
#include "session/VariableFilter.h"

namespace {

using vornix::ParseArrayExpression;
using vornix::SliceElementOffset;
using vornix::SliceTooLarge;
using vornix::SourcePlace;
using vornix::VariableFacts;
using vornix::VariableFilter;

TEST(ArrayExpression, SplitsPointerAndCountAtTheFirstAt) {
  struct Case {
    const char* expression;
    const char* pointer;
    const char* count;
  };
  for (const Case& expected : {Case{"*p@3", "p", "3"}, Case{"*p@n@2", "p", "n@2"},
                               Case{"*&a[1]@(n + 1)", "&a[1]", "(n + 1)"}, Case{"**pp@-2", "*pp", "-2"},
                               Case{"* p @ 3", " p ", " 3"}}) {
    const auto parsed = ParseArrayExpression(expected.expression);
    ASSERT_TRUE(parsed) << expected.expression;
    EXPECT_EQ(parsed->pointer, expected.pointer);
    EXPECT_EQ(parsed->count, expected.count);
  }
}

TEST(ArrayExpression, OtherExpressionsArePlain) {
  for (const char* expression : {"", "*", "*p", "p@3", " *p@3", "*@3", "*p@", "*@", "@3", "x * y@2"}) {
    EXPECT_FALSE(ParseArrayExpression(expression)) << expression;
  }
}

TEST(ArraySlice, ElementOffsetsAreThe32BitOffsetsThatNameTheElement) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  constexpr int32_t kFirstMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t first;
    uint32_t index;
    uint64_t size;
    std::optional<uint32_t> offset;
  };
  const Case cases[] = {
      {0, 0, 4, 0},
      {1, 2, 4, 12},
      {0, 0, 0, 0},
      {-1, 0, 4, kMax - 3},
      {-1, 1, 4, 0},
      {-3, 1, 2, kMax - 3},
      {kFirstMax, 0, 1, 0x7FFFFFFF},
      {kFirstMax, 1, 1, std::nullopt},
      {0x1FFFFFFF, 0, 4, 0x7FFFFFFC},
      {0x20000000, 0, 4, std::nullopt},
      {-0x20000000, 0, 4, 0x80000000},
      {-0x20000001, 0, 4, std::nullopt},
      {std::numeric_limits<int32_t>::min(), 0, 1, 0x80000000},
      {std::numeric_limits<int32_t>::min(), 0, 2, std::nullopt},
      {2, 0, uint64_t{1} << 40, std::nullopt},
      {1, 0, std::numeric_limits<uint64_t>::max(), std::nullopt},
      {0, 0, std::numeric_limits<uint64_t>::max(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliceElementOffset(c.first, c.index, c.size), c.offset) << c.first << " " << c.index << " " << c.size;
  }
}

TEST(ArraySlice, SlicesBeyondTheElementOrByteLimitAreRefused) {
  constexpr uint64_t kByteLimit = uint64_t{16} << 20;
  struct Case {
    uint32_t count;
    uint64_t size;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {0, std::numeric_limits<uint64_t>::max(), std::nullopt},
      {100000, 1, std::nullopt},
      {100001, 1, "Requested slice is too large: 100001 elements, at most 100000 at once"},
      {0x7FFFFFFF, 0, "Requested slice is too large: 2147483647 elements, at most 100000 at once"},
      {4096, 4096, std::nullopt},
      {4097, 4096, "Requested slice is too large: 4097 elements of 4096 bytes, at most 16777216 bytes at once"},
      {1, kByteLimit, std::nullopt},
      {1, kByteLimit + 1, "Requested slice is too large: 1 elements of 16777217 bytes, at most 16777216 bytes at once"},
      {2, uint64_t{1} << 63,
       "Requested slice is too large: 2 elements of 9223372036854775808 bytes, at most 16777216 bytes at once"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SliceTooLarge(c.count, c.size), c.refusal) << c.count << " " << c.size;
  }
}

constexpr uint32_t kStopLine = 10;

SourcePlace In(const char* file, uint32_t line) { return SourcePlace{file, "/src", line}; }

VariableFacts Variable(lldb::ValueType kind, std::optional<SourcePlace> declaration, bool has_name = true) {
  return VariableFacts{kind, has_name, std::move(declaration)};
}

TEST(VariableFilter, FilteringKeepsWhatIsDeclaredAboveTheStopInTheSameFile) {
  const VariableFilter filter(true, true, In("main.c", kStopLine));
  struct Case {
    VariableFacts variable;
    bool kept;
  };
  const Case cases[] = {
      {Variable(lldb::eValueTypeVariableLocal, In("main.c", 9)), true},
      {Variable(lldb::eValueTypeVariableLocal, In("main.c", 10)), false},
      {Variable(lldb::eValueTypeVariableLocal, In("main.c", 12)), false},
      {Variable(lldb::eValueTypeVariableGlobal, In("main.c", 3)), true},
      {Variable(lldb::eValueTypeVariableStatic, In("main.c", 3)), true},
      {Variable(lldb::eValueTypeVariableGlobal, In("other.c", 3)), false},
      {Variable(lldb::eValueTypeVariableStatic, In("other.c", 3)), false},
      {Variable(lldb::eValueTypeVariableArgument, In("main.h", 40)), true},
      {Variable(lldb::eValueTypeVariableLocal, SourcePlace{"main.c", "/elsewhere", 40}), true},
      {Variable(lldb::eValueTypeVariableLocal, SourcePlace{"main.c", std::nullopt, 40}), true},
      {Variable(lldb::eValueTypeVariableGlobal, SourcePlace{"main.c", std::nullopt, 3}), false},
      {Variable(lldb::eValueTypeVariableLocal, std::nullopt), true},
      {Variable(lldb::eValueTypeVariableLocal, In("main.c", 9), false), false},
  };
  for (size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(filter.Keeps(cases[index].variable, true), cases[index].kept) << "case " << index;
  }
}

TEST(VariableFilter, WithoutFilteringEveryNamedVariableOfTheAskedKindsIsKept) {
  const VariableFilter filter(true, true, In("main.c", kStopLine));
  EXPECT_TRUE(filter.Keeps(Variable(lldb::eValueTypeVariableLocal, In("main.c", 12)), false));
  EXPECT_TRUE(filter.Keeps(Variable(lldb::eValueTypeVariableGlobal, In("other.c", 3)), false));
  EXPECT_FALSE(filter.Keeps(Variable(lldb::eValueTypeVariableLocal, In("main.c", 3), false), false));
}

TEST(VariableFilter, StaticsAndGlobalsOnlyWhenAskedFor) {
  const auto statics = Variable(lldb::eValueTypeVariableStatic, In("main.c", 3));
  const auto globals = Variable(lldb::eValueTypeVariableGlobal, In("main.c", 3));
  const auto local = Variable(lldb::eValueTypeVariableLocal, In("main.c", 3));
  for (const bool filtering : {true, false}) {
    const VariableFilter only_globals(false, true, In("main.c", kStopLine));
    EXPECT_FALSE(only_globals.Keeps(statics, filtering));
    EXPECT_TRUE(only_globals.Keeps(globals, filtering));
    const VariableFilter only_statics(true, false, In("main.c", kStopLine));
    EXPECT_TRUE(only_statics.Keeps(statics, filtering));
    EXPECT_FALSE(only_statics.Keeps(globals, filtering));
    EXPECT_TRUE(only_statics.Keeps(local, filtering));
  }
}

TEST(VariableFilter, AFrameWithoutLineIsInNoKnownFile) {
  const VariableFilter filter(true, true, SourcePlace{});
  EXPECT_TRUE(filter.Keeps(Variable(lldb::eValueTypeVariableLocal, In("main.c", 12)), true));
  EXPECT_FALSE(filter.Keeps(Variable(lldb::eValueTypeVariableGlobal, In("main.c", 3)), true));
}

}  // namespace
