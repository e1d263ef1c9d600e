/*
 * Reduces an LLDB status to pass or fail; a failure without text leaves `error` unchanged.
 */
#include "session/CheckError.h"

namespace vornix {

bool CheckError(const lldb::SBError& status, std::string& error) {
  if (!status.IsValid() || !status.Fail()) {
    return true;
  }
  if (const char* text = status.GetCString()) {
    error = text;
  }
  return false;
}

}  // namespace vornix
