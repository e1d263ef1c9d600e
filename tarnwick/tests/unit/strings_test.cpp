/*
 * Tests make_log_string, which turns a null pointer into the text NULL, and make_unquoted_string,
 * which strips one pair of enclosing quotes.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

namespace vornix {
namespace {

TEST(MakeLogString, NamesAnAbsentText) {
  EXPECT_EQ(make_log_string(nullptr), "NULL");
  EXPECT_EQ(make_log_string(""), "");
  EXPECT_EQ(make_log_string("text"), "text");
}

TEST(MakeUnquotedString, RemovesOnePairOfEnclosingQuotes) {
  // A lone quote is kept, since one character cannot be both the opening and the closing quote.
  // Only the outer pair of doubled quotes is removed.
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, ""},       {"", ""},           {"\"", "\""},         {"\"\"", ""},
      {"\"a\"", "a"},      {"\"\"a\"\"", "\"a\""}, {"\"a", "\"a"},   {"a\"", "a\""},
      {"plain", "plain"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(make_unquoted_string(input), expected) << (input == nullptr ? "null" : input);
  }
}

}  // namespace
}  // namespace vornix
