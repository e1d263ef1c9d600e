#pragma once

#include <string>
#include <string_view>

namespace vendrel::apis {

// A text as a quoted, escaped string literal: "a\"b\n".
std::string quoted_debug(std::string_view text);

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

} // namespace vendrel::apis
