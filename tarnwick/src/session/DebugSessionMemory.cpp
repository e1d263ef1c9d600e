// Disassembly, memory, module sections and symbol context: the debuggee's code and memory as
// read through the target.
#include <glog/logging.h>
#include <lldb/API/SBAddress.h>
#include <lldb/API/SBFunction.h>
#include <lldb/API/SBInstruction.h>
#include <lldb/API/SBInstructionList.h>
#include <lldb/API/SBStringList.h>
#include <lldb/API/SBSymbol.h>
#include <lldb/API/SBSymbolContext.h>

#include <span>

#include "session/CheckError.h"
#include "session/DebugSession.h"
#include "session/MemoryRange.h"
#include "session/ModelConverters.h"
#include "session/PivotSearch.h"

namespace vornix {

namespace {

// The LLDB setting read per debugger instance to choose the x86 disassembly syntax.
constexpr const char* kFlavorSetting = "target.x86-disassembly-flavor";
// Returned when the setting cannot be read or holds no entry.
constexpr const char* kDefaultFlavor = "default";

// Reads all of `into` from `address` on; false when LLDB reports an error or reads less.
bool ReadMemoryRange(lldb::SBTarget& target, uint64_t address, std::span<unsigned char> into) {
  VLOG(1) << "Reading memory: " << std::hex << address << " :+" << std::dec << into.size();
  lldb::SBError status;
  const size_t read = target.ReadMemory(lldb::SBAddress(address, target), into.data(), into.size(), status);
  std::string reason;
  const bool good = CheckError(status, reason);
  // Success needs both a clean status and a full count: a short read without an LLDB error still
  // fails, so callers never decode a partly filled span.
  if (good && read == into.size()) {
    return true;
  }
  if (!good) {
    VLOG(1) << "Read failed: reason: " << reason;
  }
  VLOG(1) << "Read failed: num bytes read = " << read;
  return false;
}

// The lowest address in [start, pivot) from which everything up to `end` can be read, with those
// bytes read into their place in `buffer` (which holds [start, end)); `pivot` when there is none.
uint64_t LowestReadableStart(lldb::SBTarget& target, uint64_t start, uint64_t pivot, uint64_t end,
                             std::span<unsigned char> buffer) {
  // Returns the slice of `buffer` from `address` to `end` at the same offset `address` has from
  // `start`, so it needs start <= address <= end.
  const auto tail_from = [&](uint64_t address) { return buffer.subspan(address - start, end - address); };
  uint64_t low = start;
  uint64_t high = pivot;
  // Binary search that treats readability as monotone: if `middle` reads through to `end`, every
  // higher start is taken to read too. For example, with start 0x1000 and pivot 0x1010, `middle`
  // is 0x1008; a good read sets high to 0x1008, a failed one sets low to 0x1009.
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    unsigned char probe = 0;
    // The one-byte probe rejects an unreadable `middle` before the longer read of the whole tail
    // is tried.
    if (ReadMemoryRange(target, middle, std::span(&probe, 1)) && ReadMemoryRange(target, middle, tail_from(middle))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  // A failed probe below `high` may have left some of its bytes in the buffer: read the range
  // that is decoded once more.
  if (high != pivot && !ReadMemoryRange(target, high, tail_from(high))) {
    return pivot;
  }
  return high;
}

// Whether decoding ended exactly on the pivot instruction.
bool EndsOnPivot(lldb::SBInstructionList& list, lldb::SBTarget& target, uint64_t pivot, uint32_t pivot_size) {
  // An empty list can never end on the pivot, so it fails at once.
  const size_t count = list.GetSize();
  if (count == 0) {
    VLOG(1) << "Disassembling failed: zero instructions";
    return false;
  }
  lldb::SBInstruction last = list.GetInstructionAtIndex(static_cast<uint32_t>(count - 1));
  const uint64_t address = last.GetAddress().GetLoadAddress(target);
  const size_t size = last.GetByteSize();
  // Address and size must both match, so a decode that straddled or overran the pivot instruction
  // is rejected.
  if (size == pivot_size && address == pivot) {
    return true;
  }
  VLOG(1) << "Disassembling failed: pivot instruction doesn't match: " << std::hex << address << " (+" << std::dec
          << size << ")" << " != " << std::hex << pivot << " (+" << std::dec << pivot_size << ")"
          << " Num instructions: " << count;
  return false;
}

// The byte size of each decoded instruction, in decode order; FindPivotStart works only on these
// sizes.
std::vector<uint32_t> InstructionSizes(lldb::SBInstructionList list) {
  std::vector<uint32_t> sizes(list.GetSize());
  for (size_t index = 0; index < sizes.size(); ++index) {
    sizes[index] = static_cast<uint32_t>(list.GetInstructionAtIndex(static_cast<uint32_t>(index)).GetByteSize());
  }
  return sizes;
}

}  // namespace

std::string DebugSession::GetCurrentDisassemblyFlavor() {
  // Read through the debugger's instance name, so the flavor is this session's setting rather than
  // a global one.
  lldb::SBStringList flavor = lldb::SBDebugger::GetInternalVariableValue(kFlavorSetting, debugger.GetInstanceName());
  if (flavor.IsValid() && flavor.GetSize() > 0) {
    const char* text = flavor.GetStringAtIndex(0);
    // A valid list with a null first entry yields an empty flavor, not the default.
    return text ? text : "";
  }
  return kDefaultFlavor;
}

bool DebugSession::Disassemble(unsigned long start, unsigned long end, std::string& error,
                               std::vector<LLDBInstruction>& instructions) {
  if (!CheckedRangeSize(start, end, error)) {
    return false;
  }
  lldb::SBTarget current_target = Target();
  std::vector<unsigned char> buffer(DisassemblyReadSize(start, end));
  lldb::SBError status;
  // Only an LLDB error fails the call; a short read is accepted, and decoding and conversion below
  // use only the `read` bytes.
  const size_t read =
      current_target.ReadMemory(lldb::SBAddress(start, current_target), buffer.data(), buffer.size(), status);
  if (!CheckError(status, error)) {
    return false;
  }
  const std::string flavor = GetCurrentDisassemblyFlavor();
  lldb::SBInstructionList list = current_target.GetInstructionsWithFlavor(lldb::SBAddress(start, current_target),
                                                                          flavor.c_str(), buffer.data(), read);
  ConvertInstructions(list, current_target, std::span(buffer).first(read), start, end, instructions);
  return true;
}

bool DebugSession::DisassembleUntilPivot(unsigned long start, unsigned long pivot, unsigned int pivot_size,
                                         std::string& error, std::vector<LLDBInstruction>& instructions) {
  // A pivot below `start` would make the range to decode negative.
  if (pivot < start) {
    error = "Invalid range";
    return false;
  }
  const std::optional<uint64_t> end = PivotEnd(pivot, pivot_size);
  if (!end) {
    error = "Invalid pivot";
    return false;
  }
  // On failure this returns false with whatever `error` CheckedRangeSize left in it.
  const std::optional<uint64_t> size = CheckedRangeSize(start, *end, error);
  if (!size) {
    return false;
  }
  lldb::SBTarget current_target = Target();
  std::vector<unsigned char> buffer(*size);
  uint64_t first = start;
  // When the whole range cannot be read, decoding starts from the lowest start whose bytes read
  // through to `end`; that is `pivot` itself when none does.
  if (!ReadMemoryRange(current_target, start, buffer)) {
    first = LowestReadableStart(current_target, start, pivot, *end, buffer);
  }
  const std::string flavor = GetCurrentDisassemblyFlavor();
  const auto decode = [&](uint64_t address, uint64_t length) {
    VLOG(1) << "Disassembling starting at address: " << std::hex << address << ", size= " << std::dec << length;
    // Bytes are taken from the buffer at the address's offset from `start`, so `address` must lie
    // in [start, end).
    const unsigned char* bytes = buffer.data() + (address - start);
    return current_target.GetInstructionsWithFlavor(lldb::SBAddress(address, current_target), flavor.c_str(), bytes,
                                                    length);
  };
  // The answer is what the lowest start that lands on the pivot decodes to, up to the pivot.
  const std::optional<uint64_t> found = FindPivotStart(
      first, pivot, *end, [&](uint64_t address, uint64_t length) { return InstructionSizes(decode(address, length)); });
  if (!found) {
    // No start lands on the pivot: the call still succeeds, with `instructions` left as passed in.
    return true;
  }
  // The found start is decoded again, through the pivot instruction, to get the full instruction
  // list rather than just sizes.
  lldb::SBInstructionList list = decode(*found, *end - *found);
  if (EndsOnPivot(list, current_target, pivot, pivot_size)) {
    // Conversion is bounded by `pivot`, not `end`. If the last instruction does not match the
    // pivot, the call succeeds with nothing added.
    ConvertInstructions(list, current_target, std::span(buffer).subspan(*found - start), *found, pivot, instructions);
  }
  return true;
}

bool DebugSession::DumpMemory(unsigned long start, unsigned long end, std::vector<unsigned char>& bytes,
                              std::string& error) {
  const std::optional<uint64_t> size = CheckedRangeSize(start, end, error);
  if (!size) {
    return false;
  }
  lldb::SBTarget current_target = Target();
  std::vector<unsigned char> buffer(*size);
  lldb::SBError status;
  const size_t read =
      current_target.ReadMemory(lldb::SBAddress(start, current_target), buffer.data(), buffer.size(), status);
  if (!CheckError(status, error)) {
    return false;
  }
  // Only the bytes actually read are appended, after anything already in `bytes`; a short read
  // therefore gives a shorter dump, not an error.
  bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
  return true;
}

bool DebugSession::GetModules(std::vector<LLDBModule>& modules) {
  lldb::SBTarget current_target = Target();
  // A target with no modules is reported as a failure rather than an empty list.
  if (current_target.GetNumModules() == 0) {
    return false;
  }
  // The count is asked again every round: modules may come and go meanwhile.
  for (uint32_t index = 0; index < current_target.GetNumModules(); ++index) {
    lldb::SBModule module = current_target.GetModuleAtIndex(index);
    if (module.IsValid()) {
      // Invalid modules are skipped, so the output can hold fewer entries than the module count.
      ConvertModule(module, current_target, modules.emplace_back());
    }
  }
  return true;
}

bool DebugSession::GetSymbolContext(unsigned long address, LLDBContextInfo& context) {
  lldb::SBTarget current_target = Target();
  lldb::SBSymbolContext symbol_context = current_target.ResolveSymbolContextForAddress(
      lldb::SBAddress(address, current_target), lldb::eSymbolContextEverything);
  if (!symbol_context.IsValid()) {
    return false;
  }
  // A function, when resolved, wins over a bare symbol because it carries the debug-info bounds.
  if (lldb::SBFunction function = symbol_context.GetFunction(); function.IsValid()) {
    ConvertContextInfo(function.GetName(), function.GetStartAddress(), function.GetEndAddress(), current_target,
                       context);
    return true;
  }
  if (lldb::SBSymbol symbol = symbol_context.GetSymbol(); symbol.IsValid()) {
    ConvertContextInfo(symbol.GetName(), symbol.GetStartAddress(), symbol.GetEndAddress(), current_target, context);
    return true;
  }
  // Neither a function nor a symbol covers the address, although the context itself is valid.
  return false;
}

}  // namespace vornix
