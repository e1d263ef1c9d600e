#include "apis/platform.hpp"

namespace vendrel::apis {

Os current_os()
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

Arch current_arch()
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

std::string_view wire_name(Os os)
{
    switch (os) {
    case Os::Windows: return "windows";
    case Os::MacOs: return "macos";
    case Os::Linux: return "linux";
    case Os::Other: return "other";
    case Os::Imaginary: return "imaginary";
    }
    return "other";
}

std::string_view wire_name(Arch arch)
{
    switch (arch) {
    case Arch::X86: return "x86";
    case Arch::X86_64: return "x86_64";
    case Arch::Arm: return "arm";
    case Arch::Aarch64: return "aarch64";
    case Arch::Other: return "other";
    }
    return "other";
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, Os os)
{
    json = wire_name(os);
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, Arch arch)
{
    json = wire_name(arch);
}

} // namespace vendrel::apis
