#pragma once

#include "logging/failure.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vendrel::exec {

// An error reported by the system, worded "No such file or directory (os error 2)".
class OsError : public std::system_error {
public:
    explicit OsError(int error);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Throws an error with the given text whose cause is `cause`; the cause chain is
// kept as nested exceptions.
template <class Cause> [[noreturn]] void throw_with_cause(const std::string& text, const Cause& cause)
{
    try {
        throw cause;
    } catch (...) {
        std::throw_with_nested(logging::Failure(text));
    }
}

// Throws OsError for the current errno.
[[noreturn]] void throw_last_os_error();

// Symbolic name of an error number ("ENOENT"). The table is filled on first
// use, so a starting child can look names up without calling into the library.
const char* errno_name(int error) noexcept;

} // namespace vendrel::exec
