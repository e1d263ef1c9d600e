#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::GetThreads(std::vector<LLDBThread>&, std::string& error) {
  return Unavailable("GetThreads", error);
}

bool DebugSession::GetFrames(unsigned int, unsigned int, unsigned int, bool, bool&, std::vector<LLDBFrame>&,
                             std::string& error) {
  return Unavailable("GetFrames", error);
}

bool DebugSession::StepInto(std::string& error, unsigned int) { return Unavailable("StepInto", error); }

bool DebugSession::StepOver(std::string& error, unsigned int) { return Unavailable("StepOver", error); }

bool DebugSession::StepOut(std::string& error, unsigned int) { return Unavailable("StepOut", error); }

bool DebugSession::StepScripted(std::string& error, unsigned int, const std::string&) {
  return Unavailable("StepScripted", error);
}

bool DebugSession::JumpToLine(std::string& error, unsigned int, const std::string&, int, bool, LLDBFrame&) {
  return Unavailable("JumpToLine", error);
}

bool DebugSession::JumpToAddress(std::string& error, unsigned int, unsigned long, bool, LLDBFrame&) {
  return Unavailable("JumpToAddress", error);
}

}  // namespace vornix
