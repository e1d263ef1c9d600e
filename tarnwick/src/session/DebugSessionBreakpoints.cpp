#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, unsigned long,
                                 const std::string&, unsigned int, std::string& error) {
  return Unavailable("AddBreakpoint", error);
}

bool DebugSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, const std::string&, int, bool,
                                 const std::string&, unsigned int, std::string& error) {
  return Unavailable("AddBreakpoint", error);
}

bool DebugSession::AddBreakpoint(LLDBBreakpoint&, std::vector<LLDBBreakpointLocation>&, const std::string&, bool,
                                 const char*, const std::string&, unsigned int, std::string& error) {
  return Unavailable("AddBreakpoint", error);
}

bool DebugSession::RemoveBreakpoint(int, std::string& error) { return Unavailable("RemoveBreakpoint", error); }

int DebugSession::AddWatchpoint(int, bool, bool, bool, const std::string&, std::string& error) {
  Unavailable("AddWatchpoint", error);
  return -1;
}

bool DebugSession::RemoveWatchpoint(int, std::string& error) { return Unavailable("RemoveWatchpoint", error); }

}  // namespace vornix
