#pragma once

// Delivering what a client sent to a reader (a child's standard input, a tunnel's TCP peer) once
// the client's stream has been cut short: the bytes already accepted are still delivered, for as
// long as the reader keeps taking them. A reader that takes nothing for `stall_limit` is given
// up, so that a client gone for good never leaves a descriptor held for ever.

#include "rpc/receiver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace vendrel::apis {

inline constexpr std::chrono::seconds stall_limit{30};

// Completes once `progress()` has returned the same value for `stall_limit`.
boost::asio::awaitable<void> until_stalled(std::function<std::uint64_t()> progress);

// Completes once `input` has been cut short and then `progress()` has stayed the same for
// `stall_limit`; never for an input that ends normally.
template <class T>
boost::asio::awaitable<void> stalled_after_cut(const rpc::Receiver<T>& input, std::function<std::uint64_t()> progress)
{
    co_await input.failed();
    co_await until_stalled(std::move(progress));
}

// Writes all of `bytes` to `stream`, adding every part the reader takes to `written` at once, so
// that a concurrent until_stalled sees the progress of a long write.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> write_counting(Stream& stream, std::span<const std::uint8_t> bytes,
                                                                 std::atomic<std::uint64_t>& written)
{
    while (!bytes.empty()) {
        auto [error, count] = co_await stream.async_write_some(
            boost::asio::buffer(bytes.data(), bytes.size()), boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error)
            co_return error;
        written += count;
        bytes = bytes.subspan(count);
    }
    co_return boost::system::error_code{};
}

} // namespace vendrel::apis
