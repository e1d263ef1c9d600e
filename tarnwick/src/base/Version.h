#pragma once

#include <string>

namespace vornix {

// LLDB's version as three numbers, read from the text that LLDB reports about itself.
struct Version {
  // Braces, not parentheses: the C library may define major() and minor() as macros.
  Version(int major_number, int minor_number, int patch_number)
      : major{major_number}, minor{minor_number}, patch{patch_number} {}

  // Reads "lldb-NNNN..." (a build number) or "lldb version X.Y.Z..."; any other text is INVALID.
  static Version parse(const std::string& text);

  // "major.minor", with ".patch" appended when patch is not 0.
  std::string to_string() const;

  bool operator==(const Version&) const = default;

  static const Version INVALID;

  int major;
  int minor;
  int patch;
};

// Reads a dotted release number "X.Y" or "X.Y.Z"; text after the last number is ignored.
// A text without any "." is 0.0.0.
Version parse_semver(const std::string& text);

}  // namespace vornix
