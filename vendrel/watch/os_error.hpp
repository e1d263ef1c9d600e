#pragma once

#include <string>
#include <system_error>

namespace vendrel::watch {

// The system's description with the error number, as peers see every system error.
inline std::string os_error_text(std::error_code error)
{
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

} // namespace vendrel::watch
