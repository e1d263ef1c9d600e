#pragma once

#include <string>

namespace vornix {

// The text, or "NULL" for a null pointer: for log records of texts that may be absent.
std::string make_log_string(const char* text);

// The text without one pair of enclosing double quotes; a null pointer gives "".
std::string make_unquoted_string(const char* text);

}  // namespace vornix
