#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vendrel::rpc::test_support {

// `size` bytes of a fixed sequence per size, so that a failure repeats.
inline std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::mt19937 generator(static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

} // namespace vendrel::rpc::test_support
