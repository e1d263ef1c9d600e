/*
 * Turns fatal failures into one log record that carries the thread's name and a stack trace. A
 * thread_local name set through set_thread_name labels the record. on_terminate, installed by
 * install_panic_hook, describes the active exception through failure_text, logs it and ends the
 * process with status 101.
 */
#include "logging/panic_hook.hpp"

#include "logging/failure_text.hpp"
#include "logging/logging.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace vendrel::logging {

namespace {

thread_local std::string current_thread_name;

std::string stack_trace()
{
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    // backtrace_symbols returns one malloc'd block that free releases; when it returns null each
    // frame prints as "?".
    const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
    std::string trace = "stack backtrace:";
    for (int i = 0; i < count; ++i) {
        trace += "\n  ";
        trace += symbols ? symbols.get()[i] : "?";
    }
    return trace;
}

[[noreturn]] void on_terminate()
{
    const auto failure = std::current_exception();
    // Inside a terminate handler, current_exception holds the exception that led to termination,
    // if any.
    log_panic(failure ? describe_failure(failure) : "panicked at 'terminate called without an active exception'");
    // _Exit skips static destructors and atexit handlers.
    std::_Exit(101);
}

} // namespace

void set_thread_name(const std::string& name)
{
    current_thread_name = name;
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string thread_name()
{
    return current_thread_name.empty() ? "<unnamed>" : current_thread_name;
}

void log_panic(std::string_view description)
{
    logger("logging")->error("thread '{}' {}\n {}", thread_name(), description, stack_trace());
}

std::string describe_failure(const std::exception_ptr& failure)
{
    return "panicked at '" + failure_text(failure) + "'";
}

void install_panic_hook()
{
    std::set_terminate(on_terminate);
}

} // namespace vendrel::logging
