#include "logging/failure_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vendrel::logging {
namespace {

std::exception_ptr wrap(std::exception_ptr cause, const std::string& context)
{
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        try {
            rethrow_with_context(context);
        } catch (...) {
            return std::current_exception();
        }
    }
}

std::exception_ptr error(const std::string& text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

TEST(FailureText, FormatsTheCauseChain)
{
    EXPECT_EQ(failure_text(error("plain")), "plain");
    EXPECT_EQ(failure_text(wrap(error("Address in use"), "failed to bind tcp listener")),
              "failed to bind tcp listener\n\nCaused by:\n    Address in use");
    EXPECT_EQ(failure_text(wrap(wrap(error("c"), "b"), "a")), "a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(FailureText, ExceptionOverloadAgrees)
{
    try {
        std::rethrow_exception(wrap(error("cause"), "outer"));
    } catch (const std::exception& e) {
        EXPECT_EQ(failure_text(e), "outer\n\nCaused by:\n    cause");
    }
}

} // namespace
} // namespace vendrel::logging
