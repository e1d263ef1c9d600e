/*
 * Tests the LLDB command strings built for a jump and a pc write. The file is wrapped in double
 * quotes, with its quotes and backslashes escaped, so names with spaces or option text stay one
 * argument. -r is appended only when the jump may leave the function, and the pc is written in
 * unsigned decimal.
 */
#include <gtest/gtest.h>

#include "session/JumpCommands.h"

namespace vornix {
namespace {

struct JumpCase {
  const char* name;
  const char* file;
  int line;
  bool can_leave_function;
  const char* command;
};

class ThreadJumpCommandTest : public testing::TestWithParam<JumpCase> {};

TEST_P(ThreadJumpCommandTest, QuotesTheFileSoThatItStaysOneArgument) {
  const JumpCase& test_case = GetParam();
  EXPECT_EQ(ThreadJumpCommand(test_case.file, test_case.line, test_case.can_leave_function), test_case.command);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ThreadJumpCommandTest,
    testing::Values(JumpCase{"Plain", "/src/main.c", 42, false, R"(thread jump -f "/src/main.c" -l 42)"},
                    JumpCase{"LeavingTheFunction", "main.c", 7, true, R"(thread jump -f "main.c" -l 7 -r)"},
                    JumpCase{"Space", "with space.c", -1, false, R"(thread jump -f "with space.c" -l -1)"},
                    JumpCase{"Quotes", R"(a" -l 1 -r ")", 3, false, R"(thread jump -f "a\" -l 1 -r \"" -l 3)"},
                    JumpCase{"TrailingBackslash", R"(dir\)", 3, false, R"(thread jump -f "dir\\" -l 3)"},
                    JumpCase{"EscapedQuote", R"(x\"y)", 3, false, R"(thread jump -f "x\\\"y" -l 3)"}),
    [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

TEST(RegisterWritePcCommandTest, WritesTheAddressInUnsignedDecimal) {
  EXPECT_EQ(RegisterWritePcCommand(0x401000), "register write pc 4198400");
  // The largest address stays unsigned, with no sign and no wrap.
  EXPECT_EQ(RegisterWritePcCommand(UINT64_MAX), "register write pc 18446744073709551615");
}

}  // namespace
}  // namespace vornix
