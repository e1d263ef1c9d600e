/*
 * Turns LLDB threads, frames, breakpoints and their locations, values, instructions, modules and
 * context ranges into the session's schema messages. Each public converter fills a message the
 * caller supplies, and leaves optional fields unset when LLDB reports nothing for them. The
 * helpers above carry the shared rules: null texts become empty, marker line numbers count as no
 * line, long paths are read again into a larger buffer, stop reasons and type classes are mapped
 * onto the schema's enums, and container sections are flattened into their subsections.
 */
#include "session/ModelConverters.h"

#include <lldb/API/SBAddress.h>
#include <lldb/API/SBBlock.h>
#include <lldb/API/SBCompileUnit.h>
#include <lldb/API/SBFileSpec.h>
#include <lldb/API/SBFunction.h>
#include <lldb/API/SBInstruction.h>
#include <lldb/API/SBLineEntry.h>
#include <lldb/API/SBModule.h>
#include <lldb/API/SBProcess.h>
#include <lldb/API/SBSection.h>
#include <lldb/API/SBStream.h>
#include <lldb/API/SBSymbol.h>
#include <lldb/API/SBSymbolContext.h>
#include <lldb/API/SBTarget.h>
#include <lldb/API/SBType.h>
#include <lldb/API/SBUnixSignals.h>

#include <algorithm>
#include <climits>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "session/BreakpointOrigin.h"

