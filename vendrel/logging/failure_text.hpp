#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vendrel::logging {

// The text of an error as peers and logs see it: the error's own text and, when it wraps causes
// (std::nested_exception), a blank line, "Caused by:" and one line per cause: indented by four
// blanks for a single cause, numbered from 0 in five columns for several.
std::string failure_text(const std::exception& error);
std::string failure_text(const std::exception_ptr& error);

// Throws `context` as a new error whose cause is the exception being handled.
[[noreturn]] void rethrow_with_context(std::string context);

// A new error with the text `context`, caused by `cause`.
std::exception_ptr with_context(const std::exception_ptr& cause, std::string context);

} // namespace vendrel::logging
