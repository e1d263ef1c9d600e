/*
 * Tests the cause-chain texts: a single error, the indented layout for one cause and the numbered
 * one for several, agreement of the std::exception overload, and that NUL bytes inside own and
 * context texts survive intact.
 */
#include "logging/failure_text.hpp"

#include "logging/failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace std::string_literals;

namespace vendrel::logging {
namespace {

std::exception_ptr error(const std::string& text)
{
    // make_exception_ptr gives a pointer to the error without throwing at the call site.
    return std::make_exception_ptr(std::runtime_error(text));
}

TEST(FailureText, FormatsTheCauseChain)
{
    EXPECT_EQ(failure_text(error("plain")), "plain");
    EXPECT_EQ(failure_text(with_context(error("Address in use"), "failed to bind tcp listener")),
              "failed to bind tcp listener\n\nCaused by:\n    Address in use");
    // Two causes switch to the numbered layout, each index right-aligned to width 5.
    EXPECT_EQ(failure_text(with_context(with_context(error("c"), "b"), "a")), "a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(FailureText, ExceptionOverloadAgrees)
{
    try {
        // Rethrown to get a live std::exception reference for the other overload.
        std::rethrow_exception(with_context(error("cause"), "outer"));
    } catch (const std::exception& e) {
        EXPECT_EQ(failure_text(e), "outer\n\nCaused by:\n    cause");
    }
}

TEST(FailureText, KeepsEveryByteOfATextWithNul)
{
    // The s literal keeps the embedded NUL, which a plain character pointer would cut off.
    const auto method = "get\0Platform"s;
    const auto failure = std::make_exception_ptr(Failure("has not method " + method));
    EXPECT_EQ(failure_text(failure), "has not method " + method);
    EXPECT_EQ(failure_text(with_context(failure, "in \0 context"s)),
              "in \0 context"s + "\n\nCaused by:\n    has not method " + method);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        EXPECT_EQ(failure_text(e), "has not method " + method);
        EXPECT_EQ(own_text(e), "has not method " + method);
    }
}

} // namespace
} // namespace vendrel::logging
