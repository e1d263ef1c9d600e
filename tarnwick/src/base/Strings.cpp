/*
 * Converts C strings that may be null into owned std::string values.
 */
#include "base/Strings.h"

namespace vornix {

std::string make_log_string(const char* text) { return text == nullptr ? "NULL" : text; }

std::string make_unquoted_string(const char* text) {
  if (text == nullptr) {
    return {};
  }
  const std::string value = text;
  // Both ends must be quotes and be separate characters, so a lone " stays as it is and "" becomes
  // empty.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace vornix
