#pragma once

#include <cstdint>
#include <string>

namespace vornix {

// The interpreter command that moves a thread to a source line. The file name is quoted with
// its quotes and backslashes escaped, so that no file name can end the argument early.
std::string ThreadJumpCommand(const std::string& file, int line, bool can_leave_function);

// The interpreter command that moves a thread to an address.
std::string RegisterWritePcCommand(uint64_t address);

}  // namespace vornix
