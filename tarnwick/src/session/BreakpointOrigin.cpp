#include "session/BreakpointOrigin.h"

#include <cstdio>

namespace vornix {

namespace {

constexpr std::string_view kFileMarker = "file = '";
constexpr std::string_view kLineMarker = "', line = ";

}  // namespace

std::optional<BreakpointOrigin> ParseBreakpointOrigin(std::string_view description) {
  const size_t file_marker = description.find(kFileMarker);
  if (file_marker == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t file_start = file_marker + kFileMarker.size();
  const size_t line_marker = description.find(kLineMarker, file_start);
  if (line_marker == std::string_view::npos) {
    return std::nullopt;
  }
  // sscanf needs a terminated text; the number is read with its own rules (leading blanks, a sign).
  const std::string number(description.substr(line_marker + kLineMarker.size()));
  int line = 0;
  if (std::sscanf(number.c_str(), "%d", &line) != 1) {
    return std::nullopt;
  }
  return BreakpointOrigin{std::string(description.substr(file_start, line_marker - file_start)), line};
}

}  // namespace vornix
