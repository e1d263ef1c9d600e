/*
 * Checks that ParseBreakpointOrigin takes a file and a line out of a breakpoint description, or
 * gives nothing when it cannot. Each OriginCase runs through one parameterised test, which
 * compares presence first and then both fields. The cases cover plain, awkward and refused
 * descriptions.
 */
#include <gtest/gtest.h>

#include <optional>

#include "session/BreakpointOrigin.h"

namespace vornix {
namespace {

struct OriginCase {
  const char* name;
  const char* description;
  std::optional<BreakpointOrigin> expected;
};

class BreakpointOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(BreakpointOriginTest, ReadsFileAndLineFromDescription) {
  const OriginCase& test_case = GetParam();
  const std::optional<BreakpointOrigin> origin = ParseBreakpointOrigin(test_case.description);
  // ASSERT ends the case when presence differs, so `expected` is dereferenced below only when both
  // sides hold a value.
  ASSERT_EQ(origin.has_value(), test_case.expected.has_value()) << test_case.description;
  if (origin) {
    EXPECT_EQ(origin->file, test_case.expected->file);
    EXPECT_EQ(origin->line, test_case.expected->line);
  }
}

// The last argument names each instantiated test after OriginCase::name, so the names must be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, BreakpointOriginTest,
    testing::Values(
        OriginCase{"FileAndLine", "SBBreakpoint: id = 1, file = 'src/app', line = 12, exact_match = 0, locations = 1",
                   BreakpointOrigin{"src/app", 12}},
        // The file name keeps quotes and commas of its own; the first line marker after it ends it.
        OriginCase{"FileNameWithQuoteAndComma", "id = 2, file = 'it's, a name', line = 7",
                   BreakpointOrigin{"it's, a name", 7}},
        OriginCase{"EmptyFile", "id = 3, file = '', line = 0", BreakpointOrigin{"", 0}},
        OriginCase{"BlanksAndSign", "id = 4, file = 'a.c', line =   -5, locations = 0", BreakpointOrigin{"a.c", -5}},
        OriginCase{"Address", "SBBreakpoint: id = 5, address = 0x401000, locations = 1", std::nullopt},
        OriginCase{"Name", "SBBreakpoint: id = 6, name = 'main', locations = 1", std::nullopt},
        OriginCase{"NoLineMarker", "id = 7, file = 'a.c' without a line", std::nullopt},
        OriginCase{"LineNotANumber", "id = 8, file = 'a.c', line = many", std::nullopt},
        OriginCase{"NothingAfterLineMarker", "id = 9, file = 'a.c', line = ", std::nullopt},
        OriginCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vornix
