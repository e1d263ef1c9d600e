#include "base/Version.h"

#include <gtest/gtest.h>

namespace vornix {
namespace {

struct VersionCase {
  std::string raw;
  Version parsed;
  std::string text;
};

class VersionParsing : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionParsing, ReadsBothFormsAndPrintsTheShortForm) {
  const VersionCase& example = GetParam();
  const Version parsed = Version::parse(example.raw);
  EXPECT_EQ(parsed, example.parsed) << example.raw;
  EXPECT_EQ(parsed.to_string(), example.text) << example.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionParsing,
    testing::Values(VersionCase{"lldb-1300.0.29.3", {13, 0, 0}, "13.0"},
                    VersionCase{"lldb-1205.0.28.2", {12, 0, 5}, "12.0.5"},
                    VersionCase{"lldb-900.0.64", {9, 0, 0}, "9.0"},
                    VersionCase{"lldb-13.0", {0, 1, 3}, "0.1.3"},
                    VersionCase{"lldb-1300", {0, 0, 0}, "0.0"},
                    VersionCase{"lldb-", {0, 0, 0}, "0.0"},
                    VersionCase{"lldb-abc.1", {0, 0, 0}, "0.0"},
                    VersionCase{"lldb version 13.0.1", {13, 0, 1}, "13.0.1"},
                    VersionCase{"lldb version 14.0.0 (https://example.invalid revision 1a2b)", {14, 0, 0}, "14.0"},
                    VersionCase{"lldb version 16.0.6", {16, 0, 6}, "16.0.6"},
                    VersionCase{"lldb version 15", {0, 0, 0}, "0.0"},
                    VersionCase{"lldb version 99999999999.1", {0, 1, 0}, "0.1"},
                    VersionCase{"LLDB version 13.0.0", {0, 0, 0}, "0.0"},
                    VersionCase{" lldb version 13.0.0", {0, 0, 0}, "0.0"},
                    VersionCase{"", {0, 0, 0}, "0.0"}));

TEST(SemverParsing, ReadsTwoOrThreeNumbers) {
  EXPECT_EQ(parse_semver("3.4"), Version(3, 4, 0));
  EXPECT_EQ(parse_semver("3.4.5-rc1"), Version(3, 4, 5));
  EXPECT_EQ(parse_semver("3"), Version::INVALID);
}

}  // namespace
}  // namespace vornix
