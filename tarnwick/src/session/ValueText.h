#pragma once

#include <lldb/API/SBValue.h>

#include <optional>
#include <string>

namespace vornix {

// The value a reference refers to, read through once; any other value, and a reference that
// cannot be read through, is returned as it is. Swift references are left alone.
lldb::SBValue ResolveReference(lldb::SBValue value);

// LLDB's summary of the value or, for Objective-C and Swift types, its object description;
// null when there is none. `old_lldb` works around summaries that LLDB 12 and older give for
// two Swift optionals.
std::optional<std::string> GetSummaryOrDescription(lldb::SBValue value, bool old_lldb);

}  // namespace vornix
