#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vendrel::logging {

// An error whose text is kept with its length. Texts made from what a peer sent (a method name, a
// program path, a JSON value) may hold NUL bytes, which what(), a C string, cuts short;
// failure_text reads the whole text through text(). Every error whose text carries such data is
// a Failure (or derived from it).
class Failure : public std::runtime_error {
public:
    explicit Failure(std::string text);

    std::string_view text() const noexcept { return *text_; }

private:
    std::shared_ptr<const std::string> text_; // shared: copying an exception must not throw
};

// The error's own text, whole for a Failure.
std::string_view own_text(const std::exception& error) noexcept;

} // namespace vendrel::logging
