#pragma once

#include <lldb/API/SBError.h>

#include <string>

namespace vornix {

// True when `status` is invalid or reports no failure; otherwise false, with LLDB's text (when
// it gives one) in `error`.
bool CheckError(const lldb::SBError& status, std::string& error);

}  // namespace vornix
