#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::exec {

// Debug forms used in log records and error descriptions: texts quoted and
// escaped like string literals, lists bracketed, absent values as None.
std::string debug_quote(std::string_view text);
std::string debug_list(const std::vector<std::string>& items);
std::string debug_map(const std::map<std::string, std::string>& entries);
std::string debug_optional(const std::optional<std::string>& value);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

} // namespace vendrel::exec
