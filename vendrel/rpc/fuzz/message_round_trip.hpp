#pragma once

// The invariant shared by the message targets: a message that reads is written, and what is
// written reads again as a message that is written identically. Reading fails only with
// JsonReadError; anything else escapes and is reported by libFuzzer.

#include "fuzz_check.hpp"
#include "rpc/protocol/read_errors.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vendrel::fuzz {

template <class Read>
auto read_message_or_refuse(std::string_view text, Read read) -> std::optional<decltype(read(text))>
{
    try {
        return read(text);
    } catch (const rpc::protocol::JsonReadError&) {
        return std::nullopt;
    }
}

// Reads `text`; when it reads, checks that its written form is a fixed point of read-then-write
// and returns the message.
template <class Read>
auto check_round_trip(std::string_view text, Read read) -> std::optional<decltype(read(text))>
{
    auto message = read_message_or_refuse(text, read);
    if (!message)
        return message;
    (void)debug_text(*message);
    const std::string written = to_json(*message);
    const auto again = read_message_or_refuse(written, read);
    require(again.has_value(), "a written message reads again");
    require(to_json(*again) == written, "a message read back is written the same way");
    return message;
}

} // namespace vendrel::fuzz
