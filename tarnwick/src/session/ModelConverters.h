#pragma once

#include <lldb/API/SBAddress.h>
#include <lldb/API/SBBreakpoint.h>
#include <lldb/API/SBBreakpointLocation.h>
#include <lldb/API/SBFrame.h>
#include <lldb/API/SBInstructionList.h>
#include <lldb/API/SBModule.h>
#include <lldb/API/SBTarget.h>
#include <lldb/API/SBThread.h>
#include <lldb/API/SBValue.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model.pb.h"

namespace vornix {

// A thread as answers and notifications report it: index id, names, OS thread id and why it stopped.
void ConvertThread(lldb::SBThread thread, LLDBThread& message);

// A stack frame as answers and notifications report it.
void ConvertFrame(lldb::SBFrame frame, LLDBFrame& message);

// A breakpoint with its id, condition and, when its description names them, the file and line
// it was set at.
void ConvertBreakpoint(lldb::SBBreakpoint breakpoint, LLDBBreakpoint& message);

// One location of a breakpoint: address, whether it is resolved, source line and module.
void ConvertBreakpointLocation(lldb::SBBreakpointLocation location, LLDBBreakpointLocation& message);

// A value under the identifier the value store gave it: name, type names, type class and, when
// LLDB can read it, its address. Callers pass the value's non-synthetic form.
void ConvertValue(lldb::SBValue value, int32_t id, LLDBValue& message);

// LLDB's type class, one bit, as the schema numbers it: bit k is value k, all bits set is
// TypeClassAny, anything else TypeClassOther.
TypeClass ToSchemaTypeClass(uint32_t lldb_type_class);

// Appends every current location of the breakpoint, in LLDB's order.
void CollectBreakpointLocations(lldb::SBBreakpoint breakpoint, std::vector<LLDBBreakpointLocation>& locations);

// The decoded instructions that start below `end`, in order, each with its opcode bytes taken
// from `bytes`, which were read from `bytes_start` on.
void ConvertInstructions(lldb::SBInstructionList& list, lldb::SBTarget& target, std::span<const unsigned char> bytes,
                         uint64_t bytes_start, uint64_t end, std::vector<LLDBInstruction>& instructions);

// A module with its sections, depth first; container sections give their subsections instead.
void ConvertModule(lldb::SBModule module, lldb::SBTarget& target, LLDBModule& message);

// The name and load-address range of a function or symbol.
void ConvertContextInfo(const char* name, lldb::SBAddress start, lldb::SBAddress end, lldb::SBTarget& target,
                        LLDBContextInfo& message);

}  // namespace vornix
