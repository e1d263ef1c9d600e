#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "exec/process_executor.hpp"
#include "util/tests/wait_bound.hpp"

namespace vendrel::exec::test_support {

namespace asio = boost::asio;

// Runs `operation` to its end on a fresh runtime; fails the test run when it
// takes longer than `limit`.
template <class T> T run(asio::awaitable<T> operation, std::chrono::seconds limit = test_bounds::wait_bound)
{
    asio::io_context context;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result = std::move(value);
    });
    context.run_for(limit);
    if (failure) std::rethrow_exception(failure);
    if (!result) throw std::runtime_error("operation timed out");
    return std::move(*result);
}

// The error's text followed by the texts of its causes.
inline std::vector<std::string> error_chain(const std::exception& error)
{
    std::vector<std::string> chain{error.what()};
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        const auto rest = error_chain(cause);
        chain.insert(chain.end(), rest.begin(), rest.end());
    }
    return chain;
}

// Reads until end of file or a read error (a terminal whose child is gone reports EIO).
inline asio::awaitable<std::string> read_all(Descriptor& descriptor)
{
    std::string text;
    char buffer[4096];
    while (true) {
        const auto [error, length]
            = co_await descriptor.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        text.append(buffer, length);
        if (error) co_return text;
    }
}

// Reads until `expected` has appeared in the output.
inline asio::awaitable<std::string> read_until(Descriptor& descriptor, std::string expected)
{
    std::string text;
    char buffer[4096];
    while (text.find(expected) == std::string::npos) {
        const auto [error, length]
            = co_await descriptor.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        text.append(buffer, length);
        if (error) break;
    }
    co_return text;
}

inline asio::awaitable<void> write_text(Descriptor& descriptor, std::string text)
{
    co_await asio::async_write(descriptor, asio::buffer(text), asio::use_awaitable);
}

struct Finished {
    std::string output;
    std::string error_output;
    ExitStatus status;
};

// Collects everything a started child writes and its end.
inline asio::awaitable<Finished> finish(ChildHandles handles)
{
    handles.input.reset();
    Finished finished;
    finished.output = co_await read_all(*handles.output);
    if (handles.error_output) finished.error_output = co_await read_all(*handles.error_output);
    finished.status = co_await handles.child->wait();
    co_return finished;
}

// (The compiler mishandles co_await inside a conditional expression.)
inline asio::awaitable<ChildHandles> start(Command command, bool terminal)
{
    if (terminal) co_return co_await ProcessExecutor().spawn_pty(std::move(command), {24, 80, true});
    co_return co_await ProcessExecutor().spawn(std::move(command));
}

inline bool process_exists(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Waits up to the wait bound for the process to be gone (collected, not a zombie).
inline bool disappears(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !process_exists(pid);
}

inline Command command(std::string program, std::vector<std::string> arguments = {})
{
    Command command;
    command.program = std::move(program);
    command.arguments = std::move(arguments);
    return command;
}

} // namespace vendrel::exec::test_support
