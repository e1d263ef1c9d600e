/*
 * Turns an exception and the chain of std::nested_exception causes behind it into one text, and
 * builds such chains. Both failure_text overloads gather one text per error into a vector,
 * outermost first, and format_chain joins them. with_context and rethrow_with_context build a
 * chain by throwing a Failure nested around the exception being handled.
 */
#include "logging/failure_text.hpp"

#include "logging/failure.hpp"

#include <fmt/format.h>

#include <vector>

namespace vendrel::logging {

namespace {

// The cause wrapped by `error`, or null.
std::exception_ptr cause_of(const std::exception& error)
{
    // std::throw_with_nested throws a type deriving from both the error and std::nested_exception,
    // so this cross-cast finds the cause; a plain error yields null.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested ? nested->nested_ptr() : nullptr;
}

// The own text of every error in the chain, outermost first.
void collect_texts(const std::exception_ptr& error, std::vector<std::string>& texts)
{
    try {
        // Rethrowing is the only way to reach the object behind an exception_ptr; an object not
        // derived from std::exception lands in catch(...).
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        texts.emplace_back(own_text(e));
        if (const auto cause = cause_of(e))
            collect_texts(cause, texts);
    } catch (...) {
        texts.emplace_back("unknown error");
    }
}

std::string format_chain(const std::vector<std::string>& texts)
{
    // texts is never empty here: failure_text(exception) seeds one entry, and collect_texts adds
    // one in either branch.
    std::string text = texts.front();
    if (texts.size() == 1)
        return text;
    text += "\n\nCaused by:";
    for (std::size_t i = 1; i < texts.size(); ++i) {
        // With three texts {"a","b","c"} the result is "a\n\nCaused by:\n    0: b\n    1: c"; the
        // width of 5 right-aligns the index.
        if (texts.size() == 2)
            text += "\n    " + texts[i];
        else
            text += fmt::format("\n{:>5}: {}", i - 1, texts[i]);
    }
    return text;
}

} // namespace

std::string failure_text(const std::exception& error)
{
    // The error is already a live reference, so its own text is taken directly without a rethrow.
    std::vector<std::string> texts{std::string(own_text(error))};
    if (const auto cause = cause_of(error))
        collect_texts(cause, texts);
    return format_chain(texts);
}

std::string failure_text(const std::exception_ptr& error)
{
    std::vector<std::string> texts;
    collect_texts(error, texts);
    return format_chain(texts);
}

void rethrow_with_context(std::string context)
{
    // std::throw_with_nested stores std::current_exception(), so this must run inside a handler;
    // outside one the new error carries no cause.
    std::throw_with_nested(Failure(std::move(context)));
}

std::exception_ptr with_context(const std::exception_ptr& cause, std::string context)
{
    try {
        // The cause is rethrown so that it is the handled exception when rethrow_with_context
        // nests it.
        std::rethrow_exception(cause);
    } catch (...) {
        try {
            rethrow_with_context(std::move(context));
        } catch (...) {
            // Catches the combined error just thrown and returns it as a pointer instead of
            // letting it propagate.
            return std::current_exception();
        }
    }
}

} // namespace vendrel::logging
