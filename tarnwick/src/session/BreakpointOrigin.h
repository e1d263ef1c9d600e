#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornix {

// The source file and line a breakpoint was requested at, as its description names them.
struct BreakpointOrigin {
  std::string file;
  int line = 0;
};

// Reads the origin from a breakpoint description such as
// "SBBreakpoint: id = 1, file = 'main.c', line = 12, exact_match = 0, locations = 1".
// Nothing when the description names no file and line.
std::optional<BreakpointOrigin> ParseBreakpointOrigin(std::string_view description);

}  // namespace vornix
