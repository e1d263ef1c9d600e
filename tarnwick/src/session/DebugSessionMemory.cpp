#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::Disassemble(unsigned long, unsigned long, std::string& error, std::vector<LLDBInstruction>&) {
  return Unavailable("Disassemble", error);
}

bool DebugSession::DisassembleUntilPivot(unsigned long, unsigned long, unsigned int, std::string& error,
                                         std::vector<LLDBInstruction>&) {
  return Unavailable("DisassembleUntilPivot", error);
}

bool DebugSession::GetModules(std::vector<LLDBModule>&) { return false; }

bool DebugSession::DumpMemory(unsigned long, unsigned long, std::vector<unsigned char>&, std::string& error) {
  return Unavailable("DumpMemory", error);
}

bool DebugSession::GetSymbolContext(unsigned long, LLDBContextInfo&) { return false; }

}  // namespace vornix
