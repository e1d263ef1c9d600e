#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace vendrel::util {

// Why a text was refused as a UID, and the text itself.
struct UidParseError {
    std::string msg;
    std::string input;

    // "Invalid UID format \"<input>\": <msg>"
    std::string display() const;
};

// Identifier of requests, streams, deferred values, routes and the daemon instance: ASCII text of
// at most 36 characters, kept in a fixed buffer so that copies never allocate.
class UID {
public:
    static constexpr std::size_t max_length = 36;
    static constexpr std::size_t generated_length = 20;

    UID() = default;

    // A fresh random identifier of 20 characters from "a".."z" and "2".."7".
    static UID generate();

    static std::variant<UID, UidParseError> parse(std::string_view text);

    std::string_view as_str() const { return {bytes_.data(), length_}; }

    friend bool operator==(const UID&, const UID&) = default;

private:
    std::uint8_t length_ = 0;
    std::array<char, max_length> bytes_{};
};

} // namespace vendrel::util

template <>
struct std::hash<vendrel::util::UID> {
    std::size_t operator()(const vendrel::util::UID& uid) const noexcept
    {
        return std::hash<std::string_view>{}(uid.as_str());
    }
};
