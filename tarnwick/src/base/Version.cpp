/*
 * Turns the version texts LLDB reports into Version values. A build number after "lldb-" is split
 * into its digits, while a release number after "lldb version " goes through parse_semver. Both
 * rely on leading_int, a range-checked strtol.
 */
#include "base/Version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace vornix {

namespace {

constexpr std::string_view kBuildPrefix = "lldb-";
constexpr std::string_view kReleasePrefix = "lldb version ";

// The decimal number at the start of the text (leading white space and a sign accepted);
// 0 when there is none or when it does not fit an int.
int leading_int(const std::string& text, std::size_t position) {
  if (position >= text.size()) {
    return 0;
  }
  errno = 0;
  // errno is cleared first because strtol only sets it on overflow. ERANGE, or a long that does
  // not fit an int, gives 0.
  const long value = std::strtol(text.c_str() + position, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return 0;
  }
  return static_cast<int>(value);
}

}  // namespace

const Version Version::INVALID{0, 0, 0};

Version parse_semver(const std::string& text) {
  const std::size_t first_dot = text.find('.');
  if (first_dot == std::string::npos) {
    return Version::INVALID;
  }
  const int major = leading_int(text, 0);
  const int minor = leading_int(text, first_dot + 1);
  const std::size_t second_dot = text.find('.', first_dot + 1);
  // With no second dot, patch stays 0: "15.0" reads as 15.0.0.
  const int patch = second_dot == std::string::npos ? 0 : leading_int(text, second_dot + 1);
  return {major, minor, patch};
}

Version Version::parse(const std::string& text) {
  if (text.starts_with(kBuildPrefix)) {
    // A build text with no "." after the prefix, such as "lldb-1403", is INVALID.
    if (text.find('.', kBuildPrefix.size()) == std::string::npos) {
      return INVALID;
    }
    const int build = leading_int(text, kBuildPrefix.size());
    // Splits the build into hundreds and up, tens, and units: "lldb-1403.0.17" reads 1403, which
    // gives 14.0.3.
    return {build / 100, (build / 10) % 10, build % 10};
  }
  if (text.starts_with(kReleasePrefix)) {
    return parse_semver(text.substr(kReleasePrefix.size()));
  }
  return INVALID;
}

std::string Version::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  // A zero patch is left out, so 14.0.0 prints as "14.0".
  if (patch != 0) {
    text += "." + std::to_string(patch);
  }
  return text;
}

}  // namespace vornix
