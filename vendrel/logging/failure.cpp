/*
 * Builds Failure so that text() keeps the whole text, NUL bytes included, and own_text prefers it
 * over the C-string what().
 */
#include "logging/failure.hpp"

namespace vendrel::logging {

Failure::Failure(std::string text)
    : std::runtime_error(text), text_(std::make_shared<const std::string>(std::move(text)))
{
}

std::string_view own_text(const std::exception& error) noexcept
{
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->text();
    return error.what();
}

} // namespace vendrel::logging
