#pragma once

namespace vornix {

// Failure texts that several debug-session operations answer with.
inline constexpr const char* kNoProcess = "process does not exist";
inline constexpr const char* kValueNotFound = "value not found";

}  // namespace vornix