namespace vornix {

namespace {

// All 32 type-class bits set, which ToSchemaTypeClass reports as TypeClassAny rather than as
// several bits.
constexpr uint32_t kAllTypeClasses = 0xFFFFFFFF;

// The text, or the empty text when LLDB gives none.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Line numbers LLDB uses for code that has no real source line.
constexpr uint32_t kNoLineMarkers[] = {0xFEEFEE, 0xF00F00};
constexpr size_t kStopDescriptionSize = 1024;
// Second buffer for paths that the PATH_MAX buffer may have cut; a longer path is cut at this
// size.
constexpr size_t kPathBufferSize = 65536;
// Text looked for in an exception's stop description before the reported pc is stepped back.
constexpr const char* kBreakpointTrapCode = "80000003";

bool HasRealLine(const lldb::SBLineEntry& entry) {
  if (!entry.IsValid()) {
    return false;
  }
  const uint32_t line = entry.GetLine();
  return line != kNoLineMarkers[0] && line != kNoLineMarkers[1];
}

// At most kPathBufferSize - 1 characters. LLDB reports how many it wrote: a path that fills the
// usual buffer may have been cut, and is asked for again.
std::string FullPath(const lldb::SBFileSpec& file) {
  char usual[PATH_MAX];
  // GetPath returns the characters written: with a 4096-byte buffer a 100-character path gives 101
  // < 4096 and is used, while 4095 leaves no proof the path ended and leads to the larger read.
  if (file.GetPath(usual, sizeof(usual)) + 1 < sizeof(usual)) {
    return usual;
  }
  std::vector<char> path(kPathBufferSize);
  file.GetPath(path.data(), path.size());
  return path.data();
}

// Stop reasons newer than the schema (processor trace, fork, vfork, vfork done) are reported
// as the nearest reason it has, so that every thread message stays readable for the peer.
ThreadStopReason ToSchemaStopReason(lldb::StopReason reason) {
  if (ThreadStopReason_IsValid(reason)) {
    // Reasons whose numbers the schema's enum accepts keep their number.
    return static_cast<ThreadStopReason>(reason);
  }
  return reason == lldb::eStopReasonProcessorTrace ? ThreadStopReasonTrace : ThreadStopReasonNone;
}

void FillExceptionLocation(lldb::SBThread& thread, ThreadStopReasonInfo& info) {
  lldb::addr_t pc = thread.GetFrameAtIndex(0).GetPC();
  lldb::SBProcess process = thread.GetProcess();
  // A trap instruction reports the address after itself, except in minidumps.
  if (pc != LLDB_INVALID_ADDRESS && info.stop_description().find(kBreakpointTrapCode) != std::string::npos &&
      std::strcmp(process.GetPluginName() ? process.GetPluginName() : "", "minidump") != 0) {
    // The pc moves back one byte only when it is known, the description holds kBreakpointTrapCode
    // and the process plugin is not minidump; a null plugin name counts as not minidump.
    --pc;
  }
  info.set_address(static_cast<int64_t>(pc));
  lldb::SBTarget target = process.GetTarget();
  // Only the line entry is resolved, since file and line are all this fills in.
  lldb::SBSymbolContext context =
      target.ResolveSymbolContextForAddress(lldb::SBAddress(pc, target), lldb::eSymbolContextLineEntry);
  const lldb::SBLineEntry entry = context.GetLineEntry();
  if (HasRealLine(entry)) {
    info.set_file(FullPath(entry.GetFileSpec()));
    info.set_line(static_cast<int32_t>(entry.GetLine()));
  }
}

void FillStopReason(lldb::SBThread& thread, ThreadStopReasonInfo& info) {
  const lldb::StopReason reason = thread.GetStopReason();
  info.set_stop_reason(ToSchemaStopReason(reason));
  char description[kStopDescriptionSize] = {};
  // The zeroed buffer still holds a terminated text if LLDB writes nothing.
  thread.GetStopDescription(description, sizeof(description));
  info.set_stop_description(description);

  switch (reason) {
    case lldb::eStopReasonBreakpoint:
    case lldb::eStopReasonWatchpoint:
      // Data 0 of a breakpoint or watchpoint stop is the id of what was hit.
      info.set_codepoint_id(static_cast<int32_t>(thread.GetStopReasonDataAtIndex(0)));
      break;
    case lldb::eStopReasonSignal: {
      const auto signal = static_cast<int32_t>(thread.GetStopReasonDataAtIndex(0));
      info.set_signal(signal);
      // The name comes from the process's signal table; a number it lacks gives the empty name.
      const char* name = thread.GetProcess().GetUnixSignals().GetSignalAsCString(signal);
      info.set_signal_name(name ? name : "");
      break;
    }
    case lldb::eStopReasonException:
      FillExceptionLocation(thread, info);
      break;
    default:
      break;
  }
}

const char* FrameFunctionName(lldb::SBFrame& frame, LLDBFrame& message) {
  const char* name = nullptr;
  // Name order: an inlined frame's block name, then the function's name, then a non-synthetic
  // symbol's name; the optimized flag comes from the function even when the inlined name won.
  // Nothing is returned when all three fail.
  if (frame.IsInlined()) {
    message.set_inlined(true);
    lldb::SBBlock block = frame.GetFrameBlock();
    name = block.IsValid() ? block.GetInlinedName() : nullptr;
  }
  lldb::SBFunction function = frame.GetFunction();
  if (function.IsValid()) {
    if (name == nullptr) {
      name = function.GetName();
    }
    message.set_optimized(function.GetIsOptimized());
  }
  if (name == nullptr) {
    lldb::SBSymbol symbol = frame.GetSymbol();
    if (symbol.IsValid() && !symbol.IsSynthetic()) {
      name = symbol.GetName();
    }
  }
  return name;
}

// The file as LLDB describes it: its path, or nothing for an unknown file.
std::string FileDescription(const lldb::SBFileSpec& file) {
  lldb::SBStream stream;
  file.GetDescription(stream);
  const char* text = stream.GetData();
  return text ? text : "";
}

// Flags of the sections that hold code or data; other kinds of sections carry none.
const char* SectionFlag(lldb::SectionType type) {
  switch (type) {
    case lldb::eSectionTypeCode:
      return "CODE";
    case lldb::eSectionTypeData:
    case lldb::eSectionTypeData4:
    case lldb::eSectionTypeData8:
    case lldb::eSectionTypeData16:
      return "DATA";
    default:
      return nullptr;
  }
}

void AppendSections(lldb::SBSection section, lldb::SBTarget& target, LLDBModule& module) {
  if (!section.IsValid()) {
    return;
  }
  // Containers are not listed themselves; their subsections are walked recursively, so nested
  // containers flatten into the module's one list.
  if (section.GetSectionType() == lldb::eSectionTypeContainer) {
    const size_t count = section.GetNumSubSections();
    for (size_t index = 0; index < count; ++index) {
      AppendSections(section.GetSubSectionAtIndex(index), target, module);
    }
    return;
  }
  LLDBSection& message = *module.add_sections();
  message.set_name(TextOrEmpty(section.GetName()));
  const uint64_t start = section.GetLoadAddress(target);
  message.set_start(static_cast<int64_t>(start));
  // End is start plus the section's byte size.
  message.set_end(static_cast<int64_t>(start + section.GetByteSize()));
  if (const char* flag = SectionFlag(section.GetSectionType())) {
    message.add_flags(flag);
  }
}

}  // namespace

void ConvertThread(lldb::SBThread thread, LLDBThread& message) {
  // id is LLDB's index id; the system thread id goes into tid.
  message.set_id(thread.GetIndexID());
  if (const char* name = thread.GetName()) {
    message.set_name(name);
  }
  if (const char* queue = thread.GetQueueName()) {
    message.set_queue(queue);
  }
  message.set_tid(thread.GetThreadID());
  FillStopReason(thread, *message.mutable_stop_reason_info());
}

void ConvertFrame(lldb::SBFrame frame, LLDBFrame& message) {
  message.set_number(static_cast<int32_t>(frame.GetFrameID()));
  message.set_pc(static_cast<int64_t>(frame.GetPC()));
  if (const char* name = FrameFunctionName(frame, message)) {
    message.set_function(name);
  }
  lldb::SBModule module = frame.GetModule();
  if (module.IsValid()) {
    lldb::SBFileSpec file = module.GetFileSpec();
    // Only the module's file name is sent, without its directory.
    if (file.IsValid() && file.GetFilename() != nullptr) {
      message.set_module(file.GetFilename());
    }
  }
  const lldb::SBLineEntry entry = frame.GetLineEntry();
  if (HasRealLine(entry)) {
    message.set_file(FullPath(entry.GetFileSpec()));
    message.set_line(static_cast<int32_t>(entry.GetLine()));
  }
  const lldb::LanguageType language = frame.GetCompileUnit().GetLanguage();
  // Languages the schema's enum lacks become UnsupportedLanguage.
  message.set_language(Language_IsValid(language) ? static_cast<Language>(language) : UnsupportedLanguage);
}

void ConvertBreakpoint(lldb::SBBreakpoint breakpoint, LLDBBreakpoint& message) {
  message.set_id(breakpoint.GetID());
  lldb::SBStream description;
  if (breakpoint.GetDescription(description) && description.GetData() != nullptr) {
    // Original file and line are set only when the description text parses as an origin.
    if (auto origin = ParseBreakpointOrigin(description.GetData())) {
      message.set_orig_file_path(std::move(origin->file));
      message.set_orig_line(static_cast<uint32_t>(origin->line));
    }
  }
  if (const char* condition = breakpoint.GetCondition()) {
    message.set_condition(condition);
  }
}

void ConvertBreakpointLocation(lldb::SBBreakpointLocation location, LLDBBreakpointLocation& message) {
  message.set_id(location.GetID());
  message.set_addr(location.GetLoadAddress());
  message.set_is_resolved(location.IsResolved());
  lldb::SBAddress address = location.GetAddress();
  const lldb::SBLineEntry entry = address.GetLineEntry();
  // File and module go through FileDescription, so an unknown one is the empty text.
  message.set_file_path(FileDescription(entry.GetFileSpec()));
  message.set_line(entry.GetLine());
  message.set_module_path(FileDescription(address.GetModule().GetFileSpec()));
}

TypeClass ToSchemaTypeClass(uint32_t lldb_type_class) {
  if (lldb_type_class == kAllTypeClasses) {
    return TypeClassAny;
  }
  // Examples: 0x10 is one bit, countr_zero gives 4 and the schema's class 4 when TypeClassVector
  // is at least 4; 0x6 and 0 are not one bit and give TypeClassOther.
  if (std::popcount(lldb_type_class) != 1) {
    return TypeClassOther;
  }
  const int bit = std::countr_zero(lldb_type_class);
  return bit <= TypeClassVector ? static_cast<TypeClass>(bit) : TypeClassOther;
}

void ConvertValue(lldb::SBValue value, int32_t id, LLDBValue& message) {
  message.set_id(id);
  message.set_name(TextOrEmpty(value.GetName()));
  message.set_type(TextOrEmpty(value.GetTypeName()));
  message.set_display_type(TextOrEmpty(value.GetDisplayTypeName()));
  message.set_type_class(ToSchemaTypeClass(value.GetType().GetTypeClass()));
  // The address is sent only for a value that read without error and has a valid address.
  if (value.GetError().Success() && value.GetAddress().IsValid()) {
    message.set_address(value.GetLoadAddress());
  }
}

void CollectBreakpointLocations(lldb::SBBreakpoint breakpoint, std::vector<LLDBBreakpointLocation>& locations) {
  const size_t count = breakpoint.GetNumLocations();
  // Locations are appended after any entries already in `locations`.
  locations.reserve(locations.size() + count);
  for (size_t index = 0; index < count; ++index) {
    ConvertBreakpointLocation(breakpoint.GetLocationAtIndex(static_cast<uint32_t>(index)), locations.emplace_back());
  }
}

void ConvertInstructions(lldb::SBInstructionList& list, lldb::SBTarget& target, std::span<const unsigned char> bytes,
                         uint64_t bytes_start, uint64_t end, std::vector<LLDBInstruction>& instructions) {
  const size_t count = list.GetSize();
  instructions.reserve(instructions.size() + count);
  for (size_t index = 0; index < count; ++index) {
    lldb::SBInstruction instruction = list.GetInstructionAtIndex(static_cast<uint32_t>(index));
    const uint64_t address = instruction.GetAddress().GetLoadAddress(target);
    // The first instruction at or past end ends the walk, so it and all after it are dropped even
    // when LLDB decoded them.
    if (address >= end) {
      return;
    }
    LLDBInstruction& message = instructions.emplace_back();
    message.set_addr(address);
    // Opcodes come from the bytes read; an address LLDB places outside them gives none.
    if (address >= bytes_start && address - bytes_start <= bytes.size()) {
      // Example: 16 bytes read from 0x1000 and an 8-byte instruction at 0x100C give 4 opcode
      // bytes; one at 0x1010 gives an empty span.
      const std::span<const unsigned char> opcodes = bytes.subspan(address - bytes_start);
      const size_t size = std::min<size_t>(instruction.GetByteSize(), opcodes.size());
      message.set_opcodes(opcodes.data(), size);
    } else {
      message.set_opcodes("");
    }
    // Null mnemonic, operands or comment become empty text.
    message.set_mnemonic(TextOrEmpty(instruction.GetMnemonic(target)));
    message.set_operands(TextOrEmpty(instruction.GetOperands(target)));
    message.set_comment(TextOrEmpty(instruction.GetComment(target)));
  }
}

void ConvertModule(lldb::SBModule module, lldb::SBTarget& target, LLDBModule& message) {
  message.set_name(TextOrEmpty(module.GetFileSpec().GetFilename()));
  const size_t count = module.GetNumSections();
  for (size_t index = 0; index < count; ++index) {
    AppendSections(module.GetSectionAtIndex(index), target, message);
  }
}

void ConvertContextInfo(const char* name, lldb::SBAddress start, lldb::SBAddress end, lldb::SBTarget& target,
                        LLDBContextInfo& message) {
  message.set_name(TextOrEmpty(name));
  // Both ends are load addresses in this target.
  message.set_start_addr(start.GetLoadAddress(target));
  message.set_end_addr(end.GetLoadAddress(target));
}

}  // namespace vornix
