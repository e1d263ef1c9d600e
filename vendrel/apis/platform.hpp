#pragma once

#include "rpc/json_codec.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace vendrel::apis {

enum class Os { Windows, MacOs, Linux, Other, Imaginary };
enum class Arch { X86, X86_64, Arm, Aarch64, Other };

// The platform this daemon was built for.
constexpr Os current_os()
{
#if defined(__linux__)
    return Os::Linux;
#elif defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOs;
#else
    return Os::Other;
#endif
}

constexpr Arch current_arch()
{
#if defined(__x86_64__)
    return Arch::X86_64;
#elif defined(__i386__)
    return Arch::X86;
#elif defined(__aarch64__)
    return Arch::Aarch64;
#elif defined(__arm__)
    return Arch::Arm;
#else
    return Arch::Other;
#endif
}

} // namespace vendrel::apis

namespace vendrel::rpc {

template <>
struct JsonCodec<apis::Os> : JsonEnum<apis::Os> {
    static constexpr std::string_view name = "Os";
    static constexpr std::array variants {
        std::pair {std::string_view("windows"), apis::Os::Windows},
        std::pair {std::string_view("macos"), apis::Os::MacOs},
        std::pair {std::string_view("linux"), apis::Os::Linux},
        std::pair {std::string_view("other"), apis::Os::Other},
        std::pair {std::string_view("imaginary"), apis::Os::Imaginary},
    };
};

template <>
struct JsonCodec<apis::Arch> : JsonEnum<apis::Arch> {
    static constexpr std::string_view name = "Arch";
    static constexpr std::array variants {
        std::pair {std::string_view("x86"), apis::Arch::X86},
        std::pair {std::string_view("x86_64"), apis::Arch::X86_64},
        std::pair {std::string_view("arm"), apis::Arch::Arm},
        std::pair {std::string_view("aarch64"), apis::Arch::Aarch64},
        std::pair {std::string_view("other"), apis::Arch::Other},
    };
};

} // namespace vendrel::rpc
